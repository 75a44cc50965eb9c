#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "fixture.hpp"
#include "util/file.hpp"
#include "util/lines.hpp"
#include "util/quoted.hpp"

namespace fs = std::filesystem;
namespace util = tessork::util;
using Kind = util::ReadFailure::Kind;
using tessork::test::TempDir;

namespace {

void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// Each refusal is told apart, with the errno or the size the caller words its text from; a
// FIFO is refused at once rather than waiting for a writer.
TEST(UtilReadFile, ReadsWholeOrSaysWhyNot) {
  TempDir dir;
  const fs::path file = dir.path() / "file", empty = dir.path() / "empty",
                 fifo = dir.path() / "fifo", big = dir.path() / "big";
  put(file, std::string(70000, 'x') + "end");
  put(empty, "");
  put(big, std::string(11, 'b'));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    fs::path path;
    util::ReadLimits limits;
    std::optional<std::size_t> size;  ///< the bytes read, or absent for a refusal
    Kind kind = Kind::System;
    int errnum = 0;
  };
  const Case cases[] = {
      {file, {}, 70003},
      {empty, {.regular_only = true}, 0},
      {big, {.max_bytes = 11}, 11},
      {dir.path() / "missing", {}, std::nullopt, Kind::System, ENOENT},
      {dir.path(), {}, std::nullopt, Kind::System, EISDIR},
      {dir.path(), {.regular_only = true}, std::nullopt, Kind::NotRegular},
      {fifo, {.regular_only = true}, std::nullopt, Kind::NotRegular},
      {big, {.max_bytes = 10}, std::nullopt, Kind::TooLarge},
      {"/dev/zero", {.max_bytes = 100000}, std::nullopt, Kind::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = util::read_file(c.path.c_str(), c.limits);
    if (c.size) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->size(), *c.size);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.kind == Kind::System) {
      EXPECT_EQ(r.error().errnum, c.errnum);
    }
  }
  EXPECT_TRUE(S_ISDIR(util::read_file(dir.str().c_str(), {.regular_only = true}).error().mode));
  // The size at the open when the file says it is too large; none when it only grew too large
  // while read (a device has no size).
  EXPECT_EQ(util::read_file(big.c_str(), {.max_bytes = 10}).error().size.value_or(0), 11u);
  EXPECT_FALSE(util::read_file("/dev/zero", {.max_bytes = 100000}).error().size.has_value());
  EXPECT_EQ(util::read_file(file.c_str()).value().substr(70000), "end");
}

// A caller that opens with its own flags gets the open's errno back, and the file is closed.
TEST(UtilReadFile, ReadOpenedTakesTheOpensResult) {
  TempDir dir;
  put(dir.path() / "a", "text");
  const int folder = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(util::read_opened(::openat(folder, "a", O_RDONLY | O_CLOEXEC)).value(), "text");
  auto gone = util::read_opened(::openat(folder, "b", O_RDONLY | O_CLOEXEC));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().errnum, ENOENT);
  ::symlink("a", (dir.path() / "link").c_str());
  auto link = util::read_opened(::openat(folder, "link", O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().errnum, ELOOP);
  ::close(folder);
}

TEST(UtilDebugQuoted, EscapesQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é", R"("plain é")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::debug_quoted(in), out);
}

// Where a last line ends and which carriage returns go: the readers of git's output, of
// .gitignore and of a helper's input all take their lines from here.
TEST(UtilLines, SplitsAtLineFeedsAndDropsCarriageReturnsOnlyWhenAsked) {
  using util::LineEnd;
  struct Case {
    std::string text;
    LineEnd end;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", LineEnd::Lf, {}},
      {"\n", LineEnd::Lf, {""}},
      {"a", LineEnd::Lf, {"a"}},
      {"a\n", LineEnd::Lf, {"a"}},
      {"a\n\nb", LineEnd::Lf, {"a", "", "b"}},
      {"a\n\n", LineEnd::Lf, {"a", ""}},
      {"a\r\nb\r", LineEnd::Lf, {"a\r", "b\r"}},
      {"a\r\nb\r", LineEnd::CrLf, {"a", "b"}},
      {"a\r\r\n\r\n", LineEnd::CrLf, {"a\r", ""}},
      {"\r", LineEnd::CrLf, {""}},
      {std::string("a\0b\nc", 5), LineEnd::Lf, {std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::debug_quoted(c.text));
    std::vector<std::string> got;
    for (std::string_view line : util::lines(c.text, c.end)) got.emplace_back(line);
    EXPECT_EQ(got, c.lines);
  }
}
