// The operations that make commits: committing the index, merging a branch, cherry-picking and
// reverting one commit or several, and finishing or undoing an interrupted operation.
//
// Each is one git run in the working directory through the runner; merge commits are kept out
// of every cherry-pick and revert before git runs.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tessork::core::commit_ops {

/// Commits the index with `message` (given to git on standard input, unchanged), or amends
/// HEAD; returns the full id of the commit this run made, whatever another session of the same
/// repository commits meanwhile. An amend with `head` (the commit the page showed) is refused
/// when HEAD is no longer that commit: it would rewrite a commit nobody looked at.
Result<std::string> create_commit(git_repository* repo, std::string_view message, bool amend,
                                  const std::optional<std::string>& head = std::nullopt);

/// Fails with "cannot {verb} a merge commit (mainline selection is not supported yet)" when
/// the commit has two or more parents; a malformed or unknown id is a Git error.
Result<void> refuse_merge_commit(git_repository* repo, std::string_view id, std::string_view verb);

/// Merges `name` into the current branch with git's prepared message.
Result<std::string> merge_branch(git_repository* repo, std::string_view name);

/// Cherry-picks one commit; a merge commit is refused before git runs.
Result<std::string> cherry_pick(git_repository* repo, std::string_view id);

/// Reverts one commit with git's prepared message; a merge commit is refused before git runs.
Result<std::string> revert_commit(git_repository* repo, std::string_view id);

/// Cherry-picks the commits in the given order in one git run; merge commits are refused
/// before git runs.
Result<std::string> cherry_pick_many(git_repository* repo, const std::vector<std::string>& ids);

/// Reverts the commits in the given order in one git run, with git's prepared messages.
Result<std::string> revert_many(git_repository* repo, const std::vector<std::string>& ids);

/// Continues the merge, revert, cherry-pick or rebase in progress, keeping prepared messages.
Result<std::string> continue_operation(git_repository* repo);

/// Passes over the commit a stopped revert or cherry-pick stands at (one whose resolved change
/// is empty cannot be continued) and goes on with the rest.
Result<std::string> skip_operation(git_repository* repo);

/// Aborts the merge, revert, cherry-pick or rebase in progress.
Result<std::string> abort_operation(git_repository* repo);

}  // namespace tessork::core::commit_ops
