#include "core/commit_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "core/session.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

using tessork::test::open;

using tessork::test::rev;
using tessork::test::trimmed;

namespace {

std::string status(const TempRepo& repo) {
  return repo.git({"status", "--porcelain"}).out;
}

/// main with one file and a side branch "other" that changes the same line.
struct Diverged {
  TempRepo repo;
  std::string base, ours, theirs;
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
  auto id = s.create_commit(message, false);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, repo.head());
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}).out, message + "\n");

  const std::string parent = rev(repo, "HEAD~1");
  auto amended = s.create_commit("amended", true);
  ASSERT_TRUE(amended) << amended.error().display();
  EXPECT_NE(*amended, *id);
  EXPECT_EQ(*amended, repo.head());
  EXPECT_EQ(rev(repo, "HEAD~1"), parent);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "amended");
}

TEST(CommitCreate, TwoSessionsCommittingAtOnceEachGetTheirOwnCommit) {
  TempRepo repo;
  repo.commit("first");
  fs::create_directories(repo.path() / "sub");
  // The repository and one of its folders: two sessions of one repository.
  RepoSession top = open(repo);
  auto sub_opened = RepoSession::open((repo.path() / "sub").string());
  ASSERT_TRUE(sub_opened) << sub_opened.error().display();
  RepoSession sub = std::move(*sub_opened);

  struct Answer {
    std::string message, id;
  };
  auto run = [&](RepoSession& s, const std::string& who, std::vector<Answer>& answers) {
    for (int i = 0; i < 30; ++i) {
      const std::string name = who + std::to_string(i);
      repo.write(name + ".txt", name + "\n");
      // The other session may hold the index: staging and committing may fail, and that is
      // fine; a commit that succeeds must answer its own id.
      if (!s.stage_file(name + ".txt")) continue;
      if (auto id = s.create_commit("commit " + name, false)) answers.push_back({"commit " + name, *id});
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
      EXPECT_TRUE(ids.insert(answer.id).second) << answer.id << " answered twice";
      EXPECT_EQ(repo.git({"merge-base", "--is-ancestor", answer.id, "HEAD"}, true).exit_code, 0)
          << answer.id;
      EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s", answer.id}).out), answer.message);
    }
  EXPECT_GE(ids.size(), 10u);
}

TEST(CommitCreate, FirstCommitAndOddBranchNames) {
  // git's summary line reads "[BRANCH (root-commit) ID] subject"; the id is found in it
  // whatever the branch is called and whatever the subject holds.
  for (const std::string branch : {"main", "a]b", "x/y]"}) {
    TempRepo repo;
    repo.git({"symbolic-ref", "HEAD", "refs/heads/" + branch});
    auto s = open(repo);
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    const std::string fake(40, 'a');
    auto id = s.create_commit("[x " + fake + "] " + fake + "]", false);
    ASSERT_TRUE(id) << branch << ": " << id.error().display();
    EXPECT_EQ(*id, repo.head()) << branch;
  }
}

TEST(CommitCreate, OnADetachedHead) {
  TempRepo repo;
  repo.commit("first");
  repo.commit("second");
  repo.git({"checkout", "-q", "--detach", "HEAD~1"});
  auto s = open(repo);
  repo.write("d.txt", "d\n");
  repo.git({"add", "d.txt"});
  auto id = s.create_commit("detached", false);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, repo.head());
  EXPECT_EQ(id->size(), 40u);
}

TEST(CommitCreate, GitReportsWhatItRefuses) {
  TempRepo repo;
  auto s = open(repo);
  auto amend = s.create_commit("x", true);
  ASSERT_FALSE(amend);
  EXPECT_NE(amend.error().display().find("nothing to amend"), std::string::npos)
      << amend.error().display();

  repo.commit("first");
  auto nothing = s.create_commit("x", false);
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().display().find("nothing to commit"), std::string::npos)
      << nothing.error().display();

  TempRepo bare(true);
  auto b = open(bare);
  auto no_wd = b.create_commit("x", false);
  ASSERT_FALSE(no_wd);
  EXPECT_EQ(no_wd.error().kind, ErrorKind::NoWorkdir);
}

TEST(CommitOps, MergeBranch) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("side", "b.txt", "b\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("main2", "c.txt", "c\n");
  auto s = open(repo);
  auto merged = s.merge_branch("side");
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "Merge branch 'side'");

  // A name that reads like an option is a revision to merge, not an option.
  auto dashed = s.merge_branch("--abort");
  ASSERT_FALSE(dashed);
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
  repo.git({"checkout", "-q", "-b", "target", first});
  auto s = open(repo);

  EXPECT_EQ(s.cherry_pick(merge).error().display(),
            "cannot cherry-pick a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(s.revert_commit(merge).error().display(),
            "cannot revert a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(repo.head(), first);

  auto picked = s.cherry_pick(side);
  ASSERT_TRUE(picked) << picked.error().display();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "side");
  auto reverted = s.revert_commit(repo.head());
  ASSERT_TRUE(reverted) << reverted.error().display();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "Revert \"side\"");
}

TEST(Replay, CherryPickManyInOrder) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string one = repo.commit("one", "b.txt", "b\n");
  const std::string two = repo.commit("two", "c.txt", "c\n");
  repo.git({"checkout", "-q", "main"});
  auto s = open(repo);
  auto r = s.cherry_pick_many({one, two});
  ASSERT_TRUE(r) << r.error().display();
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

  EXPECT_EQ(s.cherry_pick_many({}).error().display(), "no commits to cherry-pick");
  EXPECT_EQ(s.revert_many({}).error().display(), "no commits to revert");
  auto picked = s.cherry_pick_many({side, merge, side});
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().display(),
            "cannot cherry-pick a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(s.revert_many({merge}).error().display(),
            "cannot revert a merge commit (mainline selection is not supported yet)");
  EXPECT_EQ(repo.head(), first);  // nothing was applied
  auto malformed = s.cherry_pick_many({"not-hex"});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, ErrorKind::Git);
}

TEST(InProgress, CherryPickConflictAbortAndContinue) {
  Diverged d;
  auto s = open(d.repo);
  auto r = s.cherry_pick_many({d.theirs});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("could not apply"), std::string::npos) << r.error().display();
  EXPECT_EQ(s.info()->op_in_progress, "cherry-pick");

  auto aborted = s.abort_operation();
  ASSERT_TRUE(aborted) << aborted.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  EXPECT_EQ(d.repo.head(), d.ours);

  ASSERT_FALSE(s.cherry_pick_many({d.theirs}));
  // Continuing with the conflict unresolved fails with git's words and changes nothing.
  ASSERT_FALSE(s.continue_operation());
  EXPECT_EQ(s.info()->op_in_progress, "cherry-pick");
  d.repo.write("f.txt", "resolved\n");
  d.repo.git({"add", "f.txt"});
  auto cont = s.continue_operation();
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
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
  auto r = s.revert_many({a, b});
  ASSERT_FALSE(r);
  EXPECT_EQ(s.info()->op_in_progress, "revert");
  auto aborted = s.abort_operation();
  ASSERT_TRUE(aborted) << aborted.error().display();
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(status(repo), "");
}

TEST(InProgress, RevertConflictContinue) {
  TempRepo repo;
  repo.commit("base", "f.txt", "1\n");
  const std::string a = repo.commit("a", "f.txt", "2\n");
  repo.commit("b", "f.txt", "3\n");
  auto s = open(repo);
  ASSERT_FALSE(s.revert_many({a}));
  EXPECT_EQ(s.info()->op_in_progress, "revert");
  repo.write("f.txt", "1\n");
  repo.git({"add", "f.txt"});
  // Continuing takes git's prepared message without an editor.
  auto cont = s.continue_operation();
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"}).out), "Revert \"a\"");
}

TEST(InProgress, RevertManyWithPreparedMessages) {
  TempRepo repo;
  repo.commit("base", "f.txt", "1\n");
  const std::string a = repo.commit("a", "a.txt", "a\n");
  const std::string b = repo.commit("b", "b.txt", "b\n");
  auto s = open(repo);
  auto r = s.revert_many({b, a});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(repo.git({"log", "--format=%s", "-2"}).out, "Revert \"a\"\nRevert \"b\"\n");
}

TEST(InProgress, MergeContinueTakesThePreparedMessage) {
  Diverged d;
  auto s = open(d.repo);
  ASSERT_FALSE(s.merge_branch("other"));
  EXPECT_TRUE(s.info()->is_merging);
  d.repo.write("f.txt", "both\n");
  d.repo.git({"add", "f.txt"});
  auto cont = s.continue_operation();
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_FALSE(s.info()->is_merging);
  EXPECT_EQ(trimmed(d.repo.git({"log", "-1", "--format=%s %p"}).out).substr(0, 21),
            "Merge branch 'other' ");
  EXPECT_EQ(rev(d.repo, "HEAD^2"), d.theirs);
}

TEST(InProgress, MergeAbort) {
  Diverged d;
  auto s = open(d.repo);
  ASSERT_FALSE(s.merge_branch("other"));
  ASSERT_TRUE(s.abort_operation());
  EXPECT_FALSE(s.info()->is_merging);
  EXPECT_EQ(d.repo.read("f.txt"), "ours\n");
}

TEST(InProgress, NothingToFinish) {
  TempRepo repo;
  repo.commit("good");
  repo.commit("bad");
  auto s = open(repo);
  EXPECT_EQ(s.continue_operation().error().display(), "no operation in progress");
  EXPECT_EQ(s.abort_operation().error().display(), "no operation in progress");
  repo.git({"bisect", "start", "HEAD", "HEAD~1"});
  EXPECT_EQ(s.continue_operation().error().display(), "no operation in progress");
  EXPECT_EQ(s.abort_operation().error().display(), "no operation in progress");

  TempRepo bare(true);
  auto b = open(bare);
  EXPECT_EQ(b.continue_operation().error().kind, ErrorKind::NoWorkdir);
}

TEST(InProgress, RebaseContinueDoesNotWaitForAnEditor) {
  Diverged d;
  auto s = open(d.repo);
  d.repo.git({"rebase", "other"}, /*may_fail=*/true);
  EXPECT_EQ(s.info()->op_in_progress, "rebase");
  d.repo.write("f.txt", "rebased\n");
  d.repo.git({"add", "f.txt"});
  auto cont = s.continue_operation();
  ASSERT_TRUE(cont) << cont.error().display();
  EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  EXPECT_EQ(rev(d.repo, "HEAD~1"), d.theirs);
}

TEST(CommitGraphCache, DroppedAsEachOperationSays) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  auto s = open(repo);
  struct Case {
    const char* what;
    std::function<bool()> run;  // whether the operation succeeded
    bool succeeds, dropped;
  } cases[] = {
      {"commit refused", [&] { return s.create_commit("x", false).has_value(); }, false, false},
      {"commit",
       [&] {
         repo.write("b.txt", "b\n");
         repo.git({"add", "b.txt"});
         return s.create_commit("x", false).has_value();
       },
       true, true},
      {"abort without operation", [&] { return s.abort_operation().has_value(); }, false, true},
      {"continue without operation", [&] { return s.continue_operation().has_value(); }, false,
       true},
      {"cherry-pick none", [&] { return s.cherry_pick_many({}).has_value(); }, false, true},
      {"revert none", [&] { return s.revert_many({}).has_value(); }, false, true},
      {"stash",
       [&] {
         repo.write("a.txt", "changed\n");
         return s.stash_save_with_options(std::nullopt, false, false).has_value();
       },
       true, false},
      {"stash paths",
       [&] {
         repo.write("a.txt", "changed\n");
         return s.stash_save_paths(std::nullopt, false, false, {"a.txt"}).has_value();
       },
       true, false},
      {"stash list", [&] { return s.stashes().has_value(); }, true, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(s.build_graph()) << c.what;
    ASSERT_TRUE(s.has_graph());
    EXPECT_EQ(c.run(), c.succeeds) << c.what;
    EXPECT_EQ(s.has_graph(), !c.dropped) << c.what;
  }
}
