// The operations that move references: branches created, deleted, renamed and checked out,
// tags created, commits checked out, resets and fast-forwards. All of them run in the process
// through libgit2; reading references is in ref_lists.hpp.
//
// Branch names may be given with their "refs/heads/" prefix (creation takes the name as it
// is). Commit ids are full hexadecimal object ids, never revision expressions, except the
// fast-forward target.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::ref_updates {

/// A new local branch at `target` (HEAD's commit when absent); HEAD does not move.
Result<void> create_branch(git_repository* repo, std::string_view name,
                           const std::optional<std::string>& target);

/// Deletes a local branch; the checked-out one is refused. Without `force`, a branch holding
/// commits that no other reference (branch, remote-tracking branch, tag, HEAD) reaches is
/// refused with git's "is not fully merged" text and the number of those commits.
Result<void> delete_branch(git_repository* repo, std::string_view name, bool force = false);

/// Renames a local branch without overwriting another.
Result<void> rename_branch(git_repository* repo, std::string_view old_name,
                           std::string_view new_name);

/// Switches the working tree, the index and HEAD to the branch, keeping uncommitted changes
/// that do not collide with the switch.
Result<void> checkout_branch(git_repository* repo, std::string_view name);

/// Checks out the local branch for "remote/branch", creating it there with that upstream
/// when it does not exist yet.
Result<void> checkout_remote_branch(git_repository* repo, std::string_view remote_branch);

/// An annotated tag when the message holds more than white space, else a lightweight one.
Result<void> create_tag(git_repository* repo, std::string_view name,
                        const std::optional<std::string>& target,
                        const std::optional<std::string>& message);

/// Switches the working tree and the index to the commit and detaches HEAD there.
Result<void> checkout_commit(git_repository* repo, std::string_view id);

/// Resets the current branch (or the detached HEAD) to the commit; mode is "soft", "mixed"
/// or "hard". With `shown` (where the page saw HEAD) the reset is refused when HEAD is on
/// another branch or commit now: it would move a branch the user never looked at.
Result<void> reset_to_commit(git_repository* repo, std::string_view id, std::string_view mode,
                             const std::optional<types::ShownHead>& shown = std::nullopt);

/// Moves a branch that is not checked out forward to `target` (a revision expression; its
/// upstream when absent). Index and working tree are not touched.
Result<void> fast_forward_branch(git_repository* repo, std::string_view branch,
                                 const std::optional<std::string>& target);

/// Deletes the tag `name` (libgit2's refusal of an unknown or invalid name unchanged).
Result<void> delete_tag(git_repository* repo, std::string_view name);

}  // namespace tessork::core::ref_updates
