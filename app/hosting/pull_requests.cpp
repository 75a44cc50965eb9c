/*
 * Lists, creates, merges, closes, approves and checks out pull requests on GitHub and GitLab. The
 * actions that use the REST API resolve the repository to a RemoteApi, pick address and body by
 * provider, send one request and turn its outcome into a value or an error text. Merging, closing
 * and approving hand a table of texts for both hosts to one shared routine, while listing and
 * creating run the steps themselves because they read the answer's document. Checking out goes
 * through the repository's session instead and needs the provider only to choose the form of the
 * ref.
 */
#include "hosting/pull_requests.hpp"

#include <algorithm>

#include "core/identity.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "hosting/lenient.hpp"

namespace tessork::app::hosting {

namespace {

using core::json::Value;
using core::text::cat;
using core::types::PullRequestInfo;
namespace L = lenient;

// Text of nothing but whitespace counts as absent, which keeps an empty input field from being
// sent as a commit message.
bool blank(const std::optional<std::string>& s) {
  return !s || core::text::trim(*s).empty();
}

// Each path in this file is appended to this address. GitHub names the repository by its slug,
// GitLab by the project id.
std::string repo_url(const RemoteApi& api) {
  return api.provider.github() ? api.provider.api_base + "/repos/" + api.slug
                               : api.provider.api_base + "/projects/" + api.project_id();
}

/// The body of an answer, or the empty text when there is none to read.
TextResult<Value> json_body(const Response& r) {
  // The parser's own error is dropped for one fixed text.
  auto v = core::json::parse(r.body);
  if (!v) return std::unexpected(std::string(kDecodeError));
  return std::move(*v);
}

/// What one action on an existing pull request says in each case.
struct Action {
  const char* github_method;
  const char* gitlab_method;
  std::string github_path;  ///< after the repository URL
  std::string gitlab_path;
  // Returned when the repository has no supported remote; the next text is for a remote that has
  // no token.
  const char* no_context;
  const char* no_token;
  const char* github_done;
  const char* gitlab_done;
  const char* github_failed;  ///< followed by " (status): body"
  const char* gitlab_failed;
  // When empty, the request goes out without a body and without a JSON content type.
  std::optional<std::string> github_body;
  std::optional<std::string> gitlab_body;
  bool gitlab_merge = false;  ///< the GitLab body is built from the merge arguments
};

// Runs one action for either host. All that can be refused locally, meaning the remote, the token
// and the merge method, is tested before the request is sent. The last two parameters matter only
// when the action sets `gitlab_merge`.
TextResult<std::string> act(const HostingEnv& env, const std::string& path, Action a,
                            std::string_view merge_method = {},
                            const std::optional<std::string>& message = {}) {
  auto resolved = resolve_remote_api(env, path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return std::unexpected(std::string(a.no_context));
  const RemoteApi& api = **resolved;
  // These actions change something on the service, so an anonymous request is not even tried.
  if (!api.token) return std::unexpected(std::string(a.no_token));
  const bool github = api.provider.github();
  Request request{github ? a.github_method : a.gitlab_method,
                  repo_url(api) + (github ? a.github_path : a.gitlab_path), api_headers(api),
                  github ? a.github_body : a.gitlab_body};
  // Built here, not by the caller, because it can fail and the provider is known only now:
  // "rebase" must be an error on GitLab but go through on GitHub.
  if (!github && a.gitlab_merge) {
    auto body = build_gitlab_merge_payload(merge_method, message);
    if (!body) return std::unexpected(body.error());
    request.json_body = std::move(*body);
  }
  auto response = api.client.send(request);
  if (!response) return std::unexpected(response.error().display());
  // The answer's body is not read on success; the fixed text is the whole result.
  if (response->success()) return std::string(github ? a.github_done : a.gitlab_done);
  return std::unexpected(cat(github ? a.github_failed : a.gitlab_failed, " (",
                             status_text(response->status),
                             "): ", core::text::excerpt(response->body)));
}

}  // namespace

// Each service has its own way to carry the token: a bearer authorization for GitHub, a header of
// its own for GitLab. Without a token GitHub still gets the Accept header and GitLab gets none,
// which makes the request anonymous.
Headers api_headers(const RemoteApi& api) {
  Headers h;
  if (api.provider.github()) {
    h.emplace_back("Accept", "application/vnd.github.v3+json");
    if (api.token) h.emplace_back("Authorization", "Bearer " + *api.token);
  } else if (api.token) {
    h.emplace_back("PRIVATE-TOKEN", *api.token);
  }
  return h;
}

std::string build_github_create_pr_payload(const core::types::CreatePullRequestArgs& args) {
  core::json::Writer w;
  {
    // The inner block ends the Object, which writes through `w`, before the text is moved out of
    // the writer. The other builders keep the same order.
    core::json::Object o(w);
    o("base", args.target_branch)("body", args.body)("draft", args.draft)(
        "head", args.source_branch)("title", args.title);
  }
  return std::move(w.out);
}

// GitLab recognizes a draft by its title, so the prefix is added along with the flags.
std::string build_gitlab_create_mr_payload(const core::types::CreatePullRequestArgs& args) {
  // Keeps a prefix from being doubled: as a draft, "Fix login" becomes "Draft: Fix login", while
  // "WIP: Fix login" stays. When no draft is wanted the title is sent as typed, even with such a
  // prefix.
  const bool prefixed = args.title.starts_with("Draft: ") || args.title.starts_with("WIP: ");
  const std::string title = args.draft && !prefixed ? "Draft: " + args.title : args.title;
  core::json::Writer w;
  {
    core::json::Object o(w);
    o("description", args.body)("draft", args.draft)("source_branch", args.source_branch)(
        "target_branch", args.target_branch)("title", title)("wip", args.draft ? "yes" : "no");
  }
  return std::move(w.out);
}

// The method is passed on unchecked, leaving an unknown one for GitHub to refuse.
std::string build_github_merge_payload(std::string_view merge_method,
                                       const std::optional<std::string>& commit_title,
                                       const std::optional<std::string>& commit_message) {
  core::json::Writer w;
  {
    core::json::Object o(w);
    // A blank text is left out, not sent empty, so that GitHub uses its default message. The
    // trimming is for the test alone; what is sent keeps its whitespace.
    if (!blank(commit_message)) o("commit_message", *commit_message);
    if (!blank(commit_title)) o("commit_title", *commit_title);
    o("merge_method", merge_method);
  }
  return std::move(w.out);
}

// Takes no title, as GitLab's merge request has just a message.
TextResult<std::string> build_gitlab_merge_payload(
    std::string_view merge_method, const std::optional<std::string>& commit_message) {
  // Refused before anything is written, so the caller sends no request.
  if (merge_method == "rebase")
    return std::unexpected(
        std::string("GitLab does not support rebase-and-merge via API; rebase is controlled by "
                    "GitLab project merge methods "
                    "or must be rebased prior to merging."));
  core::json::Writer w;
  {
    core::json::Object o(w);
    if (!blank(commit_message)) o("merge_commit_message", *commit_message);
    // Only "squash" needs a member; any other method is GitLab's plain merge. "merge" with a blank
    // message thus gives an empty object.
    if (merge_method == "squash") o("squash", true);
  }
  return std::move(w.out);
}

// Serves both the list and the answer to a creation. Missing members leave empty texts and the
// number 0 rather than failing.
PullRequestInfo read_github_pull(const Value* v) {
  PullRequestInfo p;
  p.number = L::count(L::member(v, "number"));
  p.title = L::text(L::member(v, "title"));
  p.author = L::text(L::member(v, "user", "login"));
  p.source_branch = L::text(L::member(v, "head", "ref"));
  p.target_branch = L::text(L::member(v, "base", "ref"));
  p.url = L::text(L::member(v, "html_url"));
  p.is_draft = L::opt_bool(L::member(v, "draft")).value_or(false);
  p.updated_at = L::text(L::member(v, "updated_at"));
  return p;
}

// `created` tells the answer to a creation from an entry of the list; it changes only how a draft
// is recognized.
PullRequestInfo read_gitlab_merge_request(const Value* v, bool created) {
  PullRequestInfo p;
  // "iid" counts within the project and is the number that addresses use; GitLab's "id" is a
  // different number, unique across the whole server.
  p.number = L::count(L::member(v, "iid"));
  p.title = L::text(L::member(v, "title"));
  p.author = L::text(L::member(v, "author", "username"));
  p.source_branch = L::text(L::member(v, "source_branch"));
  p.target_branch = L::text(L::member(v, "target_branch"));
  p.url = L::text(L::member(v, "web_url"));
  const auto draft = L::opt_bool(L::member(v, "draft"));
  const auto wip = L::opt_bool(L::member(v, "work_in_progress"));
  // After a creation any one sign of a draft is enough, the title included. In a list "draft"
  // decides alone when present, and the older member stands in when it is not. With "draft" false
  // and the title "Draft: Fix login", the first way gives true and the second false.
  if (created)
    p.is_draft = draft.value_or(false) || wip.value_or(false) || p.title.starts_with("Draft:") ||
                 p.title.starts_with("WIP:");
  else
    p.is_draft = draft ? *draft : wip.value_or(false);
  p.updated_at = L::text(L::member(v, "updated_at"));
  return p;
}

// Needs no token, so public repositories can be listed without an account. A failed request is an
// error, never an empty list.
TextResult<std::vector<PullRequestInfo>> fetch_pull_requests(
    const HostingEnv& env, const std::string& path, const std::optional<std::uint32_t>& page,
    const std::optional<std::uint32_t>& per_page) {
  auto resolved = resolve_remote_api(env, path);
  if (!resolved) return std::unexpected(resolved.error());
  // No supported remote means there is nothing to list, which is no error here, unlike in the
  // actions that change a request.
  if (!*resolved) return std::vector<PullRequestInfo>{};
  const RemoteApi& api = **resolved;
  // Pages count from 1, so a missing page and page 0 both mean the first.
  const std::uint32_t p = page && *page != 0 ? *page : 1;
  // A missing size gives 30, 0 becomes 1 and 500 becomes 100, the most either service gives per
  // page.
  const std::uint32_t n = per_page ? std::clamp<std::uint32_t>(*per_page, 1, 100) : 30;
  const bool github = api.provider.github();
  const std::string url =
      repo_url(api) + (github ? cat("/pulls?state=open&page=", p, "&per_page=", n)
                              : cat("/merge_requests?state=opened&page=", p, "&per_page=", n));
  auto response = api.client.send({"GET", url, api_headers(api), {}});
  if (!response) return std::unexpected(response.error().display());
  const long status = response->status;
  const char* service = github ? "GitHub" : "GitLab";
  // This case and the next must come before the general test for success, which would catch them
  // with a less helpful text.
  if (status == 401 || status == 403)
    return std::unexpected(cat(service, " authentication error (", status_text(status),
                               "). Check your personal access token in Settings > Accounts."));
  // Both services answer 404 for a private repository the caller may not see, so the cause can be
  // a missing right as well as a wrong name. Whether a token was sent decides which advice is
  // given.
  if (status == 404) {
    if (api.token)
      return std::unexpected(std::string(github
                                             ? "Repository not found, or access token lacks 'repo' "
                                               "scope permissions for this private repository."
                                             : "Project not found, or personal access token lacks "
                                               "'read_api' scope for this private project."));
    return std::unexpected(
        cat(github ? "Repository" : "Project",
            " not found or private (authentication required). Configure an account in "
            "Settings > Accounts or git credentials."));
  }
  if (!response->success())
    return std::unexpected(cat(service, " API error (", status_text(status),
                               "): ", core::text::excerpt(response->body)));
  auto doc = json_body(*response);
  if (!doc) return std::unexpected(doc.error());
  std::vector<PullRequestInfo> out;
  // Valid JSON of another shape counts as an empty list; only a body that cannot be parsed is an
  // error.
  if (doc->type != Value::Type::Array) return out;
  for (const auto& e : doc->array)
    out.push_back(github ? read_github_pull(&e) : read_gitlab_merge_request(&e, false));
  return out;
}

// Needs a remote and a token before it sends anything, then returns the new request as the service
// describes it, not as the arguments did.
TextResult<PullRequestInfo> create_pull_request(const HostingEnv& env, const std::string& path,
                                                const core::types::CreatePullRequestArgs& args) {
  auto resolved = resolve_remote_api(env, path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved)
    return std::unexpected(
        std::string("No supported remote (GitHub/GitLab) found for this repository."));
  const RemoteApi& api = **resolved;
  if (!api.token)
    return std::unexpected(
        std::string("Authentication token required to create pull requests. Configure an account "
                    "in Settings > Accounts or "
                    "git credentials."));
  const bool github = api.provider.github();
  Request request{
      "POST", repo_url(api) + (github ? "/pulls" : "/merge_requests"), api_headers(api),
      github ? build_github_create_pr_payload(args) : build_gitlab_create_mr_payload(args)};
  auto response = api.client.send(request);
  if (!response) return std::unexpected(response.error().display());
  if (!response->success())
    return std::unexpected(cat(github ? "GitHub" : "GitLab", " API error (",
                               status_text(response->status),
                               "): ", core::text::excerpt(response->body)));
  // The service has already accepted the request at this point, so a decode error does not mean
  // that nothing was created.
  auto doc = json_body(*response);
  if (!doc) return std::unexpected(doc.error());
  return github ? read_github_pull(&*doc) : read_gitlab_merge_request(&*doc, true);
}

// The title reaches GitHub only; GitLab's body is made from the method and the message.
TextResult<std::string> merge_pull_request(const HostingEnv& env, const std::string& path,
                                           std::uint64_t number, const std::string& merge_method,
                                           const std::optional<std::string>& commit_title,
                                           const std::optional<std::string>& commit_message) {
  const std::string n = std::to_string(number);
  // GitHub's body is built before the provider is known, which costs little as its builder cannot
  // fail. GitLab's stays empty and the final `true` has `act` build it. For number 12 the paths
  // are "/pulls/12/merge" and "/merge_requests/12/merge".
  return act(
      env, path,
      {"PUT", "PUT", "/pulls/" + n + "/merge", "/merge_requests/" + n + "/merge",
       "No remote configured for merge action",
       "Authentication required to merge pull request. Please configure an account in Settings > "
       "Accounts "
       "or git credentials.",
       "Pull request merged successfully", "Merge request merged successfully",
       "Failed to merge PR", "Failed to merge MR",
       build_github_merge_payload(merge_method, commit_title, commit_message), std::nullopt, true},
      merge_method, commit_message);
}

// Both hosts close by updating the request itself: GitHub takes the new state, GitLab the event
// that leads to it, hence the different methods and bodies.
TextResult<std::string> close_pull_request(const HostingEnv& env, const std::string& path,
                                           std::uint64_t number) {
  const std::string n = std::to_string(number);
  return act(env, path,
             {"PATCH", "PUT", "/pulls/" + n, "/merge_requests/" + n, "No remote configured",
              "Authentication required to close pull request.", "Pull request closed",
              "Merge request closed", "Failed to close PR", "Failed to close MR",
              std::string(R"({"state":"closed"})"), std::string(R"({"state_event":"close"})")});
}

// GitHub has no approve address; an approval is a new review with that event. GitLab has one, and
// it needs no body.
TextResult<std::string> approve_pull_request(const HostingEnv& env, const std::string& path,
                                             std::uint64_t number) {
  const std::string n = std::to_string(number);
  return act(env, path,
             {"POST", "POST", "/pulls/" + n + "/reviews", "/merge_requests/" + n + "/approve",
              "No remote configured", "Authentication required to approve pull request.",
              "Pull request approved", "Merge request approved", "Failed to approve PR",
              "Failed to approve MR", std::string(R"({"event":"APPROVE"})"), std::nullopt});
}

// Uses the kind alone, so a custom host whose API address is invalid can still be checked out
// from. An unknown host gets GitHub's form.
core::pull_requests::RefForm request_ref_form(std::string_view host,
                                              std::span<const settings::CustomHost> custom_hosts) {
  return host_provider_kind(host, custom_hosts) == HostProvider::Kind::GitLab
             ? core::pull_requests::RefForm::MergeRequest
             : core::pull_requests::RefForm::Pull;
}

TextResult<std::string> checkout_pull_request(const HostingEnv& env, const std::string& path,
                                              std::uint64_t number, const std::string& branch) {
  // Read for the custom hosts, without which a self-hosted GitLab would be taken for an unknown
  // host.
  const settings::Settings saved = settings::load(env.config_dir);
  return run_blocking(env.state, [&](AppState& state) {
    return state.with_session(path, Access::Changes, [&](core::session::RepoSession& s) {
      return core::session::with_graph_rule<core::session::GraphRule::DropOnSuccess>(
          s, [&]() -> core::Result<std::string> {
            // The lambda above spells out its return type because its returns differ: an error
            // here, the checkout's own result at the end.
            auto remote = core::pull_requests::hosting_remote(s.repo());
            if (!remote) return std::unexpected(remote.error());
            // A remote whose URL names no host (a local path) has no provider: GitHub's form.
            auto slug = core::identity::parse_remote_slug(remote->url);
            const auto form = slug ? request_ref_form(slug->host, saved.custom_hosts)
                                   : core::pull_requests::RefForm::Pull;
            return core::pull_requests::checkout_pull_request(s.repo(), form, number, branch);
          });
    });
  });
}

}  // namespace tessork::app::hosting
