// Reading references: branches, remote-tracking branches and tags with their upstreams, the
// commits an upstream has that its branch lacks, and reflogs. The branch, tag and checkout
// operations are in ref_updates.hpp.
#pragma once

#include <git2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::ref_lists {

/// A branch name as the page gives it, without a leading "refs/heads/".
std::string_view local_branch_name(std::string_view name);

/// Local branches, remote-tracking branches and tags that peel to a commit, sorted by full
/// name, with HEAD marked and each local branch's upstream and ahead/behind counts.
Result<std::vector<types::RefInfo>> list_refs(git_repository* repo);

/// What a pull would bring: the commits of the branch's upstream (HEAD's branch when none is
/// given) that the branch lacks, newest first. Empty when there is no branch or no upstream.
Result<std::vector<types::CommitInfo>> incoming_commits(git_repository* repo,
                                                        const std::optional<std::string>& branch);

/// The reference name a reflog request reads: HEAD for nothing or "HEAD", a full name as given,
/// else the local branch of that name.
std::string reflog_target(const std::optional<std::string>& reference);

/// The kind of action a reflog message records ("commit", "checkout", ..., "other").
std::string reflog_action(std::string_view message);

/// The newest `limit` entries of a reference's reflog; empty when it has none.
Result<std::vector<types::ReflogEntry>> reflog_for(git_repository* repo,
                                                   const std::optional<std::string>& reference,
                                                   std::size_t limit);

}  // namespace tessork::core::ref_lists
