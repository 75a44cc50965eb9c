/*
 * Checks the read side of references: listing them with upstream counts, finding incoming commits,
 * reading reflogs, and the small functions that turn names and messages into a standard form. The
 * repository functions take the handle of an open session, and git sets up the state beforehand.
 * Lists are turned into plain strings or ids so that one comparison covers content and order.
 * TrackingRepos supplies the shared history for the listing and incoming tests, while the reflog
 * tests build smaller repositories of their own.
 */
#include "core/refs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "core/session.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace refs = tessork::core::refs;
namespace types = tessork::core::types;

namespace {

// Absent values print as "<null>", so they cannot be confused with an empty string, or with a
// count of 0 in the overload below.
std::string opt(const std::optional<std::string>& v) {
  return v.value_or("<null>");
}
std::string opt(const std::optional<std::uint32_t>& v) {
  return v ? std::to_string(*v) : "<null>";
}

const char* kind_name(types::RefKind k) {
  // There is no default branch, so a compiler that checks enum switches can point out a kind added
  // later. A value outside the list falls through to "?".
  switch (k) {
    case types::RefKind::LocalBranch:
      return "local";
    case types::RefKind::RemoteBranch:
      return "remote";
    case types::RefKind::Tag:
      return "tag";
  }
  return "?";
}

/// One listed reference as a line, so a whole list compares at once.
std::string describe(const types::RefInfo& r) {
  // "head" is added only when set. A branch one ahead and two behind reads like "refs/heads/dev
  // dev local 1234567 up=origin/main 1/2".
  return r.name + " " + r.short_name + " " + kind_name(r.kind) + " " + r.target_id.substr(0, 7) +
         (r.is_head ? " head" : "") + " up=" + opt(r.upstream) + " " + opt(r.ahead) + "/" +
         opt(r.behind);
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> describe(const std::vector<types::RefInfo>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(describe(r));
  return out;
}

std::vector<std::string> ids(const std::vector<types::CommitInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

/// An upstream with three commits on main, and a clone-like repository whose main is two
/// behind origin/main, dev one ahead and two behind, "ahead" one ahead only, "solo" without
/// upstream; tags lightweight, annotated and of a tree; origin/HEAD and a notes ref.
struct TrackingRepos {
  TempRepo up;
  TempRepo repo;
  std::string c1, c2, c3, d1, a1;

  TrackingRepos() {
    c1 = up.commit("one");
    c2 = up.commit("two");
    c3 = up.commit("three");
    repo.git({"remote", "add", "origin", up.str()});
    repo.git({"fetch", "-q", "origin"});
    // Creates refs/remotes/origin/HEAD, a symbolic ref that the listing has to leave out.
    repo.git({"remote", "set-head", "origin", "main"});
    repo.git({"checkout", "-q", "-b", "dev", c1});
    // Without a branch name, -u sets the upstream of the current branch, so this call must
    // directly follow the checkout it belongs to. The same holds for the two further uses below.
    repo.git({"branch", "-q", "-u", "origin/main"});
    d1 = repo.commit("dev work", "dev.txt");
    repo.git({"checkout", "-q", "-b", "ahead", "origin/main"});
    repo.git({"branch", "-q", "-u", "origin/main"});
    a1 = repo.commit("ahead work", "ahead.txt");
    // Starting from a commit id gives git no remote branch to track, so "solo" stays without an
    // upstream.
    repo.git({"branch", "-q", "solo", c2});
    // main is created last so that it ends up as the current branch, which the head mark and the
    // tests without a branch name depend on.
    repo.git({"checkout", "-q", "-b", "main", c1});
    repo.git({"branch", "-q", "-u", "origin/main"});
    repo.git({"tag", "light", c1});
    repo.git({"tag", "-a", "-m", "release notes", "release", c3});
    repo.git({"tag", "treetag", c1 + "^{tree}"});
    repo.git({"notes", "add", "-m", "a note", c1});
  }
};

}  // namespace

TEST(Refs, ListsBranchesRemoteBranchesAndTagsWithUpstreams) {
  TrackingRepos t;
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  auto list = tessork::core::refs::list_refs(s->repo());
  ASSERT_TRUE(list) << list.error().display();
  auto c = [](const std::string& id) { return id.substr(0, 7); };
  // Sorted by full name; origin/HEAD, the tree tag and the notes ref are left out; the
  // annotated tag names its commit, not the tag object.
  std::vector<std::string> expected = {
      "refs/heads/ahead ahead local " + c(t.a1) + " up=origin/main 1/0",
      "refs/heads/dev dev local " + c(t.d1) + " up=origin/main 1/2",
      "refs/heads/main main local " + c(t.c1) + " head up=origin/main 0/2",
      "refs/heads/solo solo local " + c(t.c2) + " up=<null> <null>/<null>",
      "refs/remotes/origin/main origin/main remote " + c(t.c3) + " up=<null> <null>/<null>",
      "refs/tags/light light tag " + c(t.c1) + " up=<null> <null>/<null>",
      "refs/tags/release release tag " + c(t.c3) + " up=<null> <null>/<null>",
  };
  // The counts follow from the fixture: dev adds d1 to c1 while origin/main adds c2 and c3, giving
  // 1/2; main sits at c1 and adds nothing, giving 0/2.
  EXPECT_EQ(describe(*list), expected);
}

TEST(Refs, DetachedHeadMarksNoReference) {
  TrackingRepos t;
  // HEAD is still at main's commit, so a head mark decided by comparing ids would show up here.
  t.repo.git({"checkout", "-q", "--detach", "main"});
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  auto list = tessork::core::refs::list_refs(s->repo());
  ASSERT_TRUE(list);
  for (const auto& r : *list) EXPECT_FALSE(r.is_head) << r.name;
  // Four local branches, one remote branch and two tags. The count also shows that the loop above
  // had something to check.
  EXPECT_EQ(list->size(), 7u);
}

TEST(Refs, UpstreamWithoutItsTrackingBranchGivesNulls) {
  TrackingRepos t;
  // Removes only the ref. The branches still have their upstream configured, but it no longer
  // leads to a commit, so no upstream and no counts are reported.
  t.repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  auto list = tessork::core::refs::list_refs(s->repo());
  ASSERT_TRUE(list);
  for (const auto& r : *list) {
    EXPECT_FALSE(r.upstream) << r.name;
    EXPECT_FALSE(r.ahead) << r.name;
  }
}

TEST(Refs, IncomingCommits) {
  TrackingRepos t;
  auto s = RepoSession::open(t.repo.str());
  ASSERT_TRUE(s);
  struct Case {
    std::optional<std::string> branch;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {t.c3, t.c2}},  // HEAD's branch main, two behind
      {"main", {t.c3, t.c2}},
      {"refs/heads/main", {t.c3, t.c2}},  // the prefix is dropped
      {"dev", {t.c3, t.c2}},              // diverged: only what the upstream adds
      {"ahead", {}},                      // ahead and not behind
      {"solo", {}},                       // no upstream
  };
  for (const auto& c : cases) {
    auto got = tessork::core::refs::incoming_commits(s->repo(), c.branch);
    ASSERT_TRUE(got) << opt(c.branch) << ": " << got.error().display();
    // Newest first: c3 comes before its parent c2.
    EXPECT_EQ(ids(*got), c.expected) << opt(c.branch);
  }
  auto full = tessork::core::refs::incoming_commits(s->repo(), std::nullopt);
  ASSERT_EQ(full->size(), 2u);
  EXPECT_EQ(full->front().summary, "three");
  EXPECT_EQ(full->front().parent_ids, std::vector<std::string>{t.c2});
  EXPECT_EQ(full->front().author_name, "Test User");

  // A branch that does not exist is an error naming it, unlike "solo", which exists without an
  // upstream and gives an empty list.
  auto missing = tessork::core::refs::incoming_commits(s->repo(), std::string("nope"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("nope"), std::string::npos) << missing.error().display();
}

TEST(Refs, IncomingCommitsWithoutABranchOfHead) {
  TrackingRepos t;
  // With HEAD detached there is no current branch whose upstream could be used. That counts as
  // nothing incoming, not as a failure.
  t.repo.git({"checkout", "-q", "--detach", "main"});
  auto detached = RepoSession::open(t.repo.str());
  ASSERT_TRUE(detached);
  auto got = tessork::core::refs::incoming_commits(detached->repo(), std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  // Here HEAD does name a branch, but the branch has no commit yet. The result is again an empty
  // success.
  TempRepo empty;
  auto s = RepoSession::open(empty.str());
  ASSERT_TRUE(s);
  auto none = tessork::core::refs::incoming_commits(s->repo(), std::nullopt);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
}

TEST(Refs, ReflogTargetNames) {
  // Surrounding whitespace is dropped and a blank name means HEAD. Only the exact word "HEAD"
  // stays as it is, so "head" is taken for a branch. Full names are kept, and other names get
  // refs/heads/ in front.
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, "HEAD"},
      {"", "HEAD"},
      {"   ", "HEAD"},
      {" HEAD ", "HEAD"},
      {"head", "refs/heads/head"},
      {"main", "refs/heads/main"},
      {" feature/x\t", "refs/heads/feature/x"},
      {"refs/remotes/origin/main", "refs/remotes/origin/main"},
  };
  for (const auto& c : cases) EXPECT_EQ(refs::reflog_target(c.in), c.out) << opt(c.in);
}

TEST(Refs, ReflogActionWords) {
  // The action is the leading word, compared without regard to case or leading spaces, so "
  // (initial)" after "commit" does not matter. Words that are not known actions give "other":
  // "cherry pick" fails because its first word is just "cherry".
  struct Case {
    std::string message, action;
  } cases[] = {
      {"commit: add file", "commit"},
      {"commit (initial): first", "commit"},
      {"commit (amend): fix", "commit"},
      {"commit (merge): Merge dev", "commit"},
      {"Commit in capitals", "commit"},
      {"checkout: moving from main to dev", "checkout"},
      {"  reset: moving to HEAD~1", "reset"},
      {"rebase (finish): returning", "rebase"},
      {"merge dev: Fast-forward", "merge"},
      {"cherry-pick: picked", "cherry-pick"},
      {"pull: Fast-forward", "pull"},
      {"branch: Created from HEAD", "branch"},
      {"clone: from /x", "clone"},
      {"stash: WIP", "stash"},
      {"fetch: fast-forward", "other"},
      {"", "other"},
      {"cherry pick", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(refs::reflog_action(c.message), c.action) << c.message;
}

TEST(Refs, ReflogOfHeadAndBranches) {
  TempRepo repo;
  const std::string a = repo.commit("first");
  const std::string b = repo.commit("second");
  repo.git({"checkout", "-q", "-b", "dev"});
  // Moves dev from b back to a, which adds an entry to the logs of both HEAD and dev. HEAD's log
  // then holds two commits, the checkout and this reset.
  repo.git({"reset", "-q", "--hard", a});
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  auto head = tessork::core::refs::reflog_for(s->repo(), std::nullopt, 10);
  ASSERT_TRUE(head) << head.error().display();
  ASSERT_EQ(head->size(), 4u);
  std::vector<std::string> actions;
  for (const auto& e : *head) actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"reset", "checkout", "commit", "commit"}));
  const auto& newest = head->front();
  EXPECT_EQ(newest.id, a);
  EXPECT_EQ(newest.old_id, b);
  EXPECT_EQ(newest.commit_summary, "first");
  EXPECT_EQ(newest.author_name, "Test User");
  EXPECT_EQ(newest.short_id, a.substr(0, 7));
  const auto& oldest = head->back();
  // The first commit has no predecessor. git writes a zero id in that place, and the entry reports
  // it as absent.
  EXPECT_FALSE(oldest.old_id);
  EXPECT_FALSE(oldest.old_short_id);
  EXPECT_EQ(oldest.message.substr(0, 16), "commit (initial)");

  auto limited = tessork::core::refs::reflog_for(s->repo(), std::string(" HEAD "), 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
  // A limit of zero means no entries, not an unlimited number.
  auto zero = tessork::core::refs::reflog_for(s->repo(), std::nullopt, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());

  auto main = tessork::core::refs::reflog_for(s->repo(), std::string("main"), 10);
  ASSERT_TRUE(main);
  // main's log has its two commits only. The checkout and the reset happened to HEAD and dev.
  EXPECT_EQ(main->size(), 2u);
  auto dev = tessork::core::refs::reflog_for(s->repo(), std::string("refs/heads/dev"), 10);
  ASSERT_TRUE(dev);
  // One entry for the creation of dev and one for the reset.
  ASSERT_EQ(dev->size(), 2u);
  EXPECT_EQ(dev->front().action, "reset");

  // A reference without a log reads as empty and leaves no log file behind.
  auto none = tessork::core::refs::reflog_for(s->repo(), std::string("refs/heads/none"), 10);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/logs/refs/heads/none"));
}

TEST(Refs, ReflogRefusesNamesThatAreNoReference) {
  TempRepo repo;
  repo.commit("first");
  tessork::test::TempDir outside;
  // Joined to .git/logs/refs, the four steps up pass logs, .git and the repository and end in the
  // directory that contains it. The first row would therefore point into "outside" when both
  // temporary directories share a parent.
  const std::string escape = "../../../../" + outside.path().filename().string() + "/evil";
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  struct Case {
    std::string in, name;
  } cases[] = {
      {"refs/" + escape, "refs/" + escape},
      {escape, "refs/heads/" + escape},
      {"a..b", "refs/heads/a..b"},
      {"refs/heads/x y", "refs/heads/x y"},
  };
  for (const auto& c : cases) {
    auto got = tessork::core::refs::reflog_for(s->repo(), c.in, 10);
    ASSERT_FALSE(got) << c.in;
    // The error shows the name after refs/heads/ was added, so the check runs on the full name
    // that would be looked up.
    EXPECT_EQ(got.error().display(), "invalid reference name: " + c.name);
  }
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "evil"));
}

TEST(Refs, ReflogEntriesOfMissingObjects) {
  TempRepo repo;
  repo.commit("first");
  const std::string gone_old = "1111111111111111111111111111111111111111";
  const std::string gone_new = "2222222222222222222222222222222222222222";
  // Writes a log line by hand for a branch that has no ref, with ids that no object has. The
  // stream is a temporary, so the file is closed and complete before the session reads it.
  std::ofstream(repo.path() / ".git/logs/refs/heads/ghost")
      << gone_old << " " << gone_new
      << " Someone <s@example.com> 1700000123 +0200\t  Reset: keep the spaces  \n";
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto log = tessork::core::refs::reflog_for(s->repo(), std::string("ghost"), 5);
  ASSERT_TRUE(log) << log.error().display();
  ASSERT_EQ(log->size(), 1u);
  const auto& e = log->front();
  EXPECT_EQ(e.id, gone_new);
  // With no object to shorten, the id is cut to 8 digits, while ids of existing commits come out
  // with 7 in ReflogOfHeadAndBranches.
  EXPECT_EQ(e.short_id, "22222222");
  EXPECT_EQ(e.old_short_id, "11111111");
  // The message keeps its spaces and loses only the line end. The action is still found, because
  // reflog_action skips the leading spaces itself.
  EXPECT_EQ(e.message, "  Reset: keep the spaces  ");
  EXPECT_EQ(e.action, "reset");
  EXPECT_FALSE(e.commit_summary);
  // The log line does name a person, so a null here shows that the author is taken from the commit
  // and not from the log. The time below does come from the log line.
  EXPECT_FALSE(e.author_name);
  EXPECT_EQ(e.time, 1700000123);
}

TEST(Refs, LocalBranchName) {
  // Only the refs/heads/ prefix is removed, so a remote branch comes back unchanged and cannot
  // pass for a local one.
  EXPECT_EQ(refs::local_branch_name("refs/heads/a/b"), "a/b");
  EXPECT_EQ(refs::local_branch_name("main"), "main");
  EXPECT_EQ(refs::local_branch_name("refs/remotes/origin/x"), "refs/remotes/origin/x");
}
