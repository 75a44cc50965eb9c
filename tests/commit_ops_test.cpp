/*
 * Runs the operations that create, amend, merge, cherry-pick, revert and finish commits against
 * real temporary repositories. The tests build a history with the fixture's git helpers, open a
 * session on it, call an operation through the session and then ask git what the repository looks
 * like. Operations that stop on a conflict are followed through their cycle: the session's info
 * names what is in progress, and continue, abort or skip ends it. Refusals are compared by text or
 * by error kind. The last test goes through the command layer instead and checks which operations
 * drop the cached commit graph.
 */
#include "core/commit_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "core/session.hpp"
#include "core/working_tree.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

using tessork::test::open;

using tessork::test::rev;
using tessork::test::trimmed;

namespace {

// Porcelain output is empty only when neither the index nor a file differs from HEAD and nothing
// is untracked, so comparing it with "" is a check for a clean tree.
std::string status(const TempRepo& repo) {
  return repo.git({"status", "--porcelain"}).out;
}

/// main with one file and a side branch "other" that changes the same line.
struct Diverged {
  TempRepo repo;
  std::string base, ours, theirs;
  // The order matters: main is checked out again before `ours` is committed, so both commits have
  // `base` as their parent and replace its single line. A merge, cherry-pick or rebase that brings
  // the two together therefore conflicts. HEAD ends on main at `ours`, and "other" stays at
  // `theirs`.
  Diverged() {
    base = repo.commit("base", "f.txt", "base\n");
    repo.git({"checkout", "-q", "-b", "other"});
    theirs = repo.commit("theirs", "f.txt", "theirs\n");
    repo.git({"checkout", "-q", "main"});
    ours = repo.commit("ours", "f.txt", "ours\n");
  }
};

}  // namespace

TEST(CommitCreate, CommitAndAmendReturnTheNewHead) {
  TempRepo repo;
  repo.commit("first");
  auto s = open(repo);
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  // The message goes to git unchanged, a leading dash and several lines included.
  const std::string message = "-n looks like an option\n\nbody line\n";
  // The third argument chooses between a new commit (false) and an amend (true).
  auto id = tessork::core::commit_ops::create_commit(s.repo(), message, false);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, repo.head());
  // git log ends its output with a newline of its own, so a message that already ends in one reads
  // back with two.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}).out, message + "\n");

  // Noted before the amend, which must keep this parent. If it stacked a commit on top instead of
  // replacing HEAD, HEAD~1 would be `*id` afterwards.
  const std::string parent = rev(repo, "HEAD~1");
  auto amended = tessork::core::commit_ops::create_commit(s.repo(), "amended", true);
  ASSERT_TRUE(amended) << amended.error().display();
  EXPECT_NE(*amended, *id);
  EXPECT_EQ(*amended, repo.head());
  EXPECT_EQ(rev(repo, "HEAD~1"), parent);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "amended");
}

// An amend moves HEAD only from the commit it amended: another process's `git commit` that
// lands between the page's look at HEAD and the amend is never the commit rewritten.
TEST(CommitAmend, RewritesOnlyTheCommitShownWhileAnotherProcessCommits) {
  TempRepo repo;
  repo.commit("first");
  repo.commit("second");
  auto s = open(repo);
  // These two are the only variables both threads touch, hence atomic. The counters further down
  // belong to the test's own thread.
  std::atomic<bool> stop{false};
  std::atomic<int> outside_commits{0};
  // Another process commits now and then, as a terminal or an IDE does: often enough to land
  // inside amends, with gaps that let amends through.
  std::thread outside([&] {
    // The second argument lets the git command fail: this commit can collide with an amend over
    // the repository's locks, and then it is just not counted.
    for (int i = 0; !stop; ++i) {
      if (repo.git({"commit", "-q", "--allow-empty", "-m", "outside " + std::to_string(i)}, true)
              .exit_code == 0)
        ++outside_commits;
      // The pause grows from 0 to 420 ms in steps of 60 and starts again: i = 0 and i = 8 do not
      // wait, i = 7 waits 420 ms. The short ones provoke collisions, the long ones leave room for
      // amends to succeed.
      std::this_thread::sleep_for(std::chrono::milliseconds(60 * (i % 8)));
    }
  });
  int amended = 0, refused = 0, moved = 0;
  std::string other_refusal;
  std::vector<std::string> wrong;
  for (int trial = 0; trial < 60; ++trial) {
    // Something to amend with: an amend that changes nothing is refused, by git as here.
    const std::string mine = "mine" + std::to_string(trial) + ".txt";
    repo.write(mine, "mine\n");
    // The outside commit may hold the index at this moment. Such a trial is dropped and counts
    // neither as amended nor as refused.
    if (repo.git({"add", mine}, true).exit_code != 0) continue;
    // Read once and used for both the parents and the amend. The race under test begins here: an
    // outside commit may land at any point between this line and the moment the amend moves HEAD.
    const std::string shown = tessork::test::rev_or_empty(repo, "HEAD");
    // `^@` stands for all parents of a commit, one per line, so comparing the whole output covers
    // a root commit (no output) as well as a merge.
    const std::string parents_shown = repo.git({"rev-parse", shown + "^@"}, true).out;
    auto made = tessork::core::commit_ops::create_commit(s.repo(), "amend " + std::to_string(trial),
                                                         true, shown);
    // Being refused is a legitimate outcome of the race. Refusals are sorted by their text only
    // for the printed summary; the first one that is not about a moved branch is kept so that an
    // unexpected reason can be seen.
    if (!made) {
      ++refused;
      if (made.error().display().starts_with("the branch moved since"))
        ++moved;
      else if (other_refusal.empty())
        other_refusal = made.error().display();
      continue;
    }
    ++amended;
    // The amend of the shown commit has the shown commit's parents; an amend of a commit made
    // in between has the shown commit itself as its parent.
    if (repo.git({"rev-parse", *made + "^@"}, true).out != parents_shown) wrong.push_back(*made);
  }
  // Must come before the join, or the thread would loop on and the join never return. The loop
  // above records its findings instead of asserting, because leaving the test while the thread is
  // still joinable would terminate the program.
  stop = true;
  outside.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << amended
                             << " amends rewrote a commit that was not shown";
  // Without a minimum the test could pass on nothing: if each amend were refused, `wrong` would be
  // empty too.
  EXPECT_GE(amended, 3) << refused << " refused, " << outside_commits << " outside commits";
  std::cout << "[ amends ] " << amended << " amended, " << refused << " refused (" << moved
            << " as moved; first other: " << other_refusal << "), " << wrong.size()
            << " rewrote another commit; " << outside_commits << " outside commits\n";
}

TEST(CommitAmend, RefusesWhenTheBranchMovedAndKeepsWhatGitsAmendKeeps) {
  TempRepo repo;
  repo.commit("first");
  // An author, date and time zone that differ from the fixture's identity, so the check after the
  // amend can tell kept authorship from authorship made anew.
  repo.git({"-c", "user.name=Ann Author", "-c", "user.email=ann@example.com", "commit", "-q",
            "--allow-empty", "--date=@1500000000 +0230", "-m", "by ann"});
  const std::string shown = repo.head();
  auto s = open(repo);
  // Moves the branch after the session was opened and after `shown` was read. HEAD is now the
  // child of the commit the caller believes it is amending.
  const std::string outside = repo.commit("outside");
  auto moved = tessork::core::commit_ops::create_commit(s.repo(), "never", true, shown);
  ASSERT_FALSE(moved);
  // The message cuts both ids to their first eight characters and names the new HEAD first, then
  // the commit that was shown.
  EXPECT_EQ(moved.error().display(),
            "the branch moved since the commit to amend was shown (HEAD is now " +
                outside.substr(0, 8) + ", was " + shown.substr(0, 8) +
                "); nothing was amended: look at it again");
  EXPECT_EQ(repo.head(), outside);

  // The hooks git's amend runs: the message hook edits the message, the index hook's addition
  // is in the tree, the post-commit hook sees the new HEAD.
  repo.git({"reset", "-q", "--hard", shown});
  // The folder is created if it is missing, since a repository need not come with one.
  const fs::path hooks = repo.path() / ".git" / "hooks";
  fs::create_directories(hooks);
  auto hook = [&](const std::string& name, const std::string& body) {
    repo.write(".git/hooks/" + name, "#!/bin/sh\n" + body);
    // git passes over a hook file that is not executable, so without this the hooks would silently
    // not run.
    fs::permissions(hooks / name, fs::perms::owner_all);
  };
  // Stages a file while the commit is being made. It ends up in the commit only if the tree is
  // written from the index as it stands after this hook.
  hook("pre-commit", "echo added > hooked.txt && git add hooked.txt\n");
  hook("commit-msg", "printf 'Signed: yes\\n' >> \"$1\"\n");
  // The relative path works because git runs this hook from the top of the working tree.
  hook("post-commit", "git rev-parse HEAD > .git/post-commit-saw\n");
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
  // The blank lines around the message, the doubled one inside it and the trailing spaces are
  // there for git's message cleanup to remove.
  auto made = tessork::core::commit_ops::create_commit(s.repo(), "\n\nnew message  \n\n\nbody\n\n",
                                                       true, shown);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, repo.head());
  // An amend replaces the committer but keeps the author's name, e-mail, time and zone.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae> %ad", "--date=raw"}).out,
            "Ann Author <ann@example.com> 1500000000 +0230\n");
  // "Signed: yes" directly follows "body", so the cleanup ran before the hook appended its line;
  // on the raw text, which ends in an empty line, a gap would remain between them. The last
  // newline is the one git log adds.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}).out, "new message\n\nbody\nSigned: yes\n\n");
  // The amended commit takes the place of the shown one, so both have the same parent.
  EXPECT_EQ(rev(repo, "HEAD~1"), rev(repo, shown + "~1"));
  EXPECT_EQ(trimmed(repo.git({"show", "HEAD:staged.txt"}).out), "staged");
  EXPECT_EQ(trimmed(repo.git({"show", "HEAD:hooked.txt"}).out), "added");
  // The hook recorded HEAD while it ran. Seeing the new id proves that the branch had already
  // moved by then.
  EXPECT_EQ(trimmed(repo.read(".git/post-commit-saw")), *made);
  // Asks for the log of main rather than that of HEAD, since the branch's own reflog needs the
  // entry as well.
  EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs", "main"}).out),
            "commit (amend): new message");

  // A failing pre-commit hook stops the amend with nothing moved.
  hook("pre-commit", "echo 'not today' >&2; exit 1\n");
  // Passes the current HEAD as the shown commit, so the check for a moved branch lets it through
  // and only the hook can refuse.
  auto refused = tessork::core::commit_ops::create_commit(s.repo(), "x", true, *made);
  ASSERT_FALSE(refused);
  // What the hook wrote to its error stream becomes the error's text, without the final newline.
  EXPECT_EQ(refused.error().display(), "not today");
  EXPECT_EQ(repo.head(), *made);
}

// The post-rewrite hook an amend runs, found where git finds it, with what git gives it: the
// same hook run by git's own amend and by this one records the same kind of lines.
TEST(CommitCreate, AnAmendRunsThePostRewriteHookAsGitDoes) {
  struct Case {
    const char* where;
    std::string hooks_path;  ///< core.hooksPath; empty for the git folder's hooks
  };
  for (const Case& c :
       {Case{"the git folder's hooks", ""}, Case{"core.hooksPath, relative", "my hooks"}}) {
    // Adds the name of the case to each failure message printed inside this round of the loop.
    SCOPED_TRACE(c.where);
    TempRepo repo;
    repo.commit("first");
    const std::string shown = repo.commit("second", "f.txt", "f\n");
    // A relative core.hooksPath is taken from the top of the working tree, where the hook runs.
    // The name "my hooks" holds a space, so a path that is split into words on the way would not
    // be found.
    const std::string dir = c.hooks_path.empty() ? ".git/hooks" : c.hooks_path;
    if (!c.hooks_path.empty()) repo.git({"config", "core.hooksPath", c.hooks_path});
    // git hands this hook the name of the command as its first argument and, on standard input, a
    // line "old-id new-id" for each rewritten commit. The script appends both to a file in the git
    // folder, so several runs leave their records one after the other.
    repo.write(dir + "/post-rewrite",
               "#!/bin/sh\n{ echo \"$1\"; cat; } >> \"$(git rev-parse --git-dir)/rewrites\"\n");
    fs::permissions(repo.path() / dir / "post-rewrite", fs::perms::owner_all);
    auto s = open(repo);
    auto made = tessork::core::commit_ops::create_commit(s.repo(), "amended", true, shown);
    ASSERT_TRUE(made) << made.error().display();
    // git's own amend runs the same hook on top of the first result and gives the reference to
    // compare with.
    repo.git({"commit", "-q", "--amend", "-m", "by git"});
    const std::string by_git = repo.head();
    // The two records chain: the first goes from `shown` to `*made`, the second from `*made` to
    // `by_git`. A run that was left out, doubled or given the wrong ids would change the file.
    EXPECT_EQ(repo.read(".git/rewrites"),
              "amend\n" + shown + " " + *made + "\n" + "amend\n" + *made + " " + by_git + "\n");
  }
}

TEST(CommitCreate, TwoSessionsCommittingAtOnceEachGetTheirOwnCommit) {
  TempRepo repo;
  repo.commit("first");
  fs::create_directories(repo.path() / "sub");
  // The repository and one of its folders: two sessions of one repository.
  RepoSession top = open(repo);
  // Opening a subfolder finds the repository around it, so this is a second, independent session
  // on the same index and the same branch.
  auto sub_opened = RepoSession::open((repo.path() / "sub").string());
  ASSERT_TRUE(sub_opened) << sub_opened.error().display();
  RepoSession sub = std::move(*sub_opened);

  // What one successful call answered, next to the message that call was given.
  struct Answer {
    std::string message, id;
  };
  // Each thread gets its own session and its own answer list, so the lists need no lock. What the
  // threads contend for is the repository on disk, and the file names differ by their prefix
  // ("top0", "sub0").
  auto run = [&](RepoSession& s, const std::string& who, std::vector<Answer>& answers) {
    for (int i = 0; i < 30; ++i) {
      const std::string name = who + std::to_string(i);
      repo.write(name + ".txt", name + "\n");
      // The other session may hold the index: staging and committing may fail, and that is
      // fine; a commit that succeeds must answer its own id.
      if (!tessork::core::working_tree::stage_file(s.repo(), name + ".txt")) continue;
      // Both sessions stage into one index, so a commit can take along files the other one staged,
      // or find nothing left to commit. That is why the checks below go by message and id and not
      // by the contents of the commit.
      if (auto id = tessork::core::commit_ops::create_commit(s.repo(), "commit " + name, false))
        answers.push_back({"commit " + name, *id});
    }
  };
  std::vector<Answer> from_top, from_sub;
  std::thread a([&] { run(top, "top", from_top); });
  std::thread b([&] { run(sub, "sub", from_sub); });
  a.join();
  b.join();
  // Each answer is the commit its own call made, with that call's message: no two calls
  // answer the same id, and every answered commit is in the history.
  std::set<std::string> ids;
  for (const auto* answers : {&from_top, &from_sub})
    for (const auto& answer : *answers) {
      // `second` is false when the id is already in the set, which would mean that two calls
      // claimed the same commit.
      EXPECT_TRUE(ids.insert(answer.id).second) << answer.id << " answered twice";
      // git answers with exit code 0 when the commit is reachable from HEAD. A commit dropped by a
      // concurrent update of the branch would give 1.
      EXPECT_EQ(repo.git({"merge-base", "--is-ancestor", answer.id, "HEAD"}, true).exit_code, 0)
          << answer.id;
      EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s", answer.id}).out), answer.message);
    }
  // At most 60 calls can succeed, 30 per thread. The floor of 10 makes sure the checks in the loop
  // had something to look at.
  EXPECT_GE(ids.size(), 10u);
}

TEST(CommitCreate, FirstCommitAndOddBranchNames) {
  // git's summary line reads "[BRANCH (root-commit) ID] subject"; the id is found in it
  // whatever the branch is called and whatever the subject holds.
  for (const std::string branch : {"main", "a]b", "x/y]"}) {
    TempRepo repo;
    // Points HEAD at a branch that does not exist yet, so the first commit creates it under this
    // name. No checkout is needed, and none of the names is refused by git.
    repo.git({"symbolic-ref", "HEAD", "refs/heads/" + branch});
    auto s = open(repo);
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    // Forty hex digits look just like a full commit id. Set between brackets in the subject, they
    // would mislead a reader that takes the last bracket, or the first thing shaped like an id.
    const std::string fake(40, 'a');
    auto id =
        tessork::core::commit_ops::create_commit(s.repo(), "[x " + fake + "] " + fake + "]", false);
    ASSERT_TRUE(id) << branch << ": " << id.error().display();
    EXPECT_EQ(*id, repo.head()) << branch;
  }
}

TEST(CommitCreate, OnADetachedHead) {
  TempRepo repo;
  repo.commit("first");
  repo.commit("second");
  // Detached one commit behind main, so the new commit extends no branch and can only be found
  // through HEAD.
  repo.git({"checkout", "-q", "--detach", "HEAD~1"});
  auto s = open(repo);
  repo.write("d.txt", "d\n");
  repo.git({"add", "d.txt"});
  auto id = tessork::core::commit_ops::create_commit(s.repo(), "detached", false);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, repo.head());
  // The answer is the full id of 40 hex digits, not the short form git prints after committing.
  EXPECT_EQ(id->size(), 40u);
}

TEST(CommitCreate, GitReportsWhatItRefuses) {
  TempRepo repo;
  auto s = open(repo);
  // The repository has no commit yet, so HEAD names nothing that could be amended.
  auto amend = tessork::core::commit_ops::create_commit(s.repo(), "x", true);
  ASSERT_FALSE(amend);
  EXPECT_NE(amend.error().display().find("nothing to amend"), std::string::npos)
      << amend.error().display();

  repo.commit("first");
  // The fixture's commit left the index equal to HEAD, so a second commit would have nothing in
  // it.
  auto nothing = tessork::core::commit_ops::create_commit(s.repo(), "x", false);
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().display().find("nothing to commit"), std::string::npos)
      << nothing.error().display();

  // `true` makes the repository bare. There the kind of the error is checked, because it comes
  // from the missing working directory and not from git's words.
  TempRepo bare(true);
  auto b = open(bare);
  auto no_wd = tessork::core::commit_ops::create_commit(b.repo(), "x", false);
  ASSERT_FALSE(no_wd);
  EXPECT_EQ(no_wd.error().kind, ErrorKind::NoWorkdir);
}

TEST(CommitOps, MergeBranch) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("side", "b.txt", "b\n");
  repo.git({"checkout", "-q", "main"});
  // Without this commit main would be an ancestor of "side" and git would only fast-forward,
  // leaving no merge commit whose subject could be read.
  repo.commit("main2", "c.txt", "c\n");
  auto s = open(repo);
  auto merged = tessork::core::commit_ops::merge_branch(s.repo(), "side");
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "Merge branch 'side'");

  // A name that reads like an option is a revision to merge, not an option.
  auto dashed = tessork::core::commit_ops::merge_branch(s.repo(), "--abort");
  ASSERT_FALSE(dashed);
  // No merge is in progress here, so `--abort` taken as an option would fail with a different
  // complaint. This text shows that git looked the name up as a revision.
  EXPECT_NE(dashed.error().display().find("not something we can merge"), std::string::npos)
      << dashed.error().display();
}

TEST(CommitOps, CherryPickAndRevertOne) {
  TempRepo repo;
  const std::string first = repo.commit("first", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string side = repo.commit("side", "b.txt", "b\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("main2", "c.txt", "c\n");
  repo.git({"merge", "-q", "--no-edit", "side"});
  const std::string merge = repo.head();
  // The target starts at the first commit, so neither "side" nor the merge is in its history and
  // both could in principle be picked.
  repo.git({"checkout", "-q", "-b", "target", first});
  auto s = open(repo);

  // A merge has several parents, and its change depends on which of them it is compared with. As
  // the caller cannot choose one, both operations refuse before anything is applied.
  EXPECT_EQ(tessork::core::commit_ops::cherry_pick(s.repo(), merge).error().display(),
            "cannot cherry-pick a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(tessork::core::commit_ops::revert_commit(s.repo(), merge).error().display(),
            "cannot revert a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(repo.head(), first);

  auto picked = tessork::core::commit_ops::cherry_pick(s.repo(), side);
  ASSERT_TRUE(picked) << picked.error().display();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "side");
  // Reverts the commit the pick just made, which is HEAD, and not the original on the side branch.
  auto reverted = tessork::core::commit_ops::revert_commit(s.repo(), repo.head());
  ASSERT_TRUE(reverted) << reverted.error().display();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "Revert \"side\"");
}

TEST(Replay, CherryPickManyInOrder) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  // The two commits touch different files, so neither pick can conflict and only their order is at
  // stake.
  const std::string one = repo.commit("one", "b.txt", "b\n");
  const std::string two = repo.commit("two", "c.txt", "c\n");
  repo.git({"checkout", "-q", "main"});
  auto s = open(repo);
  auto r = tessork::core::commit_ops::cherry_pick_many(s.repo(), {one, two});
  ASSERT_TRUE(r) << r.error().display();
  // git log lists the newest first, so "two" above "one" means that the list was applied from
  // front to back.
  EXPECT_EQ(repo.git({"log", "--format=%s", "-3"}).out, "two\none\nfirst\n");
}

TEST(Replay, RefusalsBeforeGitRuns) {
  TempRepo repo;
  const std::string first = repo.commit("first", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string side = repo.commit("side", "b.txt", "b\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("main2", "c.txt", "c\n");
  repo.git({"merge", "-q", "--no-edit", "side"});
  const std::string merge = repo.head();
  repo.git({"checkout", "-q", "-b", "target", first});
  auto s = open(repo);

  // An empty list is an error and not a success that does nothing.
  EXPECT_EQ(tessork::core::commit_ops::cherry_pick_many(s.repo(), {}).error().display(),
            "no commits to cherry-pick");
  EXPECT_EQ(tessork::core::commit_ops::revert_many(s.repo(), {}).error().display(),
            "no commits to revert");
  // The merge stands between two commits that could be picked. HEAD staying at `first` below shows
  // that the whole list is checked before the first commit is applied.
  auto picked = tessork::core::commit_ops::cherry_pick_many(s.repo(), {side, merge, side});
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().display(),
            "cannot cherry-pick a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(tessork::core::commit_ops::revert_many(s.repo(), {merge}).error().display(),
            "cannot revert a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(repo.head(), first);  // nothing was applied
  // A text that is no commit id is refused with the general git error kind; its wording is not
  // fixed here.
  auto malformed = tessork::core::commit_ops::cherry_pick_many(s.repo(), {"not-hex"});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, ErrorKind::Git);
}

// Follows one conflict to both of its ends: first aborted, then provoked again, resolved and
// continued.
TEST(InProgress, CherryPickConflictAbortAndContinue) {
  Diverged d;
  auto s = open(d.repo);
  auto r = tessork::core::commit_ops::cherry_pick_many(s.repo(), {d.theirs});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("could not apply"), std::string::npos) << r.error().display();
  // The operation is left open on purpose: the failed call reports the conflict, and the state on
  // disk is what continue, abort and skip work from.
  EXPECT_EQ(s.info()->op_in_progress, "cherry-pick");

  auto aborted = tessork::core::commit_ops::abort_operation(s.repo());
  ASSERT_TRUE(aborted) << aborted.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  // Aborting restores the commit that was HEAD before the pick.
  EXPECT_EQ(d.repo.head(), d.ours);

  ASSERT_FALSE(tessork::core::commit_ops::cherry_pick_many(s.repo(), {d.theirs}));
  // Continuing with the conflict unresolved fails with git's words and changes nothing.
  ASSERT_FALSE(tessork::core::commit_ops::continue_operation(s.repo()));
  EXPECT_EQ(s.info()->op_in_progress, "cherry-pick");
  d.repo.write("f.txt", "resolved\n");
  // Adding the file replaces its conflict entries in the index, and that is what marks it as
  // resolved for git.
  d.repo.git({"add", "f.txt"});
  auto cont = tessork::core::commit_ops::continue_operation(s.repo());
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  // The commit made by continuing carries the message of the picked commit, not one supplied by
  // the caller.
  EXPECT_EQ(trimmed(d.repo.git({"log", "-1", "--format=%s"}).out), "theirs");
}

TEST(InProgress, RevertSequenceAbort) {
  TempRepo repo;
  repo.commit("base", "f.txt", "1\n");
  const std::string a = repo.commit("a", "f.txt", "2\n");
  const std::string b = repo.commit("b", "f.txt", "3\n");
  const std::string before = repo.head();
  auto s = open(repo);
  // Reverting a before b conflicts (b changed the line a introduced) and stops the sequence.
  auto r = tessork::core::commit_ops::revert_many(s.repo(), {a, b});
  // The file holds "3" while undoing `a` means turning "2" into "1", so the very first step stops
  // and the revert of `b` is still waiting.
  ASSERT_FALSE(r);
  EXPECT_EQ(s.info()->op_in_progress, "revert");
  auto aborted = tessork::core::commit_ops::abort_operation(s.repo());
  ASSERT_TRUE(aborted) << aborted.error().display();
  // Aborting ends the whole sequence, the step that was still waiting included, and returns to
  // where it began.
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(status(repo), "");
}

TEST(InProgress, RevertConflictContinue) {
  TempRepo repo;
  repo.commit("base", "f.txt", "1\n");
  const std::string a = repo.commit("a", "f.txt", "2\n");
  repo.commit("b", "f.txt", "3\n");
  auto s = open(repo);
  ASSERT_FALSE(tessork::core::commit_ops::revert_many(s.repo(), {a}));
  EXPECT_EQ(s.info()->op_in_progress, "revert");
  // Undoing `a` leads back to "1". This differs from the "3" in HEAD, so there is a change to
  // commit when the revert continues.
  repo.write("f.txt", "1\n");
  repo.git({"add", "f.txt"});
  // Continuing takes git's prepared message without an editor.
  auto cont = tessork::core::commit_ops::continue_operation(s.repo());
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "Revert \"a\"");
}

// A conflict resolved to what HEAD already has leaves nothing to commit: continuing fails with
// git's words, skipping passes over the commit and ends the operation (or goes on with the rest).
TEST(InProgress, SkipPassesOverACommitResolvedToNoChange) {
  TempRepo repo;
  repo.commit("base", "f.txt", "1\n");
  const std::string a = repo.commit("a", "f.txt", "2\n");
  const std::string b = repo.commit("b", "f.txt", "3\n");
  repo.commit("c", "c.txt", "c\n");
  const std::string before = repo.head();
  auto s = open(repo);
  ASSERT_FALSE(tessork::core::commit_ops::revert_commit(s.repo(), a));
  // "3" is what HEAD already holds, so the conflict is resolved but the revert no longer changes
  // anything.
  repo.write("f.txt", "3\n");
  repo.git({"add", "f.txt"});
  auto cont = tessork::core::commit_ops::continue_operation(s.repo());
  ASSERT_FALSE(cont);
  EXPECT_NE(cont.error().display().find("nothing to commit"), std::string::npos)
      << cont.error().display();
  // The failed continue leaves the revert open, which is what gives the skip below something to
  // act on.
  EXPECT_EQ(s.info()->op_in_progress, "revert");
  auto skipped = tessork::core::commit_ops::skip_operation(s.repo());
  ASSERT_TRUE(skipped) << skipped.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  EXPECT_EQ(repo.head(), before);

  // A cherry-pick of two commits: the first resolved to no change is skipped, the second applied.
  repo.git({"checkout", "-q", "-b", "side", a});
  // The branch starts at `a`, where the file holds "2", and changes it to "x". Picking `b`, which
  // turns "2" into "3", must therefore conflict, while the tip of main only adds c.txt and applies
  // without trouble.
  repo.commit("side", "f.txt", "x\n");
  ASSERT_FALSE(tessork::core::commit_ops::cherry_pick_many(s.repo(), {b, rev(repo, "main")}));
  EXPECT_EQ(s.info()->op_in_progress, "cherry-pick");
  // Restores the file from HEAD in the index and in the working tree alike. That clears the
  // conflict and leaves nothing for `b` to change.
  repo.git({"checkout", "-q", "HEAD", "--", "f.txt"});
  skipped = tessork::core::commit_ops::skip_operation(s.repo());
  ASSERT_TRUE(skipped) << skipped.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  // "c" sits directly on "side": `b` left no commit, and the skip went on to the rest of the list.
  EXPECT_EQ(repo.git({"log", "--format=%s", "-2"}).out, "c\nside\n");
}

TEST(InProgress, SkipRefusesWhatHasNoCommitToSkip) {
  Diverged d;
  auto s = open(d.repo);
  EXPECT_EQ(tessork::core::commit_ops::skip_operation(s.repo()).error().display(),
            "no operation in progress");
  // A merge stops with a conflict just like a pick, but it is not a list of commits, so there is
  // none to pass over.
  ASSERT_FALSE(tessork::core::commit_ops::merge_branch(s.repo(), "other"));
  EXPECT_EQ(tessork::core::commit_ops::skip_operation(s.repo()).error().display(),
            "only a revert or a cherry-pick can skip its commit");
  // The refused skip must leave the merge as it was, so that it can still be continued or aborted.
  EXPECT_TRUE(s.info()->is_merging);
  TempRepo bare(true);
  auto b = open(bare);
  EXPECT_EQ(tessork::core::commit_ops::skip_operation(b.repo()).error().kind, ErrorKind::NoWorkdir);
}

TEST(InProgress, RevertManyWithPreparedMessages) {
  TempRepo repo;
  repo.commit("base", "f.txt", "1\n");
  const std::string a = repo.commit("a", "a.txt", "a\n");
  const std::string b = repo.commit("b", "b.txt", "b\n");
  auto s = open(repo);
  // The newest commit is undone first. The log then shows the revert of `a` on top, because that
  // was made last.
  auto r = tessork::core::commit_ops::revert_many(s.repo(), {b, a});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(repo.git({"log", "--format=%s", "-2"}).out, "Revert \"a\"\nRevert \"b\"\n");
}

TEST(InProgress, MergeContinueTakesThePreparedMessage) {
  Diverged d;
  auto s = open(d.repo);
  ASSERT_FALSE(tessork::core::commit_ops::merge_branch(s.repo(), "other"));
  EXPECT_TRUE(s.info()->is_merging);
  d.repo.write("f.txt", "both\n");
  d.repo.git({"add", "f.txt"});
  auto cont = tessork::core::commit_ops::continue_operation(s.repo());
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_FALSE(s.info()->is_merging);
  // The format prints the subject, a space and the shortened parent ids. The subject "Merge branch
  // 'other'" has 20 characters, so the first 21 include the space and leave out the ids, which
  // change from run to run.
  EXPECT_EQ(trimmed(d.repo.git({"log", "-1", "--format=%s %p"}).out).substr(0, 21),
            "Merge branch 'other' ");
  // A second parent shows that the result was recorded as a merge and not as an ordinary commit
  // with the same contents.
  EXPECT_EQ(rev(d.repo, "HEAD^2"), d.theirs);
}

TEST(InProgress, MergeAbort) {
  Diverged d;
  auto s = open(d.repo);
  ASSERT_FALSE(tessork::core::commit_ops::merge_branch(s.repo(), "other"));
  ASSERT_TRUE(tessork::core::commit_ops::abort_operation(s.repo()));
  EXPECT_FALSE(s.info()->is_merging);
  // The file is back to the content of main, without conflict markers.
  EXPECT_EQ(d.repo.read("f.txt"), "ours\n");
}

TEST(InProgress, NothingToFinish) {
  TempRepo repo;
  repo.commit("good");
  repo.commit("bad");
  auto s = open(repo);
  EXPECT_EQ(tessork::core::commit_ops::continue_operation(s.repo()).error().display(),
            "no operation in progress");
  EXPECT_EQ(tessork::core::commit_ops::abort_operation(s.repo()).error().display(),
            "no operation in progress");
  // A bisect also keeps state in the git folder, but it is no operation that these calls can
  // finish, so the answer stays the same as for an idle repository.
  repo.git({"bisect", "start", "HEAD", "HEAD~1"});
  EXPECT_EQ(tessork::core::commit_ops::continue_operation(s.repo()).error().display(),
            "no operation in progress");
  EXPECT_EQ(tessork::core::commit_ops::abort_operation(s.repo()).error().display(),
            "no operation in progress");

  TempRepo bare(true);
  auto b = open(bare);
  EXPECT_EQ(tessork::core::commit_ops::continue_operation(b.repo()).error().kind,
            ErrorKind::NoWorkdir);
}

TEST(InProgress, RebaseContinueDoesNotWaitForAnEditor) {
  Diverged d;
  auto s = open(d.repo);
  // Replays `ours` onto `theirs`. The conflict makes git exit with an error, which the fixture has
  // to be told to accept.
  d.repo.git({"rebase", "other"}, /*may_fail=*/true);
  EXPECT_EQ(s.info()->op_in_progress, "rebase");
  d.repo.write("f.txt", "rebased\n");
  d.repo.git({"add", "f.txt"});
  // git offers the message for editing when a conflicted rebase goes on. If an editor were started
  // here, the test would hang instead of fail.
  auto cont = tessork::core::commit_ops::continue_operation(s.repo());
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  // The replayed commit now has the tip of "other" as its parent.
  EXPECT_EQ(rev(d.repo, "HEAD~1"), d.theirs);
}

// The cases share one repository and run in the order of the table, so each starts from what the
// ones before it left behind.
TEST(CommitGraphCache, DroppedAsEachOperationSays) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  tessork::test::CommandRepo s(repo.str());
  struct Case {
    const char* what;
    std::function<bool()> run;  // whether the operation succeeded
    // `succeeds` is the expected outcome of the call and `dropped` whether the cached graph must
    // be gone afterwards. They are independent: an abort with nothing to abort fails and still
    // drops the graph, while a stash succeeds and keeps it.
    bool succeeds, dropped;
  } cases[] = {
      {"commit refused",
       [&] { return s.call("create_commit", R"("message":"x","amend":false)").ok; }, false, false},
      {"commit",
       [&] {
         // Gives the commit something to record; the case before it sends the same request with
         // nothing staged and is refused.
         repo.write("b.txt", "b\n");
         repo.git({"add", "b.txt"});
         return s.call("create_commit", R"("message":"x","amend":false)").ok;
       },
       true, true},
      {"abort without operation", [&] { return s.call("abort_operation").ok; }, false, true},
      {"continue without operation", [&] { return s.call("continue_operation").ok; }, false, true},
      {"skip without operation", [&] { return s.call("skip_operation").ok; }, false, true},
      {"cherry-pick none", [&] { return s.call("cherry_pick_many", R"("ids":[])").ok; }, false,
       true},
      {"revert none", [&] { return s.call("revert_many", R"("ids":[])").ok; }, false, true},
      {"stash",
       [&] {
         // Changes a tracked file, so there is something to stash even with untracked files left
         // out. Stashing puts the old content back, and the next case can make the same change
         // again.
         repo.write("a.txt", "changed\n");
         return s.call("stash_save", R"("includeUntracked":false,"keepIndex":false)").ok;
       },
       true, false},
      {"stash paths",
       [&] {
         repo.write("a.txt", "changed\n");
         return s
             .call("stash_save", R"("includeUntracked":false,"keepIndex":false,"paths":["a.txt"])")
             .ok;
       },
       true, false},
      {"stash list", [&] { return s.call("stashes").ok; }, true, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, since an earlier one may have dropped it. Without a graph at this
    // point, the check for a dropped one would mean nothing.
    ASSERT_TRUE(s.build_graph()) << c.what;
    ASSERT_TRUE(s.has_graph());
    EXPECT_EQ(c.run(), c.succeeds) << c.what;
    EXPECT_EQ(s.has_graph(), !c.dropped) << c.what;
  }
}
