// Bringing a hosted pull request's (merge request's) head into the local repository with git,
// without the hosting service's API.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tessork::core::pull_requests {

/// Fetches request `number` from the hosting remote into the new local branch `branch` and
/// checks it out; a branch of that name that exists already is refused, never moved. Returns
/// the fetch's text, a line break and the checkout's text, trimmed.
Result<std::string> checkout_pull_request(git_repository* repo, std::uint64_t number,
                                          std::string_view branch);

/// Fetches request `number`'s head into refs/pr/NUMBER, moving it even when the request was
/// rewritten, so its commits are there when its details are shown.
Result<void> fetch_pull_request_ref(git_repository* repo, std::uint64_t number);

}  // namespace tessork::core::pull_requests
