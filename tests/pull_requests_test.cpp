#include "core/pull_requests.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

using tessork::test::rev_or_empty;
constexpr auto kPull = tessork::core::pull_requests::RefForm::Pull;
constexpr auto kMergeRequest = tessork::core::pull_requests::RefForm::MergeRequest;
using tessork::test::trimmed;

namespace {

/// A bare hosting repository with main, a GitHub-style request 7 and a GitLab-style request 12
/// (each its own commit), and a local clone-like repository to fetch into.
struct Hosted {
  TempRepo server{true};
  TempRepo seed;
  TempRepo local;
  std::string main, pr7, mr12;
  explicit Hosted(const std::string& tag = "") {
    main = seed.commit("main" + tag);
    seed.git({"push", "-q", server.str(), "main"});
    seed.git({"checkout", "-q", "-b", "pr"});
    pr7 = seed.commit("pull request 7" + tag, "pr.txt");
    seed.git({"push", "-q", server.str(), "pr:refs/pull/7/head"});
    seed.git({"checkout", "-q", "-b", "mr", "main"});
    mr12 = seed.commit("merge request 12" + tag, "mr.txt");
    seed.git({"push", "-q", server.str(), "mr:refs/merge-requests/12/head"});
    local.git({"pull", "-q", server.str(), "main"});
  }
  RepoSession session() const {
    auto s = RepoSession::open(local.str());
    EXPECT_TRUE(s) << s.error().display();
    return std::move(*s);
  }
};

/// The details command's fetch of a pull request's ref, as it runs it on the session.
tessork::core::Result<void> fetch_under_rule(RepoSession& s, std::uint64_t number) {
  using tessork::core::session::GraphRule;
  return tessork::core::session::with_graph_rule<GraphRule::DropOnSuccess>(s, [&] {
    return tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, number);
  });
}

}  // namespace

TEST(PullRequests, CheckoutGitHubForm) {
  Hosted h;
  h.local.git({"remote", "add", "origin", h.server.str()});
  auto s = h.session();
  auto r = tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 7, "review-7");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(trimmed(h.local.git({"symbolic-ref", "--short", "HEAD"}).out), "review-7");
  EXPECT_EQ(rev_or_empty(h.local, "HEAD"), h.pr7);
  // The fetch's text, a line break, the checkout's text.
  EXPECT_NE(r->find("pull/7/head -> review-7"), std::string::npos) << *r;
  EXPECT_NE(r->find("\nSwitched to branch 'review-7'"), std::string::npos) << *r;

  EXPECT_FALSE(
      tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 99, "review-99"));
}

TEST(PullRequests, CheckoutNeverMovesAnExistingBranch) {
  Hosted h;
  h.local.git({"remote", "add", "origin", h.server.str()});
  // A request from a fork whose branch is called like one here: "main" is a fast-forward away
  // from request 7's head, so a plain fetch into it would move it.
  auto s = h.session();
  const std::string main_before = rev_or_empty(h.local, "main");
  ASSERT_TRUE(tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 7, "review-7"));
  h.local.git({"checkout", "-q", "main"});
  for (std::string branch : {"main", "review-7"}) {
    auto r = tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 7, branch);
    ASSERT_FALSE(r) << branch;
    EXPECT_EQ(r.error().display(), "a branch named '" + branch + "' already exists");
  }
  EXPECT_EQ(rev_or_empty(h.local, "main"), main_before);
  EXPECT_EQ(trimmed(h.local.git({"symbolic-ref", "--short", "HEAD"}).out), "main");
  // A name that is not a branch yet, even one a tag or remote-tracking branch shares, is new.
  h.local.git({"tag", "pr/7-pr"});
  ASSERT_TRUE(tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 7, "pr/7-pr"));
  EXPECT_EQ(rev_or_empty(h.local, "refs/heads/pr/7-pr"), h.pr7);
  EXPECT_EQ(rev_or_empty(h.local, "refs/tags/pr/7-pr"), main_before);
}

/// Sends git's requests for a URL to a local path for the length of a test. Only the git
/// children read it (libgit2 would rewrite the configured URL itself, which picks the form).
class Redirect {
 public:
  Redirect(const std::string& to, const std::string& from) {
    setenv("GIT_CONFIG_COUNT", "1", 1);
    setenv("GIT_CONFIG_KEY_0", ("url." + to + ".insteadOf").c_str(), 1);
    setenv("GIT_CONFIG_VALUE_0", from.c_str(), 1);
  }
  ~Redirect() {
    unsetenv("GIT_CONFIG_COUNT");
    unsetenv("GIT_CONFIG_KEY_0");
    unsetenv("GIT_CONFIG_VALUE_0");
  }
};

TEST(PullRequests, MergeRequestFormUsesGitLabsRefs) {
  Hosted h;
  h.local.git({"remote", "add", "origin", "https://gitlab.example.com/group/project.git"});
  Redirect redirect(h.server.str(), "https://gitlab.example.com/group/project.git");
  auto s = h.session();
  auto r =
      tessork::core::pull_requests::checkout_pull_request(s.repo(), kMergeRequest, 12, "review-12");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(rev_or_empty(h.local, "review-12"), h.mr12);
  ASSERT_TRUE(tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kMergeRequest, 12));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/12"), h.mr12);
  // The other form asks for the other ref, whatever the host is called.
  EXPECT_FALSE(tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kMergeRequest, 7));
  ASSERT_TRUE(tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, 7));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/7"), h.pr7);
}

TEST(PullRequests, FetchRefMovesARewrittenHead) {
  Hosted h;
  h.local.git({"remote", "add", "origin", "file://" + h.server.str()});
  auto s = h.session();
  ASSERT_TRUE(tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, 7));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/7"), h.pr7);
  // Force-pushed request: its new head is not a descendant of the old one.
  h.seed.git({"checkout", "-q", "-b", "rewritten", "main"});
  const std::string rewritten = h.seed.commit("rewritten 7", "other.txt");
  h.seed.git({"push", "-q", "-f", h.server.str(), "rewritten:refs/pull/7/head"});
  ASSERT_TRUE(tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, 7));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/7"), rewritten);

  auto missing = tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, 404);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("refs/pull/404/head"), std::string::npos)
      << missing.error().display();
}

TEST(PullRequests, ChoiceOfRemote) {
  Hosted a("a"), b("b");
  // "origin" wins wherever it stands in the list.
  a.local.git({"remote", "add", "upstream", b.server.str()});
  a.local.git({"remote", "add", "origin", a.server.str()});
  auto s = a.session();
  ASSERT_TRUE(tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, 7));
  EXPECT_EQ(rev_or_empty(a.local, "refs/pr/7"), a.pr7);

  // Without "origin", the first remote of the list.
  b.local.git({"remote", "add", "fork", b.server.str()});
  b.local.git({"remote", "add", "upstream", a.server.str()});
  auto t = b.session();
  ASSERT_TRUE(tessork::core::pull_requests::fetch_pull_request_ref(t.repo(), kPull, 7));
  EXPECT_EQ(rev_or_empty(b.local, "refs/pr/7"), b.pr7);
}

TEST(PullRequests, Refusals) {
  Hosted h;
  auto s = h.session();
  EXPECT_EQ(tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 7, "x")
                .error()
                .display(),
            "no remote configured in this repository");
  EXPECT_EQ(
      tessork::core::pull_requests::fetch_pull_request_ref(s.repo(), kPull, 7).error().display(),
      "no remote configured in this repository");

  // A branch named like an option would change what the checkout does.
  h.local.git({"remote", "add", "origin", h.server.str()});
  h.local.write("file.txt", "local change\n");
  for (std::string branch : {"-f", "--orphan=x"}) {
    auto r = tessork::core::pull_requests::checkout_pull_request(s.repo(), kPull, 7, branch);
    ASSERT_FALSE(r) << branch;
    EXPECT_EQ(r.error().display(), "invalid branch name: " + branch);
  }
  EXPECT_EQ(h.local.read("file.txt"), "local change\n");
  EXPECT_EQ(rev_or_empty(h.local, "refs/heads/-f"), "");
}

TEST(PullRequests, GraphDroppedOnlyOnSuccess) {
  Hosted h;
  h.local.git({"remote", "add", "origin", h.server.str()});
  auto s = h.session();
  tessork::test::CommandRepo c(h.local.str());
  // The details command fetches the pull request's ref under this rule; the checkout is a row.
  ASSERT_TRUE(s.build_graph());
  EXPECT_FALSE(fetch_under_rule(s, 404));
  EXPECT_TRUE(s.has_graph());
  ASSERT_TRUE(fetch_under_rule(s, 7));
  EXPECT_FALSE(s.has_graph());
  ASSERT_TRUE(c.build_graph());
  EXPECT_FALSE(c.call("checkout_pull_request", R"("prNumber":404,"branchName":"review-404")").ok);
  EXPECT_TRUE(c.has_graph());
  ASSERT_TRUE(c.call("checkout_pull_request", R"("prNumber":7,"branchName":"review-7")").ok);
  EXPECT_FALSE(c.has_graph());
}
