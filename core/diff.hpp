// Diffs of commits, comparisons and the working tree, in files, hunks and lines, with the
// Git LFS pointers of both sides. Everything runs inside the process through libgit2.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/git2.hpp"
#include "core/types.hpp"

namespace tessork::core::diff {

/// libgit2 diff options that own their path filter. The path is matched literally (a name
/// such as "[ab].txt" selects only itself), so `get()` must be asked afresh after a copy.
class DiffOptions {
 public:
  DiffOptions();
  /// The options with their path filter pointing into this object.
  const git_diff_options* get();
  /// Adds libgit2 flags (the working-tree diff's untracked-file flags).
  void add_flags(std::uint32_t flags) { opts_.flags |= flags; }
  void set_context(std::uint32_t lines) { opts_.context_lines = lines; }
  void set_path(std::string path);
  const std::optional<std::string>& path() const { return path_; }

 private:
  git_diff_options opts_;
  std::optional<std::string> path_;
  char* path_ptr_ = nullptr;
};

/// git's number of context lines around a change, and libgit2's.
inline constexpr std::uint32_t kDefaultContext = 3;

/// libgit2's default options with `context_lines` lines of context, limited to `path` when
/// given, ignoring every kind of white-space change when asked.
DiffOptions make_diff_options(std::optional<std::string_view> path, bool ignore_whitespace,
                              std::uint32_t context_lines = kDefaultContext);

/// The commit's first parent's tree (the empty tree for a root commit) against its tree, with
/// rename and copy detection.
Result<git2::Diff> diff_for_commit(git_repository* repo, git_commit* commit,
                                   DiffOptions* options = nullptr);

/// The changed files of a commit with their line counts.
Result<std::vector<types::DiffFile>> commit_files_at(git_repository* repo, const git_oid& id);

/// One file of a commit in hunks and lines, with `context_lines` lines of context.
Result<types::FileDiff> file_diff(git_repository* repo, const git_oid& id, std::string_view path,
                                  bool ignore_whitespace,
                                  std::uint32_t context_lines = kDefaultContext);

// The page's forms: commit ids are parsed before anything runs; a malformed one fails with Git.

/// `commit_files_at` of the commit `id` names.
Result<std::vector<types::DiffFile>> commit_files(git_repository* repo, std::string_view id);

/// `file_diff` of the commit `id` names.
Result<types::FileDiff> file_diff_opts(git_repository* repo, std::string_view id,
                                       std::string_view path, bool ignore_whitespace,
                                       std::uint32_t context_lines = kDefaultContext);

/// The changed files between two commits' trees.
Result<std::vector<types::DiffFile>> compare_commits_files(git_repository* repo,
                                                           std::string_view from,
                                                           std::string_view to);

/// The best common ancestor of two commits, in full: where a branch forked from another, so
/// that a comparison shows only what one side added.
Result<std::string> merge_base(git_repository* repo, std::string_view a, std::string_view b);

/// One file between two commits' trees.
Result<types::FileDiff> compare_commits_file_diff(git_repository* repo, std::string_view from,
                                                  std::string_view to, std::string_view path,
                                                  bool ignore_whitespace,
                                                  std::uint32_t context_lines = kDefaultContext);

/// One file's staged (HEAD against index) or unstaged (index against working tree, untracked
/// files included with their content) changes.
Result<types::FileDiff> workdir_file_diff_opts(git_repository* repo, std::string_view path,
                                               bool staged, bool ignore_whitespace,
                                               std::uint32_t context_lines = kDefaultContext);

/// Every shown delta of a diff as a file entry, in libgit2's order.
Result<std::vector<types::DiffFile>> diff_files_from_diff(git_diff* diff);

/// The one delta of `path` (new side first, then old side) in hunks and lines, or
/// FileNotInCommit. Its Git LFS pointers are read from the diff's own hunks, which hold a
/// pointer file whole only with at least `kDefaultContext` lines of context.
Result<types::FileDiff> single_file_diff(git_diff* diff, std::string_view path);

/// The delta's new path, else its old path; empty when it has neither.
std::string delta_path(const git_diff_delta& delta);

/// The Git LFS pointers that the old and the new side of a short patch read as.
std::pair<std::optional<types::LfsPointer>, std::optional<types::LfsPointer>> lfs_sides(
    git_patch* patch);

/// Reads the lines of one side as a Git LFS pointer file.
std::optional<types::LfsPointer> parse_lfs_pointer(const std::vector<std::string>& lines);

/// A hunk line exactly as the file holds it, line end included: a line whose bytes do not end
/// in a line feed is the last line of its side and has none. Patches rebuilt from these keep
/// CRLF ends, bytes that are not UTF-8 and the missing final newline.
struct RawLine {
  types::DiffLineKind kind = types::DiffLineKind::Context;
  std::string bytes;
};

/// A hunk whose lines correspond one to one, in order, to the lines of the `DiffHunk` that
/// `workdir_file_diff_opts` gives for the same file and context.
struct RawHunk {
  std::string header;
  std::vector<RawLine> lines;
};

/// One file of the working tree in hunks of raw lines, white space compared exactly; `path`
/// is the repository path libgit2 knows the file by.
struct RawFileDiff {
  std::string path;
  types::FileStatus status = types::FileStatus::Modified;
  std::vector<RawHunk> hunks;
};

/// The raw form of `workdir_file_diff_opts(repo, path, staged, false, context_lines)`.
Result<RawFileDiff> workdir_raw_diff(git_repository* repo, std::string_view path, bool staged,
                                     std::uint32_t context_lines = kDefaultContext);

}  // namespace tessork::core::diff
