/*
 * Runs branch, tag, checkout, reset and fast-forward operations against temporary git repositories
 * and compares the outcome with what git itself reports. A typical test builds history with git
 * commands, opens a session on the repository, calls the operation directly, then reads refs,
 * reflogs, index or files back through git or the disk, so a wrong belief held by the session
 * cannot hide a wrong result. Refusals matter as much as successes: many are followed by a check
 * that HEAD, refs or files stayed put, and several pin the exact error text. A few tests go
 * through the named commands with JSON arguments instead, to cover argument parsing and the
 * session's cached commit graph.
 */
#include "core/ref_updates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/ref_lists.hpp"
#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace ref_lists = tessork::core::ref_lists;
namespace fs = std::filesystem;

using tessork::test::rev_or_empty;
using tessork::test::trimmed;

using tessork::test::open;

namespace {

// Gives the full ref name HEAD points at, such as "refs/heads/main". On a detached HEAD git prints
// nothing, so the result is empty, and tests compare with "" to show that no branch is checked
// out.
std::string head_ref(const TempRepo& repo) {
  return trimmed(repo.git({"symbolic-ref", "-q", "HEAD"}, true).out);
}

}  // namespace

// --- branches -----------------------------------------------------------------------------

TEST(RefsOpsBranch, CreateAtHeadOrTarget) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  // Two commits are needed so that HEAD and the explicit target differ; with one, a create that
  // ignored its target would still pass.
  const std::string second = repo.commit("two");
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::ref_updates::create_branch(s.repo(), "at-head", std::nullopt));
  ASSERT_TRUE(tessork::core::ref_updates::create_branch(s.repo(), "at-first", first));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/at-head"), second);
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/at-first"), first);
  // Creating a branch must not switch to it.
  EXPECT_EQ(head_ref(repo), "refs/heads/main");
}

TEST(RefsOpsBranch, CreateFailures) {
  TempRepo empty;
  // Without a target the new branch starts at HEAD, and in a repository with no commits HEAD
  // resolves to nothing, so there is no commit to point the branch at.
  EXPECT_FALSE(tessork::core::ref_updates::create_branch(open(empty).repo(), "x", std::nullopt))
      << "no HEAD commit";

  TempRepo repo;
  const std::string id = repo.commit("one");
  auto s = open(repo);
  // The first two rows have a usable name and a bad target; the last two leave the target at HEAD,
  // so there the name is the cause of the failure.
  struct Case {
    const char* name;
    std::optional<std::string> target;
  } cases[] = {
      {"abbrev", id.substr(0, 7)},  // names no object: ids are not expanded
      {"nonhex", std::string("main")},
      {"main", std::nullopt},  // exists
      {"bad..name", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(tessork::core::ref_updates::create_branch(s.repo(), c.name, c.target)) << c.name;
  // Looks for the loose ref file itself, so even a ref holding something git cannot resolve would
  // be noticed.
  EXPECT_FALSE(fs::exists(repo.path() / ".git/refs/heads/abbrev"));

  // A name that would read as an option wherever it later reaches git is refused.
  EXPECT_FALSE(tessork::core::ref_updates::create_branch(s.repo(), "-f", std::nullopt));
  EXPECT_EQ(head_ref(repo), "refs/heads/main");
  // The full listing shows that none of the refused names left a branch behind.
  EXPECT_EQ(repo.git({"branch", "--format=%(refname)"}).out, "refs/heads/main\n");
}

TEST(RefsOpsBranch, DeleteRefusesTheCurrentBranch) {
  TempRepo repo;
  repo.commit("one");
  repo.git({"checkout", "-q", "-b", "unmerged"});
  // Puts a commit on this branch that main lacks, which is why the delete further down has to pass
  // true to force it.
  repo.commit("only here");
  repo.git({"checkout", "-q", "main"});
  auto s = open(repo);
  // The short name and the full ref name must both be recognised as the branch HEAD is on.
  for (const char* name : {"main", "refs/heads/main"}) {
    auto r = tessork::core::ref_updates::delete_branch(s.repo(), name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().display(), "cannot delete the current branch");
  }
  ASSERT_TRUE(tessork::core::ref_updates::delete_branch(s.repo(), "refs/heads/unmerged", true));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/unmerged"), "");
  // With the force argument left out, a name that matches no branch gives a not-found error rather
  // than counting as already deleted.
  auto missing = tessork::core::ref_updates::delete_branch(s.repo(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "cannot locate local branch 'nope'; class=Reference (4); code=NotFound (-3)");
}

// git's `branch -d` refuses a branch whose commits would be lost with it; only the forced
// delete the user confirms removes it. A branch whose commits another reference holds goes.
TEST(RefsOpsBranch, DeletingABranchWithCommitsOnNoOtherReferenceIsRefusedUnlessForced) {
  TempRepo repo;
  repo.commit("one");
  // This branch gets two commits that nothing else reaches, which is the count the refusal message
  // must report.
  repo.git({"checkout", "-q", "-b", "lonely"});
  repo.commit("only here");
  const std::string tip = repo.commit("and here");
  repo.git({"checkout", "-q", "-b", "merged", "main"});
  repo.commit("merged later");
  repo.git({"checkout", "-q", "-b", "tagged", "main"});
  repo.commit("tagged");
  // The tag is the one other reference to this commit, so the unforced delete of "tagged" passes
  // only if tags count as holders, not just branches.
  repo.git({"tag", "kept"});
  repo.git({"checkout", "-q", "main"});
  // After this merge main reaches the commit on "merged", so deleting that branch loses nothing.
  repo.git({"merge", "-q", "--no-edit", "merged"});
  auto s = open(repo);
  auto refused = tessork::core::ref_updates::delete_branch(s.repo(), "lonely", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "error: The branch 'lonely' is not fully merged.\n"
            "If you are sure you want to delete it, run 'git branch -D lonely'.\n"
            "'lonely' has 2 commits that are on no other branch.");
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/lonely"), tip);
  // git drops a branch's reflog together with the branch, so a refusal that came too late could
  // keep the ref and still lose its history. The reflog must survive as well.
  EXPECT_NE(repo.git({"reflog", "show", "lonely"}).out, "");
  for (const char* merged : {"merged", "tagged"})
    EXPECT_TRUE(tessork::core::ref_updates::delete_branch(s.repo(), merged, false)) << merged;
  // The two branches whose commits are held elsewhere are gone; the refused one is still listed
  // beside main.
  EXPECT_EQ(repo.git({"branch", "--format=%(refname:short)"}).out, "lonely\nmain\n");
  ASSERT_TRUE(tessork::core::ref_updates::delete_branch(s.repo(), "lonely", true));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/lonely"), "");

  // Through the command: "force" absent is the careful delete.
  repo.git({"branch", "again", tip});
  tessork::test::TestApp app;
  const std::string path = "\"path\":" + tessork::test::js(repo.str());
  auto answer = app.call("delete_branch", "{" + path + ",\"name\":\"again\"}");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("error: The branch 'again' is not fully merged."))
      << answer.text;
  EXPECT_TRUE(app.call("delete_branch", "{" + path + ",\"name\":\"again\",\"force\":true}").ok);
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/again"), "");
}

TEST(RefsOpsBranch, Rename) {
  TempRepo repo;
  const std::string id = repo.commit("one");
  repo.git({"branch", "other"});
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::ref_updates::rename_branch(s.repo(), "refs/heads/main", "trunk"))
      << "the current branch may be renamed";
  // HEAD names its branch by ref name, so renaming the current branch has to rewrite HEAD too.
  // Otherwise HEAD would still point at refs/heads/main, which no longer exists.
  EXPECT_EQ(head_ref(repo), "refs/heads/trunk");
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/trunk"), id);
  EXPECT_FALSE(tessork::core::ref_updates::rename_branch(s.repo(), "trunk", "other"))
      << "no overwriting";
  auto dash = tessork::core::ref_updates::rename_branch(s.repo(), "trunk", "--force");
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().display(), "'--force' is not a valid branch name");
  // Neither the clash with "other" nor the option-like name may have moved or removed the branch.
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/trunk"), id);
  // "HEAD" is refused as creating it is: refs/heads/HEAD would shadow HEAD for git.
  for (const char* name : {"HEAD", "refs/heads/HEAD"}) {
    auto head = tessork::core::ref_updates::rename_branch(s.repo(), "trunk", name);
    ASSERT_FALSE(head) << name;
    // Both spellings give the same message with the bare name, so the refs/heads/ prefix is taken
    // off before the name is judged.
    EXPECT_EQ(head.error().display(), "'HEAD' is not a valid branch name");
  }
  EXPECT_FALSE(tessork::core::ref_updates::create_branch(s.repo(), "HEAD", std::nullopt));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/refs/heads/HEAD"));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/trunk"), id);
  // A long name comes back shortened.
  auto long_name =
      tessork::core::ref_updates::rename_branch(s.repo(), "trunk", "-" + std::string(100000, 'x'));
  ASSERT_FALSE(long_name);
  // The rejected name is 100001 characters long. A bound is checked instead of exact text, so the
  // wording and the cut-off point may change as long as the message stays short.
  EXPECT_LT(long_name.error().display().size(), 400u);
}

// The reflogs read as git's after "git branch -m": the branch's own newest entry, and HEAD's
// when the current branch is renamed, say what happened.
TEST(RefsOpsBranch, RenameWritesGitsReflogMessage) {
  TempRepo repo;
  repo.commit("one");
  repo.git({"branch", "side"});
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::ref_updates::rename_branch(s.repo(), "side", "side2"));
  ASSERT_TRUE(tessork::core::ref_updates::rename_branch(s.repo(), "main", "trunk"));
  // Returns just the subject of the newest reflog entry; -1 leaves out older ones such as the
  // entry from creating the branch.
  auto newest = [&](const std::string& ref) {
    return trimmed(repo.git({"reflog", "show", "-1", "--format=%gs", ref}).out);
  };
  EXPECT_EQ(newest("refs/heads/side2"), "Branch: renamed refs/heads/side to refs/heads/side2");
  EXPECT_EQ(newest("refs/heads/trunk"), "Branch: renamed refs/heads/main to refs/heads/trunk");
  // HEAD keeps its own reflog. Of the two renames, the second touched the checked-out branch, so
  // its message is the one expected here.
  EXPECT_EQ(newest("HEAD"), "Branch: renamed refs/heads/main to refs/heads/trunk");
}

TEST(RefsOpsBranch, CheckoutKeepsChangesThatDoNotCollide) {
  TempRepo repo;
  repo.write("shared.txt", "shared\n");
  repo.commit("one", "f.txt", "main\n");
  repo.git({"checkout", "-q", "-b", "feature"});
  // f.txt now differs between the two branches while shared.txt does not, which decides below
  // which local edit blocks a switch.
  repo.commit("two", "f.txt", "feature\n");
  repo.git({"checkout", "-q", "main"});

  // Edited before the switch: since moving to feature does not need to touch shared.txt, the
  // checkout can go ahead and keep the edit.
  repo.write("shared.txt", "my change\n");
  auto s = open(repo);
  auto ok = tessork::core::ref_updates::checkout_branch(s.repo(), "refs/heads/feature");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(head_ref(repo), "refs/heads/feature");
  EXPECT_EQ(repo.read("f.txt"), "feature\n");
  EXPECT_EQ(repo.read("shared.txt"), "my change\n");

  // Going back to main would have to replace f.txt, so this edit would be lost. The checkout must
  // refuse as a whole, leaving both HEAD and the file alone.
  repo.write("f.txt", "colliding change\n");
  EXPECT_FALSE(tessork::core::ref_updates::checkout_branch(s.repo(), "main"));
  EXPECT_EQ(head_ref(repo), "refs/heads/feature");
  EXPECT_EQ(repo.read("f.txt"), "colliding change\n");
}

TEST(RefsOpsBranch, CheckoutRemoteBranch) {
  TempRepo origin;
  origin.commit("one");
  // The slash in the branch name matters: "origin/feature/x" has to split into remote "origin" and
  // branch "feature/x", not at the last slash.
  origin.git({"checkout", "-q", "-b", "feature/x"});
  const std::string tip = origin.commit("feature", "x.txt", "x\n");
  // Leaves the origin on main so that the clone starts there and has feature/x only as a
  // remote-tracking branch.
  origin.git({"checkout", "-q", "main"});
  tessork::test::TempDir dir;
  tessork::test::git(dir.path(), {"clone", "-q", origin.str(), "clone"});
  const fs::path clone = dir.path() / "clone";

  auto s = RepoSession::open(clone.string());
  ASSERT_TRUE(s);
  auto ok = tessork::core::ref_updates::checkout_remote_branch(s->repo(), "origin/feature/x");
  ASSERT_TRUE(ok) << ok.error().display();
  auto git = [&](std::vector<std::string> a) { return trimmed(tessork::test::git(clone, a).out); };
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/feature/x");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), tip);
  // The new local branch must also be set up to track its source, which git stores as these two
  // settings: the remote's name and the ref on that remote.
  EXPECT_EQ(git({"config", "branch.feature/x.remote"}), "origin");
  EXPECT_EQ(git({"config", "branch.feature/x.merge"}), "refs/heads/feature/x");

  // An existing local branch is used as it is, not moved.
  tessork::test::git(clone, {"checkout", "-q", "main"});
  // git refuses to force-move the branch that is checked out, hence the switch to main just
  // before. Moving feature/x away from the remote tip lets the next check tell "used as it is"
  // from "reset to the remote".
  tessork::test::git(clone, {"branch", "-f", "feature/x", "main"});
  ASSERT_TRUE(tessork::core::ref_updates::checkout_remote_branch(s->repo(), "origin/feature/x"));
  EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "main"}));

  // A name with no remote in front is refused with its own message, while a well-formed name for a
  // branch the remote lacks fails as well.
  auto bad = tessork::core::ref_updates::checkout_remote_branch(s->repo(), "feature");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "not a remote branch: feature");
  EXPECT_FALSE(tessork::core::ref_updates::checkout_remote_branch(s->repo(), "origin/missing"));
}

// --- tags ---------------------------------------------------------------------------------

TEST(RefsOpsTag, AnnotatedAndLightweight) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  repo.commit("two");
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::ref_updates::create_tag(s.repo(), "v1", first,
                                                     std::string("\n\n  Release one \n\n")));
  // A message of nothing but whitespace counts as no message, so this makes a lightweight tag just
  // like passing none.
  ASSERT_TRUE(tessork::core::ref_updates::create_tag(s.repo(), "light", std::nullopt,
                                                     std::string(" \n\t")));
  ASSERT_TRUE(
      tessork::core::ref_updates::create_tag(s.repo(), "plain", std::nullopt, std::nullopt));
  // An annotated tag is an object of its own and has type "tag"; a lightweight one is a ref
  // straight to the commit, so asking for its type yields "commit".
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "v1"}).out), "tag");
  EXPECT_EQ(trimmed(repo.git({"tag", "-l", "--format=%(contents)", "v1"}).out), "Release one");
  // The name v1 resolves to the tag object, so it has to be peeled to reach the commit it was
  // placed on.
  EXPECT_EQ(rev_or_empty(repo, "v1^{commit}"), first);
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "light"}).out), "commit");
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "plain"}).out), "commit");
  EXPECT_FALSE(tessork::core::ref_updates::create_tag(s.repo(), "v1", std::nullopt, std::nullopt))
      << "no overwriting";
  EXPECT_FALSE(tessork::core::ref_updates::create_tag(s.repo(), "-d", std::nullopt, std::nullopt));
  // The refused overwrite and the option-like name "-d" neither added nor removed a tag.
  EXPECT_EQ(repo.git({"tag", "-l"}).out, "light\nplain\nv1\n");
}

// --- checkout of a commit, reset, fast-forward --------------------------------------------

TEST(RefsOpsCheckout, CommitDetachesHead) {
  TempRepo repo;
  const std::string first = repo.commit("one", "f.txt", "1\n");
  repo.commit("two", "f.txt", "2\n");
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::ref_updates::checkout_commit(s.repo(), first));
  EXPECT_EQ(head_ref(repo), "");
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(repo.read("f.txt"), "1\n");
  // A ten-digit prefix is refused even though git would expand it: a full commit id is required.
  // Option-like text fails too.
  EXPECT_FALSE(tessork::core::ref_updates::checkout_commit(s.repo(), first.substr(0, 10)));
  EXPECT_FALSE(tessork::core::ref_updates::checkout_commit(s.repo(), "--orphan"));
}

TEST(RefsOpsReset, Modes) {
  // Soft moves the branch alone, mixed also the index, and hard the index and the working tree.
  // The flags state which of the two must follow.
  struct Case {
    const char* mode;
    bool index_moved, tree_moved;
  } cases[] = {{"soft", false, false}, {"mixed", true, false}, {"hard", true, true}};
  for (const auto& c : cases) {
    // A fresh repository per mode, because a successful reset moves the branch and would spoil the
    // starting point of the next.
    TempRepo repo;
    const std::string first = repo.commit("one", "f.txt", "1\n");
    repo.commit("two", "f.txt", "2\n");
    repo.write("untracked.txt", "u\n");
    auto s = open(repo);
    ASSERT_TRUE(tessork::core::ref_updates::reset_to_commit(s.repo(), first, c.mode)) << c.mode;
    EXPECT_EQ(repo.head(), first) << c.mode;
    EXPECT_EQ(head_ref(repo), "refs/heads/main") << c.mode;
    // Lists files whose index entry differs from HEAD. After soft the index still holds "2" while
    // HEAD holds "1", so f.txt is listed and the output is not empty; after mixed or hard they
    // agree and it is empty. Emptiness therefore equals index_moved.
    const std::string staged = repo.git({"diff", "--cached", "--name-only"}).out;
    EXPECT_EQ(staged.empty(), c.index_moved) << c.mode;
    EXPECT_EQ(repo.read("f.txt"), c.tree_moved ? "1\n" : "2\n") << c.mode;
    // Even a hard reset leaves files git does not track.
    EXPECT_TRUE(fs::exists(repo.path() / "untracked.txt")) << c.mode;
  }
}

TEST(RefsOpsReset, RefusesUnknownModeBeforeTheId) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  const std::string second = repo.commit("two");
  auto s = open(repo);
  // Modes are matched by exact case, so "HARD" is not taken for "hard".
  auto r = tessork::core::ref_updates::reset_to_commit(s.repo(), first, "HARD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unknown reset mode: HARD");
  // Both arguments are bad here, and the error names the mode, which shows that the mode is
  // checked first.
  EXPECT_EQ(tessork::core::ref_updates::reset_to_commit(s.repo(), "not-an-id", "--hard")
                .error()
                .display(),
            "unknown reset mode: --hard");
  EXPECT_EQ(repo.head(), second);
}

// The page sends the branch and commit it showed: a checkout or commit by another program
// between its view and the call must not reset a branch the user never looked at.
TEST(RefsOpsReset, AStaleHeadIsRefusedAndNothingMoves) {
  TempRepo repo;
  const std::string first = repo.commit("one", "f.txt", "1\n");
  const std::string second = repo.commit("two", "f.txt", "2\n");
  // "other" sits on the same commit as main, so comparing commit ids alone would miss a switch
  // between them; the branch name has to be compared too.
  repo.git({"branch", "other"});
  auto s = open(repo);
  using tessork::core::types::ShownHead;
  // One way HEAD can differ from what was shown: meanwhile changes the repository, shown is what
  // the caller still believes, and said is the full expected message. An empty said means that
  // only the opening words are checked.
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    ShownHead shown;
    std::string said;
  } cases[] = {
      {"another branch checked out at the same commit",
       [&] {
         repo.git({"checkout", "-q", "other"});
       },
       {std::string("main"), second},
       "HEAD moved since the reset was chosen (it is now other at " + second.substr(0, 8) +
           ", was main at " + second.substr(0, 8) + "); nothing was reset: look at it again"},
      {"a commit made on the branch",
       [&] { repo.commit("three", "g.txt", "3\n"); },
       {std::string("main"), second},
       ""},
      {"HEAD detached",
       [&] {
         repo.git({"checkout", "-q", "--detach"});
       },
       {std::string("main"), second},
       ""},
      {"a branch checked out where HEAD was detached", [] {}, {std::nullopt, second}, ""},
  };
  for (auto& c : cases) {
    // Undoes the previous case. The checkout has to come first, since the reset moves whatever is
    // checked out: after the first case it would otherwise act on "other", and after the detached
    // one on HEAD alone. The reset then drops the extra commit made by the second case.
    repo.git({"checkout", "-q", "-f", "main"});
    repo.git({"reset", "-q", "--hard", second});
    c.meanwhile();
    // Taken after the outside change, so the comparison below is with the repository as the other
    // program left it, not with the starting state.
    const std::string head = trimmed(repo.git({"rev-parse", "HEAD"}).out);
    const std::string where = head_ref(repo);
    const std::string refs = repo.git({"for-each-ref"}).out;
    // The modes run one after another without restoring anything between them, which works because
    // each refusal must leave the repository untouched.
    for (const char* mode : {"soft", "mixed", "hard"}) {
      // The session was opened before these changes, so refusing correctly depends on HEAD being
      // read at the time of the call.
      auto r = tessork::core::ref_updates::reset_to_commit(s.repo(), first, mode, c.shown);
      ASSERT_FALSE(r) << c.what << " " << mode;
      EXPECT_TRUE(r.error().display().starts_with("HEAD moved since the reset was chosen"))
          << r.error().display();
      if (!c.said.empty()) {
        EXPECT_EQ(r.error().display(), c.said);
      }
      EXPECT_EQ(trimmed(repo.git({"rev-parse", "HEAD"}).out), head) << c.what;
      EXPECT_EQ(head_ref(repo), where) << c.what;
      EXPECT_EQ(repo.git({"for-each-ref"}).out, refs) << c.what;
      // Empty status output means that neither the index nor the working tree was touched.
      EXPECT_EQ(repo.git({"status", "--porcelain"}).out, "") << c.what;
    }
  }
  // As shown, the reset goes ahead; a detached HEAD shown as such too.
  repo.git({"checkout", "-q", "-f", "main"});
  repo.git({"reset", "-q", "--hard", second});
  ASSERT_TRUE(tessork::core::ref_updates::reset_to_commit(s.repo(), first, "hard",
                                                          ShownHead{std::string("main"), second}));
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/main"), first);
  repo.git({"checkout", "-q", "--detach", second});
  ASSERT_TRUE(tessork::core::ref_updates::reset_to_commit(s.repo(), first, "hard",
                                                          ShownHead{std::nullopt, second}));
  EXPECT_EQ(repo.head(), first);
  // With HEAD detached the reset moves HEAD alone; "other" stays, although it was at the very
  // commit HEAD started from.
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/other"), second);
}

TEST(RefsOpsReset, TheShownHeadGoesThroughTheCommand) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  const std::string second = repo.commit("two");
  repo.git({"branch", "other"});
  tessork::test::TestApp app;
  const std::string path = "\"path\":" + tessork::test::js(repo.str());
  // The target id and the mode stay fixed; only the "head" object, what the caller claims to have
  // seen, varies.
  auto reset = [&](const std::string& head) {
    return app.call("reset_to_commit",
                    "{" + path + ",\"id\":\"" + first + "\",\"mode\":\"hard\"," + head + "}");
  };
  repo.git({"checkout", "-q", "other"});
  auto refused = reset("\"head\":{\"branch\":\"main\",\"commit\":\"" + second + "\"}");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("HEAD moved since the reset was chosen")) << refused.text;
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/other"), second);
  // Here the branch is stale and the commit malformed. The answer is about the id, so the shown
  // commit is validated before it is compared with HEAD.
  EXPECT_EQ(reset("\"head\":{\"branch\":\"main\",\"commit\":\"abc\"}").text,
            "invalid commit id: abc");
  EXPECT_TRUE(reset("\"head\":{\"branch\":\"other\",\"commit\":\"" + second + "\"}").ok);
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/other"), first);
  // The accepted reset moved "other", the branch checked out; main keeps its commit.
  EXPECT_EQ(rev_or_empty(repo, "refs/heads/main"), second);
}

TEST(RefsOpsFastForward, Cases) {
  TempRepo repo;
  const std::string base = repo.commit("one");
  repo.git({"branch", "behind"});
  repo.git({"branch", "side"});
  const std::string ahead = repo.commit("two");
  repo.git({"checkout", "-q", "side"});
  // The history now forks at base: main has one commit and side another, while behind still points
  // at base. Thus behind can be fast-forwarded to main and side cannot.
  const std::string beside = repo.commit("side work", "side.txt", "s\n");
  repo.git({"checkout", "-q", "main"});
  auto s = open(repo);
  // The byte length of the reflog text is enough here: it is compared for equality, and a new
  // entry would make it longer.
  auto reflog_size = [&](const std::string& ref) {
    return repo.git({"reflog", "show", "--format=%gs", ref}).out.size();
  };

  const auto before = reflog_size("refs/heads/behind");
  ASSERT_TRUE(tessork::core::ref_updates::fast_forward_branch(s.repo(), "behind", base))
      << "already there";
  // Moving a branch to where it already stands succeeds but must not add a reflog entry.
  EXPECT_EQ(reflog_size("refs/heads/behind"), before);

  auto co =
      tessork::core::ref_updates::fast_forward_branch(s.repo(), "refs/heads/main", std::nullopt);
  ASSERT_FALSE(co);
  // No upstream was set for main, yet the message is about the checkout, so that check comes
  // before looking for a target.
  EXPECT_EQ(co.error().display(),
            "branch 'main' is currently checked out; use pull or merge instead");

  auto sideways = tessork::core::ref_updates::fast_forward_branch(s.repo(), "refs/heads/side",
                                                                  std::string("main"));
  ASSERT_FALSE(sideways);
  EXPECT_EQ(sideways.error().display(),
            "cannot fast-forward branch 'refs/heads/side' to 'main': not a descendant");
  EXPECT_EQ(rev_or_empty(repo, "side"), beside);

  // With no target given the branch's upstream is used, and this branch has none.
  EXPECT_FALSE(tessork::core::ref_updates::fast_forward_branch(s.repo(), "behind", std::nullopt))
      << "no upstream";

  ASSERT_TRUE(
      tessork::core::ref_updates::fast_forward_branch(s.repo(), "behind", std::string("main")));
  EXPECT_EQ(rev_or_empty(repo, "behind"), ahead);
  const std::string message =
      trimmed(repo.git({"reflog", "show", "-n1", "--format=%gs", "refs/heads/behind"}).out);
  EXPECT_EQ(message, "branch: fast-forward to main");
  // The message written here must keep a form that the reflog listing code can reduce to its
  // action word, the part before the colon.
  EXPECT_EQ(ref_lists::reflog_action(message), "branch");
  EXPECT_EQ(repo.read("file.txt"), "two\n") << "working tree untouched";
}

TEST(RefsOpsFastForward, ToUpstream) {
  TempRepo repo;
  repo.commit("one");
  repo.git({"branch", "follower"});
  // The upstream is a local branch, so no remote is needed to test following it.
  repo.git({"branch", "--set-upstream-to=main", "follower"});
  const std::string ahead = repo.commit("two");
  repo.git({"checkout", "-q", "--detach"});
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::ref_updates::fast_forward_branch(s.repo(), "follower", std::nullopt));
  EXPECT_EQ(rev_or_empty(repo, "follower"), ahead);
  // The target was left out, so the name in the message comes from the upstream that was looked
  // up.
  EXPECT_EQ(trimmed(repo.git({"reflog", "show", "-n1", "--format=%gs", "follower"}).out),
            "branch: fast-forward to main");
}

// --- the session's cached graph -------------------------------------------------------------

TEST(RefsOpsSession, GraphDroppedOnlyOnSuccess) {
  TempRepo repo;
  const std::string first = repo.commit("one");
  repo.commit("two");
  tessork::test::CommandRepo s(repo.str());
  ASSERT_TRUE(s.build_graph());

  // Three calls that must fail: the branch exists, the mode has the wrong case, and the branch is
  // checked out.
  EXPECT_FALSE(s.call("create_branch", R"("name":"main")").ok);
  EXPECT_FALSE(s.call("reset_to_commit", R"("id":")" + first + R"(","mode":"Soft")").ok);
  EXPECT_FALSE(s.call("fast_forward_branch", R"("branchName":"main")").ok);
  EXPECT_TRUE(s.has_graph()) << "failures keep the graph";
  // These succeed, unlike the calls above, but do not move any ref, so the graph remains valid.
  ASSERT_TRUE(s.call("status").ok);
  ASSERT_TRUE(s.call("stage_all").ok);
  EXPECT_TRUE(s.has_graph()) << "working-tree operations keep the graph";

  // The order matters, as each step builds on the earlier ones. Checking out a commit detaches
  // HEAD from "c", without which deleting "c" would be refused as the current branch. The last
  // step resets to the commit HEAD is already on, so success alone drops the graph, even when
  // nothing moves.
  struct Step {
    const char* name;
    std::string args;
  } steps[] = {
      {"create_branch", R"("name":"b")"},
      {"rename_branch", R"("name":"b","newName":"c")"},
      {"checkout_branch", R"("name":"c")"},
      {"checkout_commit", R"("id":")" + first + R"(")"},
      {"delete_branch", R"("name":"c")"},
      {"create_tag", R"("name":"t")"},
      {"reset_to_commit", R"("id":")" + first + R"(","mode":"soft")"},
  };
  for (auto& step : steps) {
    // Rebuilt each time, because the previous step dropped it; without this the check below would
    // pass whatever the step did.
    ASSERT_TRUE(s.build_graph());
    auto ok = s.call(step.name, step.args);
    ASSERT_TRUE(ok.ok) << step.name << ": " << ok.text;
    EXPECT_FALSE(s.has_graph()) << step.name;
  }
}
