// Commits, the stash, replaying commits, and finishing or undoing an interrupted operation.
//
// Commits, path-limited stashes, cherry-picks, reverts, continuing and aborting run the git
// program; the stash list and whole-tree stashes go through libgit2.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace tessork::core::worktree {

/// Commits the index with `message` (given to git on standard input, unchanged), or amends
/// HEAD; returns the full id of the new HEAD commit.
Result<std::string> create_commit(git_repository* repo, std::string_view message, bool amend);

/// Stashes the whole working tree under the configured identity; the message is "WIP" when
/// none is given.
Result<void> stash_save(git_repository* repo, const std::optional<std::string>& message,
                        bool include_untracked, bool keep_index);

/// Stashes only the changes of `paths` (`git stash push -- paths`). An empty list does
/// nothing; paths that hold no change are an error, since no entry was made.
Result<void> stash_save_paths(git_repository* repo, const std::optional<std::string>& message,
                              bool include_untracked, bool keep_index,
                              const std::vector<std::string>& paths);

/// The stash list, newest first (index 0 is stash@{0}).
Result<std::vector<types::StashInfo>> stashes(git_repository* repo);

/// The commit of stash entry `index`, or StashNotFound.
Result<git_oid> find_stash_oid(git_repository* repo, std::uint32_t index);

/// Every change stash entry `index` recorded against the commit it was made on (staged and
/// unstaged together; untracked files stashed with it are not listed).
Result<std::vector<types::DiffFile>> stash_files(git_repository* repo, std::uint32_t index);

/// One file of stash entry `index` in hunks and lines, or FileNotInCommit.
Result<types::FileDiff> stash_file_diff(git_repository* repo, std::uint32_t index,
                                        std::string_view path, bool ignore_whitespace);

/// Fails with "cannot {verb} a merge commit (mainline selection is not supported yet)" when
/// the commit has two or more parents; a malformed or unknown id is a Git error.
Result<void> refuse_merge_commit(git_repository* repo, std::string_view id, std::string_view verb);

/// Cherry-picks the commits in the given order in one git run; merge commits are refused
/// before git runs.
Result<std::string> cherry_pick_many(git_repository* repo, const std::vector<std::string>& ids);

/// Reverts the commits in the given order in one git run, with git's prepared messages.
Result<std::string> revert_many(git_repository* repo, const std::vector<std::string>& ids);

/// Continues the merge, revert, cherry-pick or rebase in progress, keeping prepared messages.
Result<std::string> continue_operation(git_repository* repo);

/// Aborts the merge, revert, cherry-pick or rebase in progress.
Result<std::string> abort_operation(git_repository* repo);

}  // namespace tessork::core::worktree
