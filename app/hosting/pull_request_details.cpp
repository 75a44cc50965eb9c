// The details of one pull request: its head fetched into "refs/pr/N" (best effort), then the
// request itself, its reviews or approvals and the checks or pipelines of its head commit.
#include <algorithm>
#include <cstdint>

#include "core/pull_requests.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "hosting/lenient.hpp"
#include "hosting/pull_requests.hpp"
#include "util/decimal.hpp"
#include "util/text_result.hpp"

namespace tessork::app::hosting {

namespace {

using core::json::Value;
using core::text::cat;
using core::types::PullRequestCheck;
using core::types::PullRequestDetails;
using core::types::PullRequestReview;
namespace L = lenient;

/// GitLab's "changes_count": an unsigned decimal string ("+" allowed in front); else 0.
std::uint64_t changes_count(const Value* v) {
  auto s = L::opt_text(v);
  return s ? util::decimal_count(*s).value_or(0) : 0;
}

// Fills what the main document holds; the number, the reviews and the checks are set by the
// caller. Since each lookup is lenient, a document that is no object still succeeds, with empty
// texts and the state "open".
void read_github(const Value* v, PullRequestDetails& d) {
  d.title = L::text(L::member(v, "title"));
  d.body = L::text(L::member(v, "body"));
  d.author = L::text(L::member(v, "user", "login"));
  d.author_avatar = L::opt_text(L::member(v, "user", "avatar_url"));
  d.state = L::opt_text(L::member(v, "state")).value_or("open");
  d.is_draft = L::opt_bool(L::member(v, "draft")).value_or(false);
  d.source_branch = L::text(L::member(v, "head", "ref"));
  d.target_branch = L::text(L::member(v, "base", "ref"));
  d.head_sha = L::text(L::member(v, "head", "sha"));
  d.base_sha = L::text(L::member(v, "base", "sha"));
  // Kept optional because GitHub works this out in the background and answers null until it knows;
  // null must not turn into "not mergeable".
  d.mergeable = L::opt_bool(L::member(v, "mergeable"));
  d.mergeable_state = L::opt_text(L::member(v, "mergeable_state"));
  d.additions = L::count(L::member(v, "additions"));
  d.deletions = L::count(L::member(v, "deletions"));
  d.changed_files = L::count(L::member(v, "changed_files"));
  d.url = L::text(L::member(v, "html_url"));
  d.updated_at = L::text(L::member(v, "updated_at"));
  d.created_at = L::text(L::member(v, "created_at"));
}

// Translates GitLab's member names and words into the ones GitHub uses, so the consumer sees one
// form. Additions and deletions are not set here and keep the type's defaults.
void read_gitlab(const Value* v, PullRequestDetails& d) {
  d.title = L::text(L::member(v, "title"));
  d.body = L::text(L::member(v, "description"));
  d.author = L::text(L::member(v, "author", "username"));
  d.author_avatar = L::opt_text(L::member(v, "author", "avatar_url"));
  d.state = L::opt_text(L::member(v, "state")).value_or("opened");
  // GitLab's word for an open request differs from GitHub's; other states such as "merged" or
  // "closed" pass through as written.
  if (d.state == "opened") d.state = "open";
  const auto draft = L::opt_bool(L::member(v, "draft"));
  // The older member counts only when "draft" is missing or no boolean: a "draft" of false wins
  // over a "work_in_progress" of true.
  d.is_draft = draft ? *draft : L::opt_bool(L::member(v, "work_in_progress")).value_or(false);
  d.source_branch = L::text(L::member(v, "source_branch"));
  d.target_branch = L::text(L::member(v, "target_branch"));
  d.head_sha = L::text(L::member(v, "sha"));
  d.base_sha = L::text(L::member(v, "diff_refs", "base_sha"));
  const bool conflicts = L::opt_bool(L::member(v, "has_conflicts")).value_or(false);
  // Unlike GitHub's reading, this one is set in every case: a missing "has_conflicts" reads as no
  // conflict. The two state words below are GitHub's.
  d.mergeable = !conflicts;
  d.mergeable_state = conflicts ? "dirty" : "clean";
  d.changed_files = changes_count(L::member(v, "changes_count"));
  d.url = L::text(L::member(v, "web_url"));
  d.updated_at = L::text(L::member(v, "updated_at"));
  d.created_at = L::text(L::member(v, "created_at"));
}

/// One entry per login, with the state of that login's last review.
std::vector<PullRequestReview> github_reviews(const Value& v) {
  std::vector<PullRequestReview> out;
  if (v.type != Value::Type::Array) return out;
  for (const auto& e : v.array) {
    std::string login = L::text(L::member(&e, "user", "login"));
    std::string state = L::text(L::member(&e, "state"));
    // An entry without a login cannot be merged with others of the same user, and one without a
    // state says nothing, so both are left out.
    if (login.empty() || state.empty()) continue;
    // A known login keeps its place and only its state is replaced, so the list stays in order of
    // first appearance. For example alice APPROVED, bob COMMENTED, alice CHANGES_REQUESTED gives
    // alice CHANGES_REQUESTED, then bob COMMENTED. "Last" means last in the array; no date is
    // compared.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const PullRequestReview& r) { return r.user == login; });
    if (it != out.end())
      it->state = std::move(state);
    else
      out.push_back({std::move(login), std::move(state)});
  }
  return out;
}

// GitLab's answer names the people who approved rather than single reviews, so each one gets
// GitHub's state word "APPROVED" and fits the same list. An entry without a username is dropped.
std::vector<PullRequestReview> gitlab_approvals(const Value& v) {
  std::vector<PullRequestReview> out;
  const Value* by = L::member(&v, "approved_by");
  if (by == nullptr || by->type != Value::Type::Array) return out;
  for (const auto& e : by->array) {
    std::string user = L::text(L::member(&e, "user", "username"));
    if (!user.empty()) out.push_back({std::move(user), "APPROVED"});
  }
  return out;
}

// The runs sit inside an object, not at the top level as the reviews do; an answer without that
// array gives no checks.
std::vector<PullRequestCheck> github_checks(const Value& v) {
  std::vector<PullRequestCheck> out;
  const Value* runs = L::member(&v, "check_runs");
  if (runs == nullptr || runs->type != Value::Type::Array) return out;
  for (const auto& e : runs->array)
    out.push_back({L::opt_text(L::member(&e, "name")).value_or("check"),
                   L::opt_text(L::member(&e, "status")).value_or("completed"),
                   L::opt_text(L::member(&e, "conclusion"))});
  return out;
}

// Makes one check of each pipeline by splitting GitLab's single status word into GitHub's pair of
// status and conclusion.
std::vector<PullRequestCheck> gitlab_pipelines(const Value& v) {
  std::vector<PullRequestCheck> out;
  if (v.type != Value::Type::Array) return out;
  for (const auto& e : v.array) {
    const std::string status = L::opt_text(L::member(&e, "status")).value_or("unknown");
    // Starts as completed with GitLab's own word as the conclusion, so a status that the chain
    // below does not name, such as "skipped", is passed on unchanged. Pipeline 42 with "running"
    // becomes "Pipeline #42", "in_progress" and no conclusion; with "canceled" it becomes
    // "completed" and "cancelled", in GitHub's spelling.
    PullRequestCheck c{cat("Pipeline #", L::count(L::member(&e, "id"))), "completed", status};
    if (status == "success")
      c.conclusion = "success";
    else if (status == "running")
      c = {c.name, "in_progress", std::nullopt};
    else if (status == "pending" || status == "created")
      c = {c.name, "queued", std::nullopt};
    else if (status == "canceled")
      c.conclusion = "cancelled";
    else if (status == "failed")
      c.conclusion = "failure";
    out.push_back(std::move(c));
  }
  return out;
}

/// A secondary request: its error text when it failed, else its document (none when the body
/// is no JSON, which counts as an empty answer).
struct Secondary {
  // At most one of the two is set. Both are empty after a success whose body could not be parsed.
  std::optional<std::string> error;
  std::optional<Value> doc;
};
// Reports a failure as text in its result instead of failing the caller, so the main details
// survive it. `send_failed` has to end with its own separator, as the transport's text follows
// directly; `refused` gets the status in parentheses, as in "Failed to fetch reviews (404 Not
// Found)".
Secondary secondary(const RemoteApi& api, const std::string& url, const char* send_failed,
                    const char* refused) {
  auto r = api.client.send({"GET", url, api_headers(api), {}});
  if (!r) return {cat(send_failed, r.error().display()), std::nullopt};
  if (!r->success()) return {cat(refused, " (", status_text(r->status), ")"), std::nullopt};
  auto v = core::json::parse(r->body);
  if (!v) return {};
  return {std::nullopt, std::move(*v)};
}

/// Where one host keeps a request's details and how they read; the steps that fetch them are
/// the same for both.
struct HostReading {
  const char* name;  ///< for the main request's error
  // A plain function pointer, which a lambda without captures converts to; this lets the tables
  // below be compile-time constants.
  std::string (*base)(const RemoteApi&);
  const char* requests;  ///< after the base, before the number
  void (*read)(const Value*, PullRequestDetails&);
  const char* reviews;  ///< after the request's own address
  const char* reviews_send_failed;
  const char* reviews_refused;
  std::vector<PullRequestReview> (*read_reviews)(const Value&);
  // The commit hash goes between this text and the next one, since GitHub has it in the path and
  // GitLab in the query.
  const char* checks_before_sha;  ///< after the base
  const char* checks_after_sha;
  const char* checks_send_failed;
  const char* checks_refused;
  std::vector<PullRequestCheck> (*read_checks)(const Value&);
};

// For request 7 with head "abc", the addresses after the base are "/pulls/7", "/pulls/7/reviews"
// and "/commits/abc/check-runs".
constexpr HostReading kGithub{
    .name = "GitHub",
    .base = [](const RemoteApi& api) { return api.provider.api_base + "/repos/" + api.slug; },
    .requests = "/pulls/",
    .read = read_github,
    .reviews = "/reviews",
    .reviews_send_failed = "Reviews request failed: ",
    .reviews_refused = "Failed to fetch reviews",
    .read_reviews = github_reviews,
    .checks_before_sha = "/commits/",
    .checks_after_sha = "/check-runs",
    .checks_send_failed = "Checks request failed: ",
    .checks_refused = "Failed to fetch checks",
    .read_checks = github_checks,
};

// The same steps give "/merge_requests/7", "/merge_requests/7/approvals" and
// "/pipelines?sha=abc&per_page=5" here, so at most five pipelines are asked for.
constexpr HostReading kGitlab{
    .name = "GitLab",
    .base =
        [](const RemoteApi& api) {
          return api.provider.api_base + "/projects/" + api.project_id();
        },
    .requests = "/merge_requests/",
    .read = read_gitlab,
    .reviews = "/approvals",
    .reviews_send_failed = "Approvals request failed: ",
    .reviews_refused = "Failed to fetch approvals",
    .read_reviews = gitlab_approvals,
    .checks_before_sha = "/pipelines?sha=",
    .checks_after_sha = "&per_page=5",
    .checks_send_failed = "Pipelines request failed: ",
    .checks_refused = "Failed to fetch pipelines",
    .read_checks = gitlab_pipelines,
};

}  // namespace

// Only a failure to resolve the remote or to get and parse the main document makes the result an
// error; trouble with reviews or checks goes into their own error fields. No token is demanded, so
// a public repository can be read without an account.
TextResult<PullRequestDetails> get_pull_request_details(const HostingEnv& env,
                                                        const std::string& path,
                                                        std::uint64_t number) {
  auto resolved = resolve_remote_api(env, path);
  // Two layers are unwrapped: the outer one holds an error of the lookup, the inner one is empty
  // when no supported host was found.
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved)
    return std::unexpected(std::string("No supported remote host found for pull requests"));
  const RemoteApi& api = **resolved;

  // The page diffs the head locally; whatever the fetch ends with is not the answer's concern.
  (void)run_blocking(env.state, [&](AppState& state) {
    return state.with_session(path, Access::Changes, [&](core::session::RepoSession& s) {
      return core::session::with_graph_rule<core::session::GraphRule::DropOnSuccess>(s, [&] {
        return core::pull_requests::fetch_pull_request_ref(
            s.repo(),
            api.provider.gitlab() ? core::pull_requests::RefForm::MergeRequest
                                  : core::pull_requests::RefForm::Pull,
            number);
      });
    });
  });

  // Whatever is not GitHub is read with the GitLab table.
  const HostReading& host = api.provider.github() ? kGithub : kGitlab;
  const std::string base = host.base(api);
  const std::string main_url = cat(base, host.requests, number);
  auto response = api.client.send({"GET", main_url, api_headers(api), {}});
  if (!response) return std::unexpected(response.error().display());
  // The status is tested before parsing, because the body of a refusal need not be JSON; an
  // excerpt of it goes into the message as it is.
  if (!response->success())
    return std::unexpected(cat(host.name, " API error (", status_text(response->status),
                               "): ", core::text::excerpt(response->body)));
  auto doc = core::json::parse(response->body);
  if (!doc) return std::unexpected(std::string(kDecodeError));

  PullRequestDetails d;
  d.number = number;
  // Must run before the checks are asked for, since it supplies the head commit they are looked up
  // by. The number comes from the argument, not from the document.
  host.read(&*doc, d);

  auto reviews =
      secondary(api, main_url + host.reviews, host.reviews_send_failed, host.reviews_refused);
  d.reviews_error = std::move(reviews.error);
  if (reviews.doc) d.reviews = host.read_reviews(*reviews.doc);

  // Without a head commit there is nothing to look up, and the address would have a hole where the
  // hash belongs. The checks then stay empty with no error.
  if (!d.head_sha.empty()) {
    auto checks =
        secondary(api, cat(base, host.checks_before_sha, d.head_sha, host.checks_after_sha),
                  host.checks_send_failed, host.checks_refused);
    d.checks_error = std::move(checks.error);
    if (checks.doc) d.checks = host.read_checks(*checks.doc);
  }
  return d;
}

}  // namespace tessork::app::hosting
