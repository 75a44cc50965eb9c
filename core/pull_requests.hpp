// Bringing a hosted pull request's (merge request's) head into the local repository with git,
// without the hosting service's API.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::pull_requests {

/// How the hosting service names a request's head: "refs/pull/N/head" (GitHub and most
/// others) or "refs/merge-requests/N/head" (GitLab). Which one a remote speaks is the hosting
/// layer's to know: it depends on the custom hosts the user saved.
enum class RefForm { Pull, MergeRequest };

/// The remote that hosts the requests: "origin", else the first remote.
Result<types::RemoteInfo> hosting_remote(git_repository* repo);

/// Fetches request `number` from the hosting remote into the new local branch `branch` and
/// checks it out; a branch of that name that exists already is refused, never moved. Returns
/// the fetch's text, a line break and the checkout's text, trimmed.
Result<std::string> checkout_pull_request(git_repository* repo, RefForm form, std::uint64_t number,
                                          std::string_view branch);

/// Fetches request `number`'s head into refs/pr/NUMBER, moving it even when the request was
/// rewritten, so its commits are there when its details are shown.
Result<void> fetch_pull_request_ref(git_repository* repo, RefForm form, std::uint64_t number);

}  // namespace tessork::core::pull_requests
