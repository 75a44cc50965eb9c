// Patches (apply, check, export) and the single git runs of the session: merging a branch,
// cherry-picking and reverting one commit, tag pushes, remote pruning, remote-branch deletion.
//
// Each operation is one git run through the runner. Those that can work without a working
// tree (checking and exporting patches) run in the working directory, else in the git
// directory itself;
// the others need a working directory. Page-supplied names, ids and ranges never reach git
// where it would read them as options.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>

#include "error.hpp"

namespace tessork::core::patches {

/// Applies `patch` (git reads it from standard input) to the working tree, with a three-way
/// merge when asked; a bare repository has nothing to apply it to (NoWorkdir).
Result<std::string> apply_patch(git_repository* repo, std::string_view patch, bool three_way);

/// Whether `patch` would apply; nothing is changed.
Result<void> check_patch(git_repository* repo, std::string_view patch);

/// The commit as a mail-formatted patch (`git format-patch -1 --stdout`).
Result<std::string> format_commit_patch(git_repository* repo, std::string_view id);

/// The working tree's changes to tracked files against HEAD (the index against HEAD when
/// `staged_only`; against the index when there is no commit yet), as a patch.
Result<std::string> format_workdir_patch(git_repository* repo, bool staged_only);

/// The diff between two revisions (`from..to`), as a patch.
Result<std::string> format_comparison_patch(git_repository* repo, std::string_view from,
                                            std::string_view to);

/// Merges `name` into the current branch with git's prepared message.
Result<std::string> merge_branch(git_repository* repo, std::string_view name);

/// Cherry-picks one commit; a merge commit is refused before git runs.
Result<std::string> cherry_pick(git_repository* repo, std::string_view id);

/// Reverts one commit with git's prepared message; a merge commit is refused before git runs.
Result<std::string> revert_commit(git_repository* repo, std::string_view id);

/// Pushes one tag to "origin"; a leading "refs/tags/" is dropped.
Result<std::string> push_tag(git_repository* repo, std::string_view tag);

/// Pushes every tag to the default remote.
Result<std::string> push_tags(git_repository* repo);

/// Deletes `branch` on `remote`.
Result<std::string> delete_remote_branch(git_repository* repo, std::string_view remote,
                                         std::string_view branch);

/// Removes the remote-tracking branches of `name` that its remote no longer has.
Result<std::string> prune_remote(git_repository* repo, std::string_view name);

}  // namespace tessork::core::patches
