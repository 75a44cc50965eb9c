#include "core/pull_requests.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "fixture.hpp"
#include "core/session.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

using tessork::test::rev_or_empty;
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

}  // namespace

TEST(PullRequests, CheckoutGitHubForm) {
  Hosted h;
  h.local.git({"remote", "add", "origin", h.server.str()});
  auto s = h.session();
  auto r = s.checkout_pull_request(7, "review-7");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(trimmed(h.local.git({"symbolic-ref", "--short", "HEAD"}).out), "review-7");
  EXPECT_EQ(rev_or_empty(h.local, "HEAD"), h.pr7);
  // The fetch's text, a line break, the checkout's text.
  EXPECT_NE(r->find("pull/7/head -> review-7"), std::string::npos) << *r;
  EXPECT_NE(r->find("\nSwitched to branch 'review-7'"), std::string::npos) << *r;

  EXPECT_FALSE(s.checkout_pull_request(99, "review-99"));
}

TEST(PullRequests, CheckoutNeverMovesAnExistingBranch) {
  Hosted h;
  h.local.git({"remote", "add", "origin", h.server.str()});
  // A request from a fork whose branch is called like one here: "main" is a fast-forward away
  // from request 7's head, so a plain fetch into it would move it.
  auto s = h.session();
  const std::string main_before = rev_or_empty(h.local, "main");
  ASSERT_TRUE(s.checkout_pull_request(7, "review-7"));
  h.local.git({"checkout", "-q", "main"});
  for (std::string branch : {"main", "review-7"}) {
    auto r = s.checkout_pull_request(7, branch);
    ASSERT_FALSE(r) << branch;
    EXPECT_EQ(r.error().display(), "a branch named '" + branch + "' already exists");
  }
  EXPECT_EQ(rev_or_empty(h.local, "main"), main_before);
  EXPECT_EQ(trimmed(h.local.git({"symbolic-ref", "--short", "HEAD"}).out), "main");
  // A name that is not a branch yet, even one a tag or remote-tracking branch shares, is new.
  h.local.git({"tag", "pr/7-pr"});
  ASSERT_TRUE(s.checkout_pull_request(7, "pr/7-pr"));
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

TEST(PullRequests, PublicGitLabHostUsesMergeRequestRefs) {
  Hosted h;
  h.local.git({"remote", "add", "origin", "https://gitlab.com/group/project.git"});
  std::optional<Redirect> redirect;
  redirect.emplace(h.server.str(), "https://gitlab.com/group/project.git");
  auto s = h.session();
  auto r = s.checkout_pull_request(12, "review-12");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(rev_or_empty(h.local, "review-12"), h.mr12);
  ASSERT_TRUE(s.fetch_pull_request_ref(12));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/12"), h.mr12);

  // A self-hosted GitLab server is not known to be one: the GitHub form is used.
  h.local.git({"remote", "set-url", "origin", "https://gitlab.example.com/group/project.git"});
  redirect.emplace(h.server.str(), "https://gitlab.example.com/group/project.git");
  ASSERT_TRUE(s.fetch_pull_request_ref(7));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/7"), h.pr7);
}

TEST(PullRequests, FetchRefMovesARewrittenHead) {
  Hosted h;
  h.local.git({"remote", "add", "origin", "file://" + h.server.str()});
  auto s = h.session();
  ASSERT_TRUE(s.fetch_pull_request_ref(7));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/7"), h.pr7);
  // Force-pushed request: its new head is not a descendant of the old one.
  h.seed.git({"checkout", "-q", "-b", "rewritten", "main"});
  const std::string rewritten = h.seed.commit("rewritten 7", "other.txt");
  h.seed.git({"push", "-q", "-f", h.server.str(), "rewritten:refs/pull/7/head"});
  ASSERT_TRUE(s.fetch_pull_request_ref(7));
  EXPECT_EQ(rev_or_empty(h.local, "refs/pr/7"), rewritten);

  auto missing = s.fetch_pull_request_ref(404);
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
  ASSERT_TRUE(s.fetch_pull_request_ref(7));
  EXPECT_EQ(rev_or_empty(a.local, "refs/pr/7"), a.pr7);

  // Without "origin", the first remote of the list.
  b.local.git({"remote", "add", "fork", b.server.str()});
  b.local.git({"remote", "add", "upstream", a.server.str()});
  auto t = b.session();
  ASSERT_TRUE(t.fetch_pull_request_ref(7));
  EXPECT_EQ(rev_or_empty(b.local, "refs/pr/7"), b.pr7);
}

TEST(PullRequests, Refusals) {
  Hosted h;
  auto s = h.session();
  EXPECT_EQ(s.checkout_pull_request(7, "x").error().display(),
            "no remote configured in this repository");
  EXPECT_EQ(s.fetch_pull_request_ref(7).error().display(),
            "no remote configured in this repository");

  // A branch named like an option would change what the checkout does.
  h.local.git({"remote", "add", "origin", h.server.str()});
  h.local.write("file.txt", "local change\n");
  for (std::string branch : {"-f", "--orphan=x"}) {
    auto r = s.checkout_pull_request(7, branch);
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
  ASSERT_TRUE(s.build_graph());
  EXPECT_FALSE(s.fetch_pull_request_ref(404));
  EXPECT_FALSE(s.checkout_pull_request(404, "review-404"));
  EXPECT_TRUE(s.has_graph());
  ASSERT_TRUE(s.fetch_pull_request_ref(7));
  EXPECT_FALSE(s.has_graph());
  ASSERT_TRUE(s.build_graph());
  ASSERT_TRUE(s.checkout_pull_request(7, "review-7"));
  EXPECT_FALSE(s.has_graph());
}
