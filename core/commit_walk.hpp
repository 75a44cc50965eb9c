// Walking commits with libgit2's revision walker: the one way a walk is opened and stepped,
// for the commit lists, the rebase plans and the squash.
#pragma once

#include <git2.h>

#include <optional>

#include "core/error.hpp"
#include "core/git2.hpp"

namespace tessork::core::commit_walk {

/// The order of the commit lists: no parent before its children, newer commits first.
inline constexpr unsigned kListOrder = GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME;

/// A walk in `sorting` over the commits reachable from `from` (HEAD when null) and not from
/// `hide` (nothing hidden when null).
Result<git2::Revwalk> open(git_repository* repo, unsigned sorting, const git_oid* from,
                           const git_oid* hide = nullptr);

/// The id the walk gives next; none once it is over.
Result<std::optional<git_oid>> next_id(git_revwalk* walk);

/// The commit the walk gives next; none once it is over.
Result<std::optional<git2::Commit>> next(git_repository* repo, git_revwalk* walk);

}  // namespace tessork::core::commit_walk
