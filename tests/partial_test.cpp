/*
 * Stages, unstages and discards single hunks, or chosen lines of them, in temporary git
 * repositories and compares the results byte for byte. A typical test commits a text, changes the
 * working tree, opens a session, names a hunk and line indexes, then reads the index through git
 * and the file from disk. Both numbers count from zero in the current diff: index against working
 * tree for staging and discarding, HEAD against index for unstaging. A successful call changes
 * that diff, so the next call in the same test counts in a new one.
 */
#include "core/partial.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/diff.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace partial = tessork::core::partial;
namespace diff = tessork::core::diff;
using Lines = std::optional<std::vector<std::uint32_t>>;

using tessork::test::open;

namespace {

/// The file as the index holds it, bytes unchanged.
std::string staged(const TempRepo& repo, const std::string& path) {
  // A path behind a bare colon names its index entry, so this is the stored blob after any
  // line-ending conversion, whatever the file on disk holds.
  return repo.git({"show", ":" + path}).out;
}

/// A repository whose f.txt replaced line A by line B, with the change staged or not.
struct Replaced {
  TempRepo repo;
  // Staging and discarding need `stage` false, so that index (A) and working tree (B) differ.
  // Unstaging needs it true, so that HEAD (A) and index (B) differ.
  explicit Replaced(bool stage) {
    repo.commit("one", "f.txt", "x\nA\ny\n");
    repo.write("f.txt", "x\nB\ny\n");
    if (stage) repo.git({"add", "f.txt"});
  }
};

// Lines of the hunk of Replaced: 0 " x", 1 "-A", 2 "+B", 3 " y".
constexpr std::uint32_t kDeletion = 1, kAddition = 2;

}  // namespace

// std::nullopt selects the whole hunk; an empty list is refused instead. Each block builds its own
// repository because a successful call uses up the only hunk.
TEST(PartialStaging, WholeHunkInEveryMode) {
  {
    Replaced r(false);
    auto s = open(r.repo);
    ASSERT_TRUE(tessork::core::partial::stage_hunk(s.repo(), "f.txt", 0, std::nullopt));
    EXPECT_EQ(staged(r.repo, "f.txt"), "x\nB\ny\n");
  }
  {
    Replaced r(true);
    auto s = open(r.repo);
    ASSERT_TRUE(tessork::core::partial::unstage_hunk(s.repo(), "f.txt", 0, std::nullopt));
    EXPECT_EQ(staged(r.repo, "f.txt"), "x\nA\ny\n");
    EXPECT_EQ(r.repo.read("f.txt"), "x\nB\ny\n");
  }
  {
    Replaced r(false);
    auto s = open(r.repo);
    ASSERT_TRUE(tessork::core::partial::discard_hunk(s.repo(), "f.txt", 0, std::nullopt));
    EXPECT_EQ(r.repo.read("f.txt"), "x\nA\ny\n");
  }
}

// A change left out of the selection is not made. Staging only "+B" leaves A in the index and
// gives x A B y; staging only "-A" gives x y. Unstaging and discarding run backwards from the side
// that holds B: taking back only "+B" removes B without restoring A (x y), and taking back only
// "-A" restores A in front of B (x A B y).
TEST(PartialStaging, SelectedLinesInEveryMode) {
  struct Case {
    const char* name;
    bool stage_first;
    partial::PartialMode mode;
    std::vector<std::uint32_t> lines;
    std::string index, worktree;
  } cases[] = {
      {"stage the addition",
       false,
       partial::PartialMode::Stage,
       {kAddition},
       "x\nA\nB\ny\n",
       "x\nB\ny\n"},
      {"stage the deletion",
       false,
       partial::PartialMode::Stage,
       {kDeletion},
       "x\ny\n",
       "x\nB\ny\n"},
      {"unstage the addition",
       true,
       partial::PartialMode::Unstage,
       {kAddition},
       "x\ny\n",
       "x\nB\ny\n"},
      {"unstage the deletion",
       true,
       partial::PartialMode::Unstage,
       {kDeletion},
       "x\nA\nB\ny\n",
       "x\nB\ny\n"},
      {"discard the deletion",
       false,
       partial::PartialMode::Discard,
       {kDeletion},
       "x\nA\ny\n",
       "x\nA\nB\ny\n"},
      {"discard the addition",
       false,
       partial::PartialMode::Discard,
       {kAddition},
       "x\nA\ny\n",
       "x\ny\n"},
      {"repeats, order and indexes past the end",
       false,
       partial::PartialMode::Stage,
       {kAddition, 99, kAddition, 4},
       "x\nA\nB\ny\n",
       "x\nB\ny\n"},
  };
  // In the last case the hunk has indexes 0 to 3, so 99 and 4 select nothing, and the second 2
  // adds nothing to the first. The result is that of selecting 2 alone.
  for (const auto& c : cases) {
    Replaced r(c.stage_first);
    auto s = open(r.repo);
    auto done = partial::apply_partial(s.repo(), "f.txt", 0, c.lines, c.mode);
    ASSERT_TRUE(done) << c.name << ": " << done.error().display();
    EXPECT_EQ(staged(r.repo, "f.txt"), c.index) << c.name;
    EXPECT_EQ(r.repo.read("f.txt"), c.worktree) << c.name;
  }
}

TEST(PartialStaging, RefusalsChangeNothing) {
  Replaced r(false);
  auto s = open(r.repo);
  struct Case {
    std::uint32_t hunk;
    // In {0, 3, 7} indexes 0 and 3 are the context lines x and y and 7 lies past the end, so no
    // change is selected and the error is that of the empty list. Hunk 1 is refused because the
    // file has hunk 0 alone.
    Lines lines;
    std::string error;
  } cases[] = {
      {0, std::vector<std::uint32_t>{}, "no changed lines selected"},
      {0, std::vector<std::uint32_t>{0, 3, 7}, "no changed lines selected"},
      {1, std::nullopt, "hunk 1 no longer exists for f.txt"},
  };
  for (const auto& c : cases) {
    auto done = tessork::core::partial::stage_hunk(s.repo(), "f.txt", c.hunk, c.lines);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), c.error);
  }
  // HEAD and index hold the same text here, so the file is absent from the staged diff and the
  // error is about the file, not about a missing hunk.
  auto unchanged = tessork::core::partial::unstage_hunk(s.repo(), "f.txt", 0,
                                                        std::nullopt);  // nothing is staged
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error().kind, ErrorKind::FileNotInCommit);
  EXPECT_EQ(staged(r.repo, "f.txt"), "x\nA\ny\n");
  EXPECT_EQ(r.repo.read("f.txt"), "x\nB\ny\n");
}

TEST(PartialStaging, GitFailureIsReportedAndChangesNothing) {
  Replaced r(false);
  auto s = open(r.repo);
  // Another git holds the index lock: git refuses and says why.
  r.repo.write(".git/index.lock", "");
  auto done = tessork::core::partial::stage_hunk(s.repo(), "f.txt", 0, std::nullopt);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ErrorKind::Message);
  // The lock's file name in the text shows that git's own reason reaches the caller.
  EXPECT_NE(done.error().display().find("index.lock"), std::string::npos) << done.error().display();
  std::filesystem::remove(r.repo.path() / ".git/index.lock");
  EXPECT_EQ(staged(r.repo, "f.txt"), "x\nA\ny\n");
}

// Only the two start numbers are compared; the counts may be left out, as in "-7 +8", and text may
// follow the closing @@. Nothing is returned when a start is missing, is not a number or does not
// fit 32 bits (4294967296 is one past the largest value), when the space between the ranges is
// missing, or when the closing @@ is absent.
TEST(PartialStaging, HunkHeaders) {
  struct Case {
    std::string header;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> starts;
  } cases[] = {
      {"@@ -1,3 +1,4 @@", std::pair{1u, 1u}},
      {"@@ -7 +8 @@ int main(void)", std::pair{7u, 8u}},
      {"@@ -0,0 +1,2 @@", std::pair{0u, 1u}},
      {"@@ -+3,1 +4 @@", std::pair{3u, 4u}},
      {"@@ -4294967296,1 +1 @@", std::nullopt},
      {"@@ -,1 +1 @@", std::nullopt},
      {"@@ -1 +1", std::nullopt},
      {"@@ -1,2+1 @@", std::nullopt},
      {"@@ -a +1 @@", std::nullopt},
      {"@@", std::nullopt},
      {"Binary files differ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = partial::parse_hunk_header(c.header);
    // Asserting equal presence first lets the check of `got` below cover c.starts as well, so an
    // empty optional is not dereferenced.
    ASSERT_EQ(got.has_value(), c.starts.has_value()) << c.header;
    if (got) {
      EXPECT_EQ(got->old_start, c.starts->first) << c.header;
      EXPECT_EQ(got->new_start, c.starts->second) << c.header;
    }
  }
  // A hand-made hunk reaches build_patch without a repository. Its header has no start numbers to
  // build on, so the call returns an error that quotes the header.
  diff::RawHunk hunk{"nonsense", {{tessork::core::types::DiffLineKind::Addition, "a\n"}}};
  auto patch = partial::build_patch(hunk, "f.txt", std::nullopt, partial::PartialMode::Stage);
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().display(), "unparsable hunk header: nonsense");
}

// Git leaves out a count of 1, hence "@@ -1 +1 @@". Staging only "+B" (index 1, after "-A") keeps
// A and makes the new side two lines long, so the implied count of 1 no longer fits.
TEST(PartialStaging, OneLineHunkWithoutCounts) {
  TempRepo repo;
  repo.commit("one", "f.txt", "A\n");
  repo.write("f.txt", "B\n");
  auto s = open(repo);
  auto shown = tessork::core::diff::workdir_file_diff_opts(s.repo(), "f.txt", false, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->hunks[0].header, "@@ -1 +1 @@");
  ASSERT_TRUE(
      tessork::core::partial::stage_hunk(s.repo(), "f.txt", 0, std::vector<std::uint32_t>{1}));
  EXPECT_EQ(staged(repo, "f.txt"), "A\nB\n");
}

// The carriage return is part of the line here and has to pass through the patch unchanged; a
// context line that lost it would no longer match the index.
TEST(PartialStaging, CrlfLinesKeepTheirEndings) {
  TempRepo repo;
  repo.commit("one", "f.txt", "x\r\nA\r\ny\r\n");
  repo.write("f.txt", "x\r\nB\r\ny\r\nz\r\n");
  auto s = open(repo);
  // Hunk lines: " x", "-A", "+B", " y", "+z".
  auto done =
      tessork::core::partial::stage_hunk(s.repo(), "f.txt", 0, std::vector<std::uint32_t>{2});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(staged(repo, "f.txt"), "x\r\nA\r\nB\r\ny\r\n");
  // The staged diff now holds only "+B" as a change, and taking it back makes the index equal to
  // HEAD again. The indexes listed above are therefore valid once more, and 4 below is "+z".
  ASSERT_TRUE(tessork::core::partial::unstage_hunk(s.repo(), "f.txt", 0, std::nullopt));
  EXPECT_EQ(staged(repo, "f.txt"), "x\r\nA\r\ny\r\n");
  auto discarded =
      tessork::core::partial::discard_hunk(s.repo(), "f.txt", 0, std::vector<std::uint32_t>{4});
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(repo.read("f.txt"), "x\r\nB\r\ny\r\n");
}

// With core.autocrlf set to true, git stores line feeds in the index while the file on disk has
// carriage returns, so staging and discarding write to targets with different line endings.
TEST(PartialStaging, AutoCrlfWorkingTree) {
  TempRepo repo;
  repo.git({"config", "core.autocrlf", "true"});
  repo.commit("one", "f.txt", "x\r\nA\r\ny\r\n");
  EXPECT_EQ(staged(repo, "f.txt"), "x\nA\ny\n");
  repo.write("f.txt", "x\r\nB\r\ny\r\n");
  auto s = open(repo);
  auto done = tessork::core::partial::stage_hunk(s.repo(), "f.txt", 0,
                                                 std::vector<std::uint32_t>{kAddition});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(staged(repo, "f.txt"), "x\nA\nB\ny\n");
  // The index is now x A B y and the file x B y, so the hunk reads " x", "-A", " B", " y" and
  // index 1 is still "-A". Discarding it puts A back in the file, with the carriage return that
  // the index copy lacks.
  done = tessork::core::partial::discard_hunk(s.repo(), "f.txt", 0,
                                              std::vector<std::uint32_t>{kDeletion});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(repo.read("f.txt"), "x\r\nA\r\nB\r\ny\r\n");
}

// A last line without a newline must gain one when another line ends up after it: staging only
// "+B" onto x A has to give A and B on separate lines, not "AB". The line that stays last keeps
// its missing newline. Git's "no newline" marker takes no index, so in " x", "-A", "+B" the
// addition is 2 although a marker stands before it.
TEST(PartialStaging, LastLineWithoutFinalNewline) {
  struct Case {
    const char* name;
    std::string head, worktree;
    partial::PartialMode mode;
    Lines lines;
    std::string index, result_worktree;
  } cases[] = {
      // " x", "-A", "+B": both sides end without a newline.
      {"stage the changed last line", "x\nA", "x\nB", partial::PartialMode::Stage, std::nullopt,
       "x\nB", "x\nB"},
      {"stage only the new last line", "x\nA", "x\nB", partial::PartialMode::Stage,
       std::vector<std::uint32_t>{2}, "x\nA\nB", "x\nB"},
      {"discard only the old last line", "x\nA", "x\nB", partial::PartialMode::Discard,
       std::vector<std::uint32_t>{1}, "x\nA", "x\nA\nB"},
      // " x", "-A", "+A", "+y": a line appended after a last line without a newline.
      {"stage an appended line", "x\nA", "x\nA\ny", partial::PartialMode::Stage, std::nullopt,
       "x\nA\ny", "x\nA\ny"},
      {"stage only the newline fix", "x\nA", "x\nA\ny\n", partial::PartialMode::Stage,
       std::vector<std::uint32_t>{1, 2}, "x\nA\n", "x\nA\ny\n"},
      {"discard the appended line", "x\nA", "x\nA\ny\n", partial::PartialMode::Discard,
       std::vector<std::uint32_t>{3}, "x\nA", "x\nA\n"},
      // " a", "-b", "+b": the final newline removed.
      {"stage a removed final newline", "a\nb\n", "a\nb", partial::PartialMode::Stage, std::nullopt,
       "a\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit("one", "f.txt", c.head);
    repo.write("f.txt", c.worktree);
    auto s = open(repo);
    auto done = partial::apply_partial(s.repo(), "f.txt", 0, c.lines, c.mode);
    ASSERT_TRUE(done) << c.name << ": " << done.error().display();
    EXPECT_EQ(staged(repo, "f.txt"), c.index) << c.name;
    EXPECT_EQ(repo.read("f.txt"), c.result_worktree) << c.name;
  }
}

// Git puts a path in double quotes, prefix included, when it holds a quote, a backslash, a control
// character or a byte above 0x7f. Bytes without a short escape become three octal digits, so 0xc3
// 0xa9 is written \303\251. A path with a space also gets a tab after it, quoted or not, which
// marks where the name ends.
TEST(PartialStaging, PathsAreQuotedAsGitQuotesThem) {
  struct Case {
    std::string path, quoted;
  } cases[] = {
      {"plain.txt", "a/plain.txt"},
      {"with space.txt", "a/with space.txt\t"},
      {"say \"hi\".txt", "\"a/say \\\"hi\\\".txt\"\t"},
      {"caf\xc3\xa9.txt", "\"a/caf\\303\\251.txt\""},
      {"back\\slash", "\"a/back\\\\slash\""},
      {"tab\there", "\"a/tab\\there\""},
      {"bell\a\v\x01\x7f", "\"a/bell\\a\\v\\001\\177\""},
  };
  for (const auto& c : cases) EXPECT_EQ(partial::quote_patch_path("a/", c.path), c.quoted);

  // The same paths now go through git, which must find the file from the name in the patch; a
  // wrong escape would make it look for another file.
  for (const auto& c : cases) {
    if (c.path.find('\\') != std::string::npos) continue;  // turned into a folder by the page rule
    TempRepo repo;
    repo.commit("one", c.path, "x\nA\ny\n");
    repo.write(c.path, "x\nB\ny\n");
    auto s = open(repo);
    auto done = tessork::core::partial::stage_hunk(s.repo(), c.path, 0,
                                                   std::vector<std::uint32_t>{kAddition});
    ASSERT_TRUE(done) << c.path << ": " << done.error().display();
    EXPECT_EQ(staged(repo, c.path), "x\nA\nB\ny\n") << c.path;
    done = tessork::core::partial::discard_hunk(s.repo(), c.path, 0, std::vector<std::uint32_t>{1});
    ASSERT_TRUE(done) << c.path << ": " << done.error().display();
    EXPECT_EQ(repo.read(c.path), "x\nA\nB\ny\n") << c.path;
  }
}

// In UTF-8 the byte 0xe9 starts a three-byte sequence, so a newline right after it makes it
// invalid. It stands in the hunk's context line, which must match the index, so replacing the byte
// on the way would make staging fail.
TEST(PartialStaging, BytesThatAreNotUtf8AreKept) {
  TempRepo repo;
  repo.commit("one", "latin1.txt", "caf\xe9\nA\n");
  repo.write("latin1.txt", "caf\xe9\nB\n");
  auto s = open(repo);
  auto done =
      tessork::core::partial::stage_hunk(s.repo(), "latin1.txt", 0, std::vector<std::uint32_t>{2});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(staged(repo, "latin1.txt"), "caf\xe9\nA\nB\n");
}

TEST(PartialStaging, UntrackedFileAndUnbornBranch) {
  // With no commit and nothing in the index, both the staged and the unstaged diff start from an
  // empty side.
  TempRepo repo;
  repo.write("new.txt", "1\n2\n3\n");
  auto s = open(repo);
  // Lines of the untracked file's hunk: "+1", "+2", "+3".
  auto done =
      tessork::core::partial::stage_hunk(s.repo(), "new.txt", 0, std::vector<std::uint32_t>{0, 2});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(staged(repo, "new.txt"), "1\n3\n");
  // Staged against the empty tree: "+1", "+3".
  done =
      tessork::core::partial::unstage_hunk(s.repo(), "new.txt", 0, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(staged(repo, "new.txt"), "1\n");
  // Unstaged: " 1", "+2", "+3".
  done =
      tessork::core::partial::discard_hunk(s.repo(), "new.txt", 0, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(repo.read("new.txt"), "1\n3\n");
}

// The steps share one repository, and each starts from the state the one before left. Taking the
// whole of a new or deleted file has to add or remove the file itself, since applying only its
// lines could leave an empty one behind.
TEST(PartialStaging, WholeNewOrDeletedFilesComeAndGoAsFiles) {
  TempRepo repo;
  repo.commit("one", "old.txt", "1\n2\n");
  auto s = open(repo);
  // ls-files prints nothing for a path outside the index, which tells a missing entry from an
  // entry with empty content.
  auto tracked = [&](const std::string& path) {
    return !repo.git({"ls-files", "--", path}).out.empty();
  };

  repo.write("new.txt", "n\n");
  ASSERT_TRUE(tessork::core::partial::stage_hunk(s.repo(), "new.txt", 0, std::nullopt));
  EXPECT_EQ(staged(repo, "new.txt"), "n\n");
  ASSERT_TRUE(tessork::core::partial::unstage_hunk(s.repo(), "new.txt", 0, std::nullopt));
  EXPECT_FALSE(tracked("new.txt"));  // not an empty staged file
  ASSERT_TRUE(tessork::core::partial::discard_hunk(s.repo(), "new.txt", 0, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "new.txt"));

  std::filesystem::remove(repo.path() / "old.txt");
  ASSERT_TRUE(
      tessork::core::partial::stage_hunk(s.repo(), "old.txt", 0, std::vector<std::uint32_t>{0}));
  EXPECT_EQ(staged(repo, "old.txt"), "2\n");  // part of a deletion keeps the file
  ASSERT_TRUE(tessork::core::partial::stage_hunk(s.repo(), "old.txt", 0, std::nullopt));
  EXPECT_FALSE(tracked("old.txt"));  // the whole of it removes the file
  ASSERT_TRUE(tessork::core::partial::unstage_hunk(s.repo(), "old.txt", 0, std::nullopt));
  EXPECT_EQ(staged(repo, "old.txt"), "1\n2\n");
  // The index has both lines again while the file is gone from disk, so discarding the deletion
  // writes the file anew.
  ASSERT_TRUE(tessork::core::partial::discard_hunk(s.repo(), "old.txt", 0, std::nullopt));
  EXPECT_EQ(repo.read("old.txt"), "1\n2\n");
}

TEST(PartialStaging, BareRepositoryFails) {
  TempRepo repo(true);
  auto s = open(repo);
  auto done = tessork::core::partial::stage_hunk(s.repo(), "f.txt", 0, std::nullopt);
  ASSERT_FALSE(done);
}

namespace {

/// The text of a file whose lines are the blank-separated words of `words`, each with its line
/// feed.
std::string lines_of(std::string_view words) {
  std::string out;
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    out.append(words.substr(start, end - start)).push_back('\n');
    // After the last word this is words.size() + 1, which ends the loop. Two blanks in a row would
    // give an empty line.
    start = end + 1;
  }
  return out;
}

/// Lines 1 to 14 with "A" put in after 1, 7 replaced by "S" and "B" put in after 12. With no
/// context that is three hunks ("+A"; "-7", "+S"; "+B"), with one line three hunks with their
/// context (" 1", "+A", " 2"; " 6", "-7", "+S", " 8"; " 12", "+B", " 13"), and with three or
/// more one hunk of 17 lines, in which "-7" is 7, "+S" is 8 and "+B" is 14.
constexpr std::string_view kBefore = "1 2 3 4 5 6 7 8 9 10 11 12 13 14";
constexpr std::string_view kAfter = "1 A 2 3 4 5 6 S 8 9 10 11 12 B 13 14";

}  // namespace

TEST(PartialStaging, HunksAndLinesOfTheContextShownApplyWhereTheyStand) {
  using Mode = partial::PartialMode;
  struct Case {
    std::uint32_t context;
    Mode mode;
    std::uint32_t hunk;
    Lines lines;
    std::string_view index, worktree;
  } cases[] = {
      // An insertion after an earlier one: git places a hunk without context by its start line.
      {0, Mode::Stage, 2, std::nullopt, "1 2 3 4 5 6 7 8 9 10 11 12 B 13 14", kAfter},
      {0, Mode::Stage, 1, std::vector<std::uint32_t>{1}, "1 2 3 4 5 6 7 S 8 9 10 11 12 13 14",
       kAfter},
      {0, Mode::Stage, 1, std::vector<std::uint32_t>{0}, "1 2 3 4 5 6 8 9 10 11 12 13 14", kAfter},
      {0, Mode::Stage, 0, std::nullopt, "1 A 2 3 4 5 6 7 8 9 10 11 12 13 14", kAfter},
      {1, Mode::Stage, 2, std::nullopt, "1 2 3 4 5 6 7 8 9 10 11 12 B 13 14", kAfter},
      {1, Mode::Stage, 1, std::vector<std::uint32_t>{2}, "1 2 3 4 5 6 7 S 8 9 10 11 12 13 14",
       kAfter},
      {3, Mode::Stage, 0, std::nullopt, kAfter, kAfter},
      {3, Mode::Stage, 0, std::vector<std::uint32_t>{14}, "1 2 3 4 5 6 7 8 9 10 11 12 B 13 14",
       kAfter},
      {10, Mode::Stage, 0, std::nullopt, kAfter, kAfter},
      {10, Mode::Stage, 0, std::vector<std::uint32_t>{8}, "1 2 3 4 5 6 7 S 8 9 10 11 12 13 14",
       kAfter},
      // Backwards, from the staged or the working-tree side.
      {0, Mode::Unstage, 0, std::nullopt, "1 2 3 4 5 6 S 8 9 10 11 12 B 13 14", kAfter},
      {0, Mode::Unstage, 2, std::vector<std::uint32_t>{0}, "1 A 2 3 4 5 6 S 8 9 10 11 12 13 14",
       kAfter},
      {0, Mode::Discard, 1, std::nullopt, kBefore, "1 A 2 3 4 5 6 7 8 9 10 11 12 B 13 14"},
      {0, Mode::Discard, 1, std::vector<std::uint32_t>{0}, kBefore,
       "1 A 2 3 4 5 6 7 S 8 9 10 11 12 B 13 14"},
      {0, Mode::Discard, 2, std::vector<std::uint32_t>{0}, kBefore,
       "1 A 2 3 4 5 6 S 8 9 10 11 12 13 14"},
      {1, Mode::Discard, 2, std::nullopt, kBefore, "1 A 2 3 4 5 6 S 8 9 10 11 12 13 14"},
  };
  for (const auto& c : cases) {
    // Needs the enumerators numbered 0 to 2 in this order; the names serve only the failure text.
    static constexpr const char* kModes[] = {"stage", "unstage", "discard"};
    const std::string what = std::string(kModes[static_cast<int>(c.mode)]) + " hunk " +
                             std::to_string(c.hunk) + (c.lines ? " lines" : "") + " with " +
                             std::to_string(c.context) + " context lines";
    TempRepo repo;
    repo.commit("one", "f.txt", lines_of(kBefore));
    repo.write("f.txt", lines_of(kAfter));
    if (c.mode == Mode::Unstage) repo.git({"add", "f.txt"});
    auto s = open(repo);
    auto done = partial::apply_partial(s.repo(), "f.txt", c.hunk, c.lines, c.mode, c.context);
    ASSERT_TRUE(done) << what << ": " << done.error().display();
    EXPECT_EQ(staged(repo, "f.txt"), lines_of(c.index)) << what;
    EXPECT_EQ(repo.read("f.txt"), lines_of(c.worktree)) << what;
  }
}

TEST(PartialCommands, TheHunkRowsActOnTheHunksOfTheContextTheyAreGiven) {
  TempRepo repo;
  repo.commit("one", "f.txt", lines_of(kBefore));
  repo.write("f.txt", lines_of(kAfter));
  tessork::test::TestApp app;
  // An unfinished JSON object: the calls below append their own fields and the closing brace.
  // to_json quotes the path.
  const std::string p = R"({"path":)" + tessork::core::json::to_json(repo.str());
  auto hunks = [](const tessork::test::Answer& a) {
    std::size_t n = 0;
    for (std::size_t at = a.text.find("\"header\""); at != std::string::npos;
         at = a.text.find("\"header\"", at + 1))
      ++n;
    return n;
  };
  // Without a count (or with null) a diff has git's three lines of context: one hunk here.
  auto shown = app.call("workdir_file_diff", p + R"(,"file":"f.txt","staged":false})");
  ASSERT_TRUE(shown.ok) << shown.text;
  EXPECT_EQ(hunks(shown), 1u);
  shown = app.call("workdir_file_diff", p + R"(,"file":"f.txt","staged":false,"contextLines":0})");
  ASSERT_TRUE(shown.ok) << shown.text;
  EXPECT_EQ(hunks(shown), 3u);
  // Null means three context lines, under which the file has hunk 0 alone. The number 2, read from
  // the diff without context, is refused and not applied to another place.
  EXPECT_EQ(app.call("stage_hunk", p + R"(,"file":"f.txt","hunk":2,"contextLines":null})"),
            (tessork::test::Answer{false, "hunk 2 no longer exists for f.txt"}));
  EXPECT_EQ(app.call("stage_hunk", p + R"(,"file":"f.txt","hunk":2,"contextLines":0})"),
            (tessork::test::Answer{true, "null"}));
  EXPECT_EQ(staged(repo, "f.txt"), lines_of("1 2 3 4 5 6 7 8 9 10 11 12 B 13 14"));
  EXPECT_EQ(
      app.call("unstage_hunk", p + R"(,"file":"f.txt","hunk":0,"lines":[1],"contextLines":1})"),
      (tessork::test::Answer{true, "null"}));
  EXPECT_EQ(staged(repo, "f.txt"), lines_of(kBefore));
  // The index equals HEAD again, so hunk 0 without context is "+A" and the file loses only A.
  EXPECT_EQ(app.call("discard_hunk", p + R"(,"file":"f.txt","hunk":0,"contextLines":0})"),
            (tessork::test::Answer{true, "null"}));
  EXPECT_EQ(repo.read("f.txt"), lines_of("1 2 3 4 5 6 S 8 9 10 11 12 B 13 14"));
}
