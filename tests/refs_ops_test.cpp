/*
 * Runs the session's branch, tag, checkout, reset and fast-forward operations against real
 * temporary repositories. A test builds its history with plain git, opens a session on it, calls
 * the operation, and then reads refs, files and reflogs back through git or the disk, so the
 * session's own view is not what confirms the result. Refused calls are checked for what they
 * leave behind as well as for failing. The last test covers the state that lives in the session
 * itself, the cached graph, which a successful ref operation drops and a failed one keeps.
 */
#include "core/refs_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fixture.hpp"
#include "core/refs.hpp"
#include "core/session.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace refs = tessork::core::refs;
namespace fs = std::filesystem;

using tessork::test::rev_or_empty;
using tessork::test::trimmed;

using tessork::test::open;

namespace {

// Gives an empty string when HEAD is detached, because symbolic-ref -q then prints nothing.
// CommitDetachesHead relies on that.
std::string head_ref(const TempRepo& repo) {
  return trimmed(repo.git({"symbolic-ref", "-q", "HEAD"}, true).out);
}

}  // namespace

// --- branches -----------------------------------------------------------------------------

TEST(RefsOpsBranch, CreateAtHeadOrTarget) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  const std::string second = repo.commit("two");
  auto s = open(repo);
  // Without a target the branch starts at HEAD's commit, here the second one, while an explicit
  // full id may name an older commit.
  ASSERT_TRUE(s.create_branch("at-head", std::nullopt));
  ASSERT_TRUE(s.create_branch("at-first", first));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/at-head"), second);
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/at-first"), first);
  // Creating a branch does not switch to it.
  EXPECT_EQ(head_ref(repo), "refs/heads/main");
}

TEST(RefsOpsBranch, CreateFailures) {
  // With no commit made, HEAD names a branch that does not exist yet, so there is nothing a new
  // branch could point at.
  TempRepo empty;
  EXPECT_FALSE(open(empty).create_branch("x", std::nullopt)) << "no HEAD commit";

  TempRepo repo;
  const std::string id = repo.commit("one");
  auto s = open(repo);
  // The first two rows fail on the target and the last two on the name, so each row has one reason
  // to be refused.
  struct Case {
    const char* name;
    std::optional<std::string> target;
  } cases[] = {
      {"abbrev", id.substr(0, 7)},   // names no object: ids are not expanded
      {"nonhex", std::string("main")},
      {"main", std::nullopt},        // exists
      {"bad..name", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_FALSE(s.create_branch(c.name, c.target)) << c.name;
  // Looks at the file rather than asking git, so a ref written with a bad id would be noticed too.
  EXPECT_FALSE(fs::exists(repo.path() / ".git/refs/heads/abbrev"));

  // A name that would read as an option wherever it later reaches git is refused.
  EXPECT_FALSE(s.create_branch("-f", std::nullopt));
  EXPECT_EQ(head_ref(repo), "refs/heads/main");
  // Comparing the whole list shows that none of the refused names above left a branch behind.
  EXPECT_EQ(repo.git({"branch", "--format=%(refname)"}).out, "refs/heads/main\n");
}

TEST(RefsOpsBranch, DeleteRefusesTheCurrentBranch) {
  TempRepo repo;
  repo.commit("one");
  repo.git({"checkout", "-q", "-b", "unmerged"});
  // This commit is reachable from no other branch, so git branch -d would refuse to delete it. The
  // session deletes it without that check, which makes the call as final as git branch -D.
  repo.commit("only here");
  repo.git({"checkout", "-q", "main"});
  auto s = open(repo);
  // The short and the full spelling must lead to the same refusal, otherwise one of them would get
  // past the check for the current branch.
  for (const char* name : {"main", "refs/heads/main"}) {
    auto r = s.delete_branch(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().display(), "cannot delete the current branch");
  }
  ASSERT_TRUE(s.delete_branch("refs/heads/unmerged"));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/unmerged"), "");
  auto missing = s.delete_branch("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "cannot locate local branch 'nope'; class=Reference (4); code=NotFound (-3)");
}

TEST(RefsOpsBranch, Rename) {
  TempRepo repo;
  const std::string id = repo.commit("one");
  repo.git({"branch", "other"});
  auto s = open(repo);
  // HEAD has to follow the rename. If it still said refs/heads/main it would name a branch that is
  // gone, and the repository would look as if it had no commits.
  ASSERT_TRUE(s.rename_branch("refs/heads/main", "trunk")) << "the current branch may be renamed";
  EXPECT_EQ(head_ref(repo), "refs/heads/trunk");
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/trunk"), id);
  // "trunk" and "other" sit at the same commit, so the refusal rests on the name being taken and
  // not on commits that could be lost.
  EXPECT_FALSE(s.rename_branch("trunk", "other")) << "no overwriting";
  auto dash = s.rename_branch("trunk", "--force");
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().display(), "'--force' is not a valid branch name");
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/trunk"), id);
  // "HEAD" is refused as creating it is: refs/heads/HEAD would shadow HEAD for git.
  for (const char* name : {"HEAD", "refs/heads/HEAD"}) {
    auto head = s.rename_branch("trunk", name);
    ASSERT_FALSE(head) << name;
    EXPECT_EQ(head.error().display(), "'HEAD' is not a valid branch name");
  }
  EXPECT_FALSE(s.create_branch("HEAD", std::nullopt));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/refs/heads/HEAD"));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/trunk"), id);
  // A long name comes back shortened.
  auto long_name = s.rename_branch("trunk", "-" + std::string(100000, 'x'));
  ASSERT_FALSE(long_name);
  // The rejected name has 100001 characters, so a message below 400 can only come from cutting it.
  EXPECT_LT(long_name.error().display().size(), 400u);
}

TEST(RefsOpsBranch, CheckoutKeepsChangesThatDoNotCollide) {
  TempRepo repo;
  repo.write("shared.txt", "shared\n");
  repo.commit("one", "f.txt", "main\n");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.commit("two", "f.txt", "feature\n");
  repo.git({"checkout", "-q", "main"});

  // The commit on feature writes f.txt and leaves shared.txt alone, so this edit can be carried
  // across the switch.
  repo.write("shared.txt", "my change\n");
  auto s = open(repo);
  auto ok = s.checkout_branch("refs/heads/feature");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(head_ref(repo), "refs/heads/feature");
  EXPECT_EQ(repo.read("f.txt"), "feature\n");
  EXPECT_EQ(repo.read("shared.txt"), "my change\n");

  // f.txt differs between the two branches, so switching would overwrite this edit. The refusal
  // must come before anything moves: HEAD stays on feature and the edited text stays on disk.
  repo.write("f.txt", "colliding change\n");
  EXPECT_FALSE(s.checkout_branch("main"));
  EXPECT_EQ(head_ref(repo), "refs/heads/feature");
  EXPECT_EQ(repo.read("f.txt"), "colliding change\n");
}

TEST(RefsOpsBranch, CheckoutRemoteBranch) {
  TempRepo origin;
  origin.commit("one");
  origin.git({"checkout", "-q", "-b", "feature/x"});
  const std::string tip = origin.commit("feature", "x.txt", "x\n");
  // The clone checks out whatever branch its origin has checked out. Going back to main leaves
  // feature/x in the clone as a remote branch only, with no local one yet.
  origin.git({"checkout", "-q", "main"});
  tessork::test::TempDir dir;
  tessork::test::git(dir.path(), {"clone", "-q", origin.str(), "clone"});
  const fs::path clone = dir.path() / "clone";

  auto s = RepoSession::open(clone.string());
  ASSERT_TRUE(s);
  // The remote's name ends at the first slash: "origin/feature/x" is branch "feature/x" of
  // "origin", even though the branch name has a slash of its own.
  auto ok = s->checkout_remote_branch("origin/feature/x");
  ASSERT_TRUE(ok) << ok.error().display();
  auto git = [&](std::vector<std::string> a) { return trimmed(tessork::test::git(clone, a).out); };
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/feature/x");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), tip);
  // These two settings make the new local branch track the remote one, so that a later pull or a
  // fast-forward without a target knows where to look.
  EXPECT_EQ(git({"config", "branch.feature/x.remote"}), "origin");
  EXPECT_EQ(git({"config", "branch.feature/x.merge"}), "refs/heads/feature/x");

  // An existing local branch is used as it is, not moved.
  tessork::test::git(clone, {"checkout", "-q", "main"});
  tessork::test::git(clone, {"branch", "-f", "feature/x", "main"});
  ASSERT_TRUE(s->checkout_remote_branch("origin/feature/x"));
  // HEAD now equals main and not the remote tip, which shows that the local branch was not moved
  // to match origin.
  EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "main"}));

  // "feature" has no remote part and is refused for its form. "origin/missing" has the right form
  // but names no existing branch.
  auto bad = s->checkout_remote_branch("feature");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "not a remote branch: feature");
  EXPECT_FALSE(s->checkout_remote_branch("origin/missing"));
}

// --- tags ---------------------------------------------------------------------------------

TEST(RefsOpsTag, AnnotatedAndLightweight) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  repo.commit("two");
  auto s = open(repo);
  ASSERT_TRUE(s.create_tag("v1", first, std::string("\n\n  Release one \n\n")));
  // A message of nothing but whitespace counts as no message, so this makes a lightweight tag just
  // as std::nullopt does.
  ASSERT_TRUE(s.create_tag("light", std::nullopt, std::string(" \n\t")));
  ASSERT_TRUE(s.create_tag("plain", std::nullopt, std::nullopt));
  // An annotated tag is an object of its own, so its type reads "tag". A lightweight tag names the
  // commit directly and reads "commit".
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "v1"}).out), "tag");
  EXPECT_EQ(trimmed(repo.git({"tag", "-l", "--format=%(contents)", "v1"}).out), "Release one");
  // "v1" alone would give the id of the tag object, so ^{commit} is needed to reach the commit it
  // was put on.
  EXPECT_EQ(rev_or_empty(repo, "v1^{commit}"), first);
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "light"}).out), "commit");
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "plain"}).out), "commit");
  EXPECT_FALSE(s.create_tag("v1", std::nullopt, std::nullopt)) << "no overwriting";
  EXPECT_FALSE(s.create_tag("-d", std::nullopt, std::nullopt));
  EXPECT_EQ(repo.git({"tag", "-l"}).out, "light\nplain\nv1\n");
}

// --- checkout of a commit, reset, fast-forward --------------------------------------------

TEST(RefsOpsCheckout, CommitDetachesHead) {
  TempRepo repo;
  const std::string first = repo.commit("one", "f.txt", "1\n");
  repo.commit("two", "f.txt", "2\n");
  auto s = open(repo);
  ASSERT_TRUE(s.checkout_commit(first));
  // An empty answer means that HEAD holds a commit id instead of a branch name.
  EXPECT_EQ(head_ref(repo), "");
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(repo.read("f.txt"), "1\n");
  // Only a full id is accepted. Ten digits that git itself would expand are refused, as is text
  // that looks like an option.
  EXPECT_FALSE(s.checkout_commit(first.substr(0, 10)));
  EXPECT_FALSE(s.checkout_commit("--orphan"));
}

TEST(RefsOpsReset, Modes) {
  // The flags say whether the index and the working tree follow the branch back to the first
  // commit. The branch itself moves in every mode.
  struct Case {
    const char* mode;
    bool index_moved, tree_moved;
  } cases[] = {{"soft", false, false}, {"mixed", true, false}, {"hard", true, true}};
  for (const auto& c : cases) {
    // A reset moves main, so each mode gets a fresh repository and starts from the second commit.
    TempRepo repo;
    const std::string first = repo.commit("one", "f.txt", "1\n");
    repo.commit("two", "f.txt", "2\n");
    repo.write("untracked.txt", "u\n");
    auto s = open(repo);
    ASSERT_TRUE(s.reset_to_commit(first, c.mode)) << c.mode;
    EXPECT_EQ(repo.head(), first) << c.mode;
    EXPECT_EQ(head_ref(repo), "refs/heads/main") << c.mode;
    // Compares the index with the new HEAD. After "soft" the index still holds "2" against HEAD's
    // "1", so f.txt is listed; after "mixed" and "hard" both agree and the output is empty.
    const std::string staged = repo.git({"diff", "--cached", "--name-only"}).out;
    EXPECT_EQ(staged.empty(), c.index_moved) << c.mode;
    EXPECT_EQ(repo.read("f.txt"), c.tree_moved ? "1\n" : "2\n") << c.mode;
    EXPECT_TRUE(fs::exists(repo.path() / "untracked.txt")) << c.mode;
  }
}

TEST(RefsOpsReset, RefusesUnknownModeBeforeTheId) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  const std::string second = repo.commit("two");
  auto s = open(repo);
  auto r = s.reset_to_commit(first, "HARD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unknown reset mode: HARD");
  // The mode and the id are both wrong here, and the error is about the mode, so the mode is
  // checked first.
  EXPECT_EQ(s.reset_to_commit("not-an-id", "--hard").error().display(),
            "unknown reset mode: --hard");
  EXPECT_EQ(repo.head(), second);
}

TEST(RefsOpsFastForward, Cases) {
  TempRepo repo;
  const std::string base = repo.commit("one");
  // Both branches start at base. "behind" stays there while main gains a commit, so it can be
  // fast-forwarded; "side" gets a commit of its own and diverges from main.
  repo.git({"branch", "behind"});
  repo.git({"branch", "side"});
  const std::string ahead = repo.commit("two");
  repo.git({"checkout", "-q", "side"});
  const std::string beside = repo.commit("side work", "side.txt", "s\n");
  repo.git({"checkout", "-q", "main"});
  auto s = open(repo);
  // Measures the length of the log's text, not its number of entries, which is enough to tell
  // whether anything was added.
  auto reflog_size = [&](const std::string& ref) {
    return repo.git({"reflog", "show", "--format=%gs", ref}).out.size();
  };

  const auto before = reflog_size("refs/heads/behind");
  ASSERT_TRUE(s.fast_forward_branch("behind", base)) << "already there";
  // Moving a branch to where it already is succeeds without adding a reflog entry.
  EXPECT_EQ(reflog_size("refs/heads/behind"), before);

  auto co = s.fast_forward_branch("refs/heads/main", std::nullopt);
  ASSERT_FALSE(co);
  EXPECT_EQ(co.error().display(),
            "branch 'main' is currently checked out; use pull or merge instead");

  auto sideways = s.fast_forward_branch("refs/heads/side", std::string("main"));
  ASSERT_FALSE(sideways);
  EXPECT_EQ(sideways.error().display(),
            "cannot fast-forward branch 'refs/heads/side' to 'main': not a descendant");
  EXPECT_EQ(rev_or_empty(repo, "side"), beside);

  EXPECT_FALSE(s.fast_forward_branch("behind", std::nullopt)) << "no upstream";

  // The target may be a branch name as well as an id, and the name as given goes into the reflog
  // message.
  ASSERT_TRUE(s.fast_forward_branch("behind", std::string("main")));
  EXPECT_EQ(rev_or_empty(repo, "behind"), ahead);
  const std::string message =
      trimmed(repo.git({"reflog", "show", "-n1", "--format=%gs", "refs/heads/behind"}).out);
  EXPECT_EQ(message, "branch: fast-forward to main");
  EXPECT_EQ(refs::reflog_action(message), "branch");
  EXPECT_EQ(repo.read("file.txt"), "two\n") << "working tree untouched";
}

TEST(RefsOpsFastForward, ToUpstream) {
  TempRepo repo;
  repo.commit("one");
  repo.git({"branch", "follower"});
  // The upstream is a local branch, so following an upstream needs no remote.
  repo.git({"branch", "--set-upstream-to=main", "follower"});
  const std::string ahead = repo.commit("two");
  repo.git({"checkout", "-q", "--detach"});
  auto s = open(repo);
  ASSERT_TRUE(s.fast_forward_branch("follower", std::nullopt));
  EXPECT_EQ(rev_or_empty(repo, "follower"), ahead);
  EXPECT_EQ(trimmed(repo.git({"reflog", "show", "-n1", "--format=%gs", "follower"}).out),
            "branch: fast-forward to main");
}

// --- the session's cached graph -------------------------------------------------------------

TEST(RefsOpsSession, GraphDroppedOnlyOnSuccess) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  repo.commit("two");
  auto s = open(repo);
  auto built = s.build_graph();
  ASSERT_TRUE(built) << built.error().display();

  // Three kinds of failure: a name that is taken, a mode in the wrong case, and a branch that is
  // checked out.
  EXPECT_FALSE(s.create_branch("main", std::nullopt));
  EXPECT_FALSE(s.reset_to_commit(first, "Soft"));
  EXPECT_FALSE(s.fast_forward_branch("main", std::nullopt));
  EXPECT_TRUE(s.has_graph()) << "failures keep the graph";
  ASSERT_TRUE(s.status());
  ASSERT_TRUE(s.stage_all());
  EXPECT_TRUE(s.has_graph()) << "working-tree operations keep the graph";

  // The order matters, as each step uses what earlier ones left: "b" is created, renamed to "c"
  // and checked out, then HEAD is detached so that "c" is no longer current and can be deleted.
  struct Step {
    const char* name;
    std::function<tessork::core::Result<void>()> run;
  } steps[] = {
      {"create_branch", [&] { return s.create_branch("b", std::nullopt); }},
      {"rename_branch", [&] { return s.rename_branch("b", "c"); }},
      {"checkout_branch", [&] { return s.checkout_branch("c"); }},
      {"checkout_commit", [&] { return s.checkout_commit(first); }},
      {"delete_branch", [&] { return s.delete_branch("c"); }},
      {"create_tag", [&] { return s.create_tag("t", std::nullopt, std::nullopt); }},
      {"reset_to_commit", [&] { return s.reset_to_commit(first, "soft"); }},
  };
  for (auto& step : steps) {
    // The step before dropped the graph, so it is built again. Without this has_graph() would be
    // false whatever the step did.
    ASSERT_TRUE(s.build_graph());
    auto ok = step.run();
    ASSERT_TRUE(ok) << step.name << ": " << ok.error().display();
    EXPECT_FALSE(s.has_graph()) << step.name;
  }
}
