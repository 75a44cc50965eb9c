// Linked worktrees: the list read through libgit2, every change made by `git worktree`.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::linked_worktrees {

/// What a repository's HEAD says: the branch (none when detached or unreadable), the commit id
/// and whether it is detached. An unresolvable HEAD (an unborn branch) gives all three empty.
struct Head {
  std::optional<std::string> branch;
  std::optional<std::string> head_id;
  bool detached = false;
};
Head head_of(git_repository* repo);

/// The repository's own working tree as "(main)" first (when it has one), then every linked
/// worktree libgit2 lists; one that cannot be looked up is left out.
Result<std::vector<types::WorktreeInfo>> list_worktrees(git_repository* repo);

/// A worktree folder as one absolute path: a relative one is taken against the working
/// directory, so that git, the answer and a tab opened on it all name the same folder.
std::string resolve_path(std::string_view workdir, std::string_view path);

/// Adds a linked worktree at `path` (resolved as above) on `branch`, or on `new_branch` made
/// there; a blank branch text counts as none. Answers the resolved folder.
Result<std::string> add_worktree(git_repository* repo, std::string_view path,
                                 const std::optional<std::string>& branch,
                                 const std::optional<std::string>& new_branch);

/// These answer git's text. A blank reason locks without one.
Result<std::string> lock_worktree(git_repository* repo, std::string_view path,
                                  const std::optional<std::string>& reason);
Result<std::string> unlock_worktree(git_repository* repo, std::string_view path);
Result<std::string> remove_worktree(git_repository* repo, std::string_view path, bool force);
Result<std::string> prune_worktrees(git_repository* repo);

}  // namespace tessork::core::linked_worktrees
