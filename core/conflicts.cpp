#include "core/conflicts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include "core/index_lock.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"
#include "util/file.hpp"

namespace tessork::core::conflicts {

namespace fs = std::filesystem;

namespace {

/// git writes a marker as exactly `size` copies of its character, alone or followed by a blank
/// and a label; a longer or shorter run of the same character ("==========") is the file's own
/// content.
bool is_marker(std::string_view line, char marker, std::size_t size) {
  if (line.size() < size) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (line[i] != marker) return false;
  return line.size() == size || line[size] == ' ';
}

/// The length of the markers git writes into `path`: its `conflict-marker-size` attribute when
/// that starts with a positive number, as git reads it, and git's default otherwise.
std::size_t marker_size_of(git_repository* repo, std::string_view path) {
  const char* value = nullptr;
  const std::string p(path);
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, p.c_str(),
                   "conflict-marker-size") != 0 ||
      git_attr_value(value) != GIT_ATTR_VALUE_STRING)
    return kDefaultMarkerSize;
  std::string_view v(value);
  std::size_t size = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), size);
  // A size no file could hold is no marker git wrote.
  if (ec != std::errc() || end == v.data() || size == 0 || size > 1'000'000)
    return kDefaultMarkerSize;
  return size;
}

/// Lines without their ends: cut at line feeds, a carriage return before a line feed going
/// with it; a last piece without a line feed is a line, a final line feed adds none.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

/// The file's line end as its first line shows it, so a CRLF file stays CRLF.
std::string_view line_end_of(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
  return "\n";
}

Error write_failure(std::string_view path, int errnum) {
  return Error::message(
      text::cat("failed to write ", text::excerpt(path), ": ", os_error_text(errnum)));
}

Error read_failure(std::string_view path, std::string_view why) {
  return Error::message(text::cat("failed to read ", text::excerpt(path), ": ", why));
}

/// Writes all of `content` to `fd`; the errno of the first failure, or 0.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

/// The rewritten file: every segment as it stands except block `block`, which `replace` gives.
/// Nothing when there is no such block.
template <class Replace>
Result<std::optional<std::string>> rewrite(std::string_view original,
                                           const std::vector<Segment>& segments,
                                           std::uint32_t block, Replace&& replace) {
  std::vector<std::string> out;
  std::uint32_t counter = 0;
  bool found = false;
  for (const auto& seg : segments) {
    if (!seg.is_conflict) {
      out.insert(out.end(), seg.lines.begin(), seg.lines.end());
      continue;
    }
    if (counter++ != block) {
      out.insert(out.end(), seg.lines.begin(), seg.lines.end());
      continue;
    }
    found = true;
    auto lines = replace(seg);
    if (!lines) return std::unexpected(lines.error());
    out.insert(out.end(), lines->begin(), lines->end());
  }
  if (!found) return std::optional<std::string>();
  const std::string_view eol = line_end_of(original);
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += eol;
    joined += out[i];
  }
  if (!original.empty() && original.back() == '\n') joined += eol;
  return std::optional<std::string>(std::move(joined));
}

template <class Replace>
Result<void> resolve(git_repository* repo, std::string_view path, std::uint32_t block,
                     Replace&& replace) {
  // Read and written while no other git program can take the file into an index.
  return index_lock::while_held(repo, [&]() -> Result<void> {
    auto content = read_workdir_file(repo, path);
    if (!content) return std::unexpected(content.error());
    auto segments = parse(*content, marker_size_of(repo, path));
    if (!segments) return std::unexpected(segments.error());
    auto rewritten = rewrite(*content, *segments, block, replace);
    if (!rewritten) return std::unexpected(rewritten.error());
    if (!*rewritten)
      return std::unexpected(Error::message(
          text::cat("conflict block ", block, " not found in ", text::excerpt(path))));
    return write_workdir_file(repo, path, **rewritten);
  });
}

}  // namespace

Result<fs::path> safe_join(git_repository* repo, std::string_view path) {
  std::optional<std::string> workdir;
  if (const char* wd = git_repository_workdir(repo)) workdir = wd;
  return page_paths::safe_join(workdir, path);
}

Result<std::string> read_workdir_file(git_repository* repo, std::string_view path) {
  auto full = safe_join(repo, path);
  if (!full) return std::unexpected(full.error());
  // A FIFO or a device must not block the call (and the session with it) or stream forever:
  // only a regular file is read. A folder reads as the system's own refusal.
  auto bytes = util::read_file(full->c_str(), {.regular_only = true});
  if (!bytes) {
    const util::ReadFailure& f = bytes.error();
    if (f.kind == util::ReadFailure::Kind::System)
      return std::unexpected(read_failure(path, os_error_text(f.errnum)));
    if (S_ISDIR(f.mode)) return std::unexpected(read_failure(path, os_error_text(EISDIR)));
    return std::unexpected(read_failure(path, "not a regular file"));
  }
  if (!text::is_valid_utf8(*bytes))
    return std::unexpected(read_failure(path, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

Result<void> write_workdir_file(git_repository* repo, std::string_view path,
                                std::string_view content) {
  auto full = safe_join(repo, path);
  if (!full) return std::unexpected(full.error());

  // A link that stays inside the tree (safe_join checked it) is written through, as an
  // in-place write would: the rename must replace the file it points at, not the link.
  fs::path target = *full;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(write_failure(path, EISDIR));

  const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
  fs::path temp = target.parent_path() / text::cat(".", target.filename().string(), ".tessork-",
                                                   ::getpid(), "-", stamp, ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(write_failure(path, errno));
  int err = write_all(fd, content);
  // Keep the file's permissions (an executable script stays executable).
  if (err == 0 && exists && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(write_failure(path, err));
  }
  return {};
}

Result<std::vector<Segment>> parse(std::string_view text, std::size_t marker_size) {
  enum class Section { Ours, Base, Theirs };
  std::vector<Segment> segments;
  Segment plain;
  std::optional<Segment> block;
  Section section = Section::Ours;
  for (auto& line : split_lines(text)) {
    if (!block) {
      if (is_marker(line, '<', marker_size)) {
        if (!plain.lines.empty()) segments.push_back(std::exchange(plain, Segment{}));
        block = Segment{.is_conflict = true, .lines = {line}, .ours = {}, .theirs = {}};
        section = Section::Ours;
      } else {
        plain.lines.push_back(std::move(line));
      }
      continue;
    }
    block->lines.push_back(line);
    if (is_marker(line, '>', marker_size)) {
      segments.push_back(std::move(*block));
      block.reset();
    } else if (is_marker(line, '=', marker_size)) {
      section = Section::Theirs;
    } else if (is_marker(line, '|', marker_size)) {
      section = Section::Base;
    } else if (section == Section::Ours) {
      block->ours.push_back(std::move(line));
    } else if (section == Section::Theirs) {
      block->theirs.push_back(std::move(line));
    }
  }
  if (block) return std::unexpected(Error::message("unterminated conflict markers in file"));
  if (!plain.lines.empty()) segments.push_back(std::move(plain));
  return segments;
}

Result<std::vector<types::ConflictSegment>> conflict_segments(git_repository* repo,
                                                              std::string_view path) {
  auto content = read_workdir_file(repo, path);
  if (!content) return std::unexpected(content.error());
  auto segments = parse(*content, marker_size_of(repo, path));
  if (!segments) return std::unexpected(segments.error());
  std::vector<types::ConflictSegment> out;
  out.reserve(segments->size());
  for (auto& seg : *segments) {
    if (seg.is_conflict)
      out.push_back({.is_conflict = true,
                     .lines = {},
                     .ours = std::move(seg.ours),
                     .theirs = std::move(seg.theirs)});
    else
      out.push_back(
          {.is_conflict = false, .lines = std::move(seg.lines), .ours = {}, .theirs = {}});
  }
  return out;
}

Result<void> resolve_conflict_block(git_repository* repo, std::string_view path,
                                    std::uint32_t block, std::string_view choice) {
  return resolve(repo, path, block, [&](const Segment& seg) -> Result<std::vector<std::string>> {
    if (choice == "ours") return seg.ours;
    if (choice == "theirs") return seg.theirs;
    if (choice == "both") {
      std::vector<std::string> both = seg.ours;
      both.insert(both.end(), seg.theirs.begin(), seg.theirs.end());
      return both;
    }
    return std::unexpected(
        Error::message(text::cat("unknown conflict choice: ", text::excerpt(choice))));
  });
}

Result<void> resolve_conflict_custom(git_repository* repo, std::string_view path,
                                     std::uint32_t block, std::string_view replacement) {
  return resolve(repo, path, block, [&](const Segment&) -> Result<std::vector<std::string>> {
    return split_lines(replacement);
  });
}

}  // namespace tessork::core::conflicts
