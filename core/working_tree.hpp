// What has changed in the working tree, moving whole files between the working tree, the index
// and HEAD, and the repository's ignore rules. Commits are in commit_ops.hpp, the stash in
// stash.hpp.
//
// Paths given to these operations are literal paths relative to the working directory, never
// pathspecs: a file named "[ab].txt" names that file only.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git2.hpp"
#include "core/types.hpp"

namespace tessork::core::working_tree {

namespace index_file {
struct IndexFile;
}

/// Repository handles of their own for the threads of a status walk, kept by the session
/// from one walk to the next (with what each has read of the configuration and ignore rules),
/// and the index file as last read and checked, used again while the file keeps its stamp.
struct StatusWorkers {
  std::vector<git2::Repository> handles;
  std::shared_ptr<const index_file::IndexFile> index;
  std::size_t split_from = 16384;  ///< index entries: a smaller tree is walked whole
  std::size_t last_parts = 0;      ///< parts the last status was walked in, 0 when whole

  /// What tells one index file from another: git replaces it by a rename (a new inode).
  struct Stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified_s = 0, modified_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  /// The index a whole walk reads and refreshes: the index file as it was when last read,
  /// opened under a private name, so that the stat data the walk refreshes can be written
  /// back under git's own lock (working_tree_status.cpp); kept while the file keeps its stamp.
  git2::Index refreshing;
  std::optional<Stamp> refreshing_stamp;
  std::string refreshing_name;
  bool wrote_index = false;  ///< the last status wrote the index file back
};

/// Every changed path (staged, unstaged, untracked file by file, conflicted), sorted byte-wise
/// by path; ignored files never appear and renames are detected between HEAD and the index.
/// With `workers`, a large tree is walked in parts on several threads (see
/// working_tree_status.cpp); a tree walked whole has the stat data it refreshed written back to the
/// index file, as `git status` does: only when git's index lock can be taken at once and the file
/// still holds what the walk read, and otherwise not at all (`workers->wrote_index` tells).
Result<std::vector<types::StatusEntry>> status(git_repository* repo,
                                               StatusWorkers* workers = nullptr);

/// The same answer from one walk of the whole tree on the calling thread.
Result<std::vector<types::StatusEntry>> status_single(git_repository* repo);

/// Stages the file as it is on disk (the link itself for a symbolic link), or its deletion
/// when nothing is there.
Result<void> stage_file(git_repository* repo, std::string_view path);

/// Stages every unstaged or conflicted path with one index read and one index write; nothing
/// is written when one of them fails.
Result<void> stage_all(git_repository* repo);

/// Stages each of the paths as `stage_file` does, under one index lock with one index read and
/// one index write; every path is checked before the lock is taken, and nothing is written
/// when one of them fails.
Result<void> stage_files(git_repository* repo, const std::vector<std::string>& paths);

/// Puts HEAD's version of the path back into the index (or takes the path out of it when HEAD
/// lacks it or there is no HEAD); the working tree is not touched.
Result<void> unstage_file(git_repository* repo, std::string_view path);

/// Unstages each of the paths as `unstage_file` does, under one index lock with one index
/// write; nothing is written when one of them fails.
Result<void> unstage_files(git_repository* repo, const std::vector<std::string>& paths);

/// Makes the index HEAD's tree again (empty without HEAD). A merge in progress stays in
/// progress.
Result<void> unstage_all(git_repository* repo);

/// Throws away the unstaged changes of one path: an untracked file is deleted, a tracked one
/// gets its index version back; what is staged stays.
Result<void> discard_file(git_repository* repo, std::string_view path);

/// Deletes every untracked regular file and checks the whole index out over the working tree.
Result<void> discard_all(git_repository* repo);

/// Appends the trimmed pattern as a line of the root ".gitignore" unless a line already holds it.
Result<void> add_to_gitignore(git_repository* repo, std::string_view pattern);

/// Answers whether working-tree paths are ignored; the repository watcher keeps one per
/// watched folder, apart from any session.
class IgnoreChecker {
 public:
  /// Opens the repository at exactly `root` (a working-tree root or a git directory, no search
  /// upwards); NotARepository otherwise.
  static Result<IgnoreChecker> open(std::string_view root);

  /// True only when the repository's ignore rules ignore the path (relative to the root); a
  /// failure to tell counts as not ignored.
  bool is_ignored(std::string_view path) const;

 private:
  explicit IgnoreChecker(git2::Repository repo) : repo_(std::move(repo)) {}
  git2::Repository repo_;
};

}  // namespace tessork::core::working_tree
