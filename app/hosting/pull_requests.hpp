// Pull requests (GitLab: merge requests) on the repository's hosting project: listing,
// creation, merge, close, approval and the details with reviews and checks. Each command
// resolves the hosting context anew (remote_api.hpp), sends its requests one after another
// with no lock held, and keeps nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/pull_requests.hpp"
#include "core/types.hpp"
#include "hosting/remote_api.hpp"
#include "util/text_result.hpp"

namespace tessork::app::hosting {

// Request bodies: compact JSON objects with their members in key order.
std::string build_github_create_pr_payload(const core::types::CreatePullRequestArgs& args);
std::string build_gitlab_create_mr_payload(const core::types::CreatePullRequestArgs& args);
std::string build_github_merge_payload(std::string_view merge_method,
                                       const std::optional<std::string>& commit_title,
                                       const std::optional<std::string>& commit_message);
/// Refuses the method "rebase", which GitLab's API cannot do.
TextResult<std::string> build_gitlab_merge_payload(
    std::string_view merge_method, const std::optional<std::string>& commit_message);

// Readers of the services' documents (lenient: a missing or mistyped member is its default).
core::types::PullRequestInfo read_github_pull(const core::json::Value* v);
/// `created`: the creation answer, whose draft flag also follows a "Draft:"/"WIP:" title.
core::types::PullRequestInfo read_gitlab_merge_request(const core::json::Value* v, bool created);

/// The ref form of a request's head on a host, by the provider the host matches (the match the
/// listing uses): GitLab's for a host that is GitLab, GitHub's for every other.
core::pull_requests::RefForm request_ref_form(std::string_view host,
                                              std::span<const settings::CustomHost> custom_hosts);

/// The request headers of the pull-request commands for the context's provider and token.
Headers api_headers(const RemoteApi& api);

// The commands.
TextResult<std::vector<core::types::PullRequestInfo>> fetch_pull_requests(
    const HostingEnv& env, const std::string& path, const std::optional<std::uint32_t>& page,
    const std::optional<std::uint32_t>& per_page);
TextResult<core::types::PullRequestInfo> create_pull_request(
    const HostingEnv& env, const std::string& path, const core::types::CreatePullRequestArgs& args);
TextResult<std::string> merge_pull_request(const HostingEnv& env, const std::string& path,
                                           std::uint64_t number, const std::string& merge_method,
                                           const std::optional<std::string>& commit_title,
                                           const std::optional<std::string>& commit_message);
TextResult<std::string> close_pull_request(const HostingEnv& env, const std::string& path,
                                           std::uint64_t number);
TextResult<std::string> approve_pull_request(const HostingEnv& env, const std::string& path,
                                             std::uint64_t number);
/// Fetches request `number` into the new branch `branch` and checks it out with git alone (no
/// request to the service), in the ref form of the hosting remote's host.
TextResult<std::string> checkout_pull_request(const HostingEnv& env, const std::string& path,
                                              std::uint64_t number, const std::string& branch);
/// Fetches the head into "refs/pr/N" first (best effort), then asks the service for the
/// request, its reviews or approvals and its head's checks or pipelines.
TextResult<core::types::PullRequestDetails> get_pull_request_details(const HostingEnv& env,
                                                                     const std::string& path,
                                                                     std::uint64_t number);

}  // namespace tessork::app::hosting
