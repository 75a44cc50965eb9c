#include "core/rebase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/commit_ops.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::core::types::CommitInfo;
using tessork::core::types::RebaseStep;
using tessork::test::open;
using tessork::test::rev;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::trimmed;
namespace fs = std::filesystem;
namespace rebase = tessork::core::rebase;

namespace {

std::string error_of(const auto& r) {
  return r ? std::string("(no error)") : r.error().display();
}

/// Summaries from HEAD down, one per line, as git prints them.
std::string log(const TempRepo& repo, const std::string& range = "HEAD") {
  return trimmed(repo.git({"log", "--format=%s", range}).out);
}

std::vector<std::string> ids_of(const std::vector<CommitInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

/// A, B, C, D, E on main, each adding a file of its own name.
struct Linear {
  TempRepo repo;
  std::string a, b, c, d, e;
  Linear() {
    a = repo.commit("A", "a.txt");
    b = repo.commit("B", "b.txt");
    c = repo.commit("C", "c.txt");
    d = repo.commit("D", "d.txt");
    e = repo.commit("E", "e.txt");
  }
  fs::path git_dir() const { return repo.path() / ".git"; }
  bool leftovers() const {
    for (const auto& entry : fs::directory_iterator(git_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tessork-")) return true;
    }
    return false;
  }
};

/// The hook `name` of `h` commits on HEAD as another git program would, the first time the
/// shell condition `when` holds, and writes that commit's id to .git/outside.
void outside_commit_hook(const Linear& h, const std::string& name, const std::string& when) {
  h.repo.write(".git/hooks/" + name,
               "#!/bin/sh\n" + when +
                   " && [ ! -e .git/outside ] || exit 0\n"
                   "made=$(git commit-tree -p HEAD -m outside 'HEAD^{tree}') && git update-ref -m "
                   "'commit: outside' HEAD \"$made\" && echo \"$made\" > .git/outside\n");
  fs::permissions(h.git_dir() / "hooks" / name, fs::perms::owner_all);
}

}  // namespace

TEST(RebaseTodo, FromACommitAndOntoOne) {
  Linear h;
  auto s = open(h.repo);
  auto from_b = tessork::core::rebase::rebase_todo(s.repo(), h.b, false);
  ASSERT_TRUE(from_b) << error_of(from_b);
  EXPECT_EQ(ids_of(*from_b), (std::vector<std::string>{h.b, h.c, h.d, h.e}));
  auto from_root = tessork::core::rebase::rebase_todo(s.repo(), h.a, false);
  ASSERT_TRUE(from_root) << error_of(from_root);
  EXPECT_EQ(from_root->size(), 5u);
  // Onto a commit: what HEAD has and the target lacks, the target itself left out.
  auto onto_b = tessork::core::rebase::rebase_todo(s.repo(), h.b, true);
  ASSERT_TRUE(onto_b) << error_of(onto_b);
  EXPECT_EQ(ids_of(*onto_b), (std::vector<std::string>{h.c, h.d, h.e}));

  // A merge between base and HEAD is left out; a merge as the base is refused.
  h.repo.git({"checkout", "-q", "-b", "side", h.c});
  const std::string side = h.repo.commit("side", "side.txt");
  h.repo.git({"checkout", "-q", "main"});
  h.repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = h.repo.head();
  auto with_merge = tessork::core::rebase::rebase_todo(s.repo(), h.d, false);
  ASSERT_TRUE(with_merge) << error_of(with_merge);
  // D, E and side (a child of C, reached through the merge), oldest first; never the merge.
  auto got = ids_of(*with_merge);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_LT(std::find(got.begin(), got.end(), h.d), std::find(got.begin(), got.end(), h.e));
  EXPECT_NE(std::find(got.begin(), got.end(), side), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), merge), got.end());
  // The merge the plan leaves out is named, so that the page can say it is dropped.
  auto merges = tessork::core::rebase::dropped_merges(s.repo(), h.d, false);
  ASSERT_TRUE(merges) << error_of(merges);
  EXPECT_EQ(ids_of(*merges), std::vector<std::string>{merge});
  auto above = tessork::core::rebase::dropped_merges(s.repo(), merge, true);
  ASSERT_TRUE(above) << error_of(above);
  EXPECT_TRUE(above->empty()) << "onto the merge itself, nothing is dropped";
  EXPECT_EQ(error_of(tessork::core::rebase::rebase_todo(s.repo(), merge, false)),
            "cannot start an interactive rebase at a merge commit");
}

// Every refusal comes before anything is written, so the git directory is left clean and the
// branch is where it was.
TEST(InteractiveRebase, RefusalsWriteNothing) {
  Linear h;
  auto s = open(h.repo);
  const std::string hex40 = h.c;
  struct Case {
    const char* name;
    std::string from;
    std::vector<RebaseStep> steps;
    std::optional<std::string> head;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"root", h.a, {{"pick", h.a}}, {}, "cannot rebase the root commit yet"},
      {"empty", h.c, {}, {}, "a rebase plan needs at least one kept commit"},
      {"only drops",
       h.c,
       {{"drop", h.c}, {"drop", h.d}, {"drop", h.e}},
       {},
       "a rebase plan needs at least one kept commit"},
      {"letter case", h.c, {{"Pick", h.c}}, {}, "unknown rebase action: Pick"},
      {"blank reword",
       h.c,
       {{"pick", h.c}, {"reword", h.d, "  \n"}, {"pick", h.e}},
       {},
       "reword of " + h.d.substr(0, 8) + " needs a non-empty message"},
      {"squash first",
       h.c,
       {{"drop", h.c}, {"squash", h.d}, {"pick", h.e}},
       {},
       "the first kept commit must be a pick, reword, or edit (nothing before it to squash into)"},
      {"moved head",
       h.c,
       {{"pick", h.c}, {"pick", h.d}, {"pick", h.e}},
       h.d,
       "the branch moved since the rebase plan was read (HEAD is now " + h.e.substr(0, 8) +
           "); read the plan again"},
      {"commit left out",
       h.c,
       {{"pick", h.c}, {"pick", h.d}},
       {},
       "the rebase plan leaves out " + h.e.substr(0, 8) +
           ", which the branch holds now; read the plan again"},
      {"foreign commit",
       h.c,
       {{"pick", h.b}, {"pick", h.c}, {"pick", h.d}, {"pick", h.e}},
       {},
       "the rebase plan names " + h.b.substr(0, 8) +
           ", which is not among the commits to rebase; read the plan again"},
      {"twice",
       h.c,
       {{"pick", h.c}, {"pick", h.d}, {"pick", h.e}, {"drop", h.d}},
       {},
       "the rebase plan names " + h.d.substr(0, 8) + " more than once"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(tessork::core::rebase::interactive_rebase(s.repo(), c.from, c.steps, c.head,
                                                                 false)),
              c.error)
        << c.name;
    EXPECT_FALSE(h.leftovers()) << c.name;
    EXPECT_EQ(h.repo.head(), h.e) << c.name;
  }

  // An id is read with its whole length: text after forty digits is no id, so it can never add
  // a line (here an exec) to the plan.
  const fs::path marker = h.repo.path() / "ran";
  const std::string injected = hex40 + "\nexec touch " + marker.string();
  auto r = tessork::core::rebase::interactive_rebase(
      s.repo(), h.c, {{"pick", injected}, {"pick", h.d}, {"pick", h.e}}, {}, false);
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(h.leftovers());
}

TEST(InteractiveRebase, ReorderSquashRewordDrop) {
  Linear h;
  h.repo.write("a.txt", "local change\n");  // stashed and restored around the rebase
  auto s = open(h.repo);
  // From B: C first, then B reworded, D squashed into it with a message of its own, E dropped.
  // A short id stands for its commit and is written out in full.
  auto r = tessork::core::rebase::interactive_rebase(
      s.repo(), h.b,
      {{"pick", h.c.substr(0, 12)},
       {"reword", h.b, std::string("B reworded")},
       {"squash", h.d, std::string("B and D\n\nwith a body")},
       {"drop", h.e}},
      h.e, false);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(log(h.repo), "B and D\nC\nA");
  EXPECT_EQ(trimmed(h.repo.git({"log", "-1", "--format=%b"}).out), "with a body");
  EXPECT_EQ(trimmed(h.repo.git({"show", "--format=", "--name-only", "HEAD"}).out), "b.txt\nd.txt");
  EXPECT_FALSE(fs::exists(h.repo.path() / "e.txt"));
  EXPECT_EQ(h.repo.read("a.txt"), "local change\n");
  EXPECT_FALSE(h.leftovers());
}

// Another git program commits on the rebase's detached HEAD right after a pick, before the
// step that gives the picked commit its new message: that commit is never the one amended.
// The outside commit is made by a post-commit hook, which git runs after each commit it
// picks, so it always lands in that gap.
TEST(InteractiveRebase, ARewordAmendsOnlyTheCommitTheRebaseMade) {
  Linear h;
  outside_commit_hook(h, "post-commit", "[ \"$(git log -1 --format=%s)\" = D ]");
  auto s = open(h.repo);
  // C is kept as it is and only amended; D is picked anew onto the amended C.
  auto r = tessork::core::rebase::interactive_rebase(s.repo(), h.c,
                                                     {{"reword", h.c, std::string("C reworded")},
                                                      {"reword", h.d, std::string("D reworded")},
                                                      {"pick", h.e}},
                                                     h.e, false);
  ASSERT_FALSE(r);
  EXPECT_NE(error_of(r).find("that commit was not amended"), std::string::npos) << error_of(r);
  const std::string outside = trimmed(h.repo.read(".git/outside"));
  EXPECT_EQ(h.repo.head(), outside);
  EXPECT_EQ(trimmed(h.repo.git({"log", "-3", "--format=%s"}).out), "outside\nD\nC reworded");
}

TEST(InteractiveRebase, AnEditStopKeepsLaterMessagesForContinue) {
  Linear h;
  auto s = open(h.repo);
  auto r = tessork::core::rebase::interactive_rebase(
      s.repo(), h.c, {{"edit", h.c}, {"reword", h.d, std::string("D reworded")}, {"pick", h.e}}, {},
      false);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(s.info()->op_in_progress, "rebase");
  EXPECT_FALSE(fs::exists(h.git_dir() / rebase::kPlanFile));
  EXPECT_TRUE(fs::exists(h.git_dir() / rebase::message_file_name(1)));
  auto cont = tessork::core::commit_ops::continue_operation(s.repo());
  ASSERT_TRUE(cont) << error_of(cont);
  EXPECT_EQ(log(h.repo), "E\nD reworded\nC\nB\nA");
}

TEST(InteractiveRebase, StoppedByAConflictThenContinuedOrAborted) {
  for (bool finish : {true, false}) {
    TempRepo repo;
    repo.commit("base", "f.txt", "one\n");
    const std::string x = repo.commit("X", "f.txt", "two\n");
    const std::string y = repo.commit("Y", "f.txt", "three\n");
    auto s = open(repo);
    // Y before X: Y's change no longer applies on base.
    auto r = tessork::core::rebase::interactive_rebase(s.repo(), x, {{"pick", y}, {"pick", x}}, y,
                                                       false);
    ASSERT_FALSE(r);
    EXPECT_NE(error_of(r).find("could not apply"), std::string::npos) << error_of(r);
    EXPECT_EQ(s.info()->op_in_progress, "rebase");
    if (finish) {
      repo.write("f.txt", "three\n");
      repo.git({"add", "f.txt"});
      auto cont =
          tessork::core::commit_ops::continue_operation(s.repo());  // X then conflicts in turn
      EXPECT_FALSE(cont);
      repo.write("f.txt", "two\n");
      repo.git({"add", "f.txt"});
      auto again = tessork::core::commit_ops::continue_operation(s.repo());
      ASSERT_TRUE(again) << error_of(again);
      EXPECT_EQ(log(repo), "X\nY\nbase");
    } else {
      auto aborted = tessork::core::commit_ops::abort_operation(s.repo());
      ASSERT_TRUE(aborted) << error_of(aborted);
      EXPECT_EQ(repo.head(), y);
      EXPECT_EQ(log(repo), "Y\nX\nbase");
    }
    EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  }
}

// Dropping branch S onto T: S's own commits must end on top of T, T's history kept below them,
// and a change T already has is not replayed a second time.
TEST(InteractiveRebase, OntoATargetLeavesTheBranchOnTopOfIt) {
  TempRepo repo;
  const std::string a = repo.commit("A", "a.txt");
  const std::string t = repo.commit("T", "t.txt");
  repo.git({"checkout", "-q", "-b", "S", a});
  repo.commit("S0 same as T", "t.txt", "T\n");
  repo.commit("S1", "s1.txt");
  const std::string s2 = repo.commit("S2", "s2.txt");
  auto s = open(repo);
  auto todo = tessork::core::rebase::rebase_todo(s.repo(), t, true);
  ASSERT_TRUE(todo) << error_of(todo);
  ASSERT_EQ(todo->size(), 3u);
  std::vector<RebaseStep> steps;
  for (const auto& c : *todo) steps.push_back({"pick", c.id});
  auto r = tessork::core::rebase::interactive_rebase(s.repo(), t, steps, s2, true);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(log(repo), "S2\nS1\nT\nA");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}).out), "S");
  repo.git({"merge-base", "--is-ancestor", t, "S"});
  EXPECT_EQ(log(repo, t + "..S"), "S2\nS1");
}

// Onto a target that has a commit's change already, git drops that commit as empty: its
// reword has no commit to go to, and neither the commit before it (here the target itself, or
// a commit the rebase reworded just before) nor any other takes the message.
TEST(InteractiveRebase, ARewordOfACommitGitDropsAsEmptyAmendsNothing) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first in the plan" : "after a reword");
    TempRepo repo;
    const std::string a = repo.commit("A", "a.txt");
    const std::string t = repo.commit("T", "t.txt");
    repo.git({"checkout", "-q", "-b", "S", a});
    std::vector<RebaseStep> steps;
    if (!first) steps.push_back({"reword", repo.commit("S1", "s1.txt"), std::string("S1 new")});
    steps.push_back({"reword", repo.commit("S0 same as T", "t.txt", "T\n"), std::string("S0 new")});
    const std::string s2 = repo.commit("S2", "s2.txt");
    steps.push_back({"pick", s2});
    auto s = open(repo);
    auto r = rebase::interactive_rebase(s.repo(), t, steps, s2, true);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(log(repo), first ? "S2\nT\nA" : "S2\nS1 new\nT\nA");
    EXPECT_EQ(rev(repo.path(), first ? "S~1" : "S~2"), t);
    EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
  }
}

TEST(InteractiveRebase, PathsWithQuotesAndBlanks) {
  TempDir area;
  const fs::path dir = area.path() / "it's a \"repo\" here";
  fs::create_directories(dir);
  tessork::test::git(dir, {"init", "-q", "-b", "main"});
  auto commit = [&](const std::string& name) {
    std::ofstream(dir / (name + ".txt")) << name << "\n";
    tessork::test::git(dir, {"add", "-A"});
    tessork::test::git(dir, {"commit", "-q", "-m", name});
    return trimmed(tessork::test::git(dir, {"rev-parse", "HEAD"}).out);
  };
  commit("A");
  const std::string b = commit("B");
  const std::string c = commit("C");
  auto s = RepoSession::open(dir.string());
  ASSERT_TRUE(s) << error_of(s);
  auto r = tessork::core::rebase::interactive_rebase(
      s->repo(), b, {{"reword", b, std::string("B's new message")}, {"pick", c}}, c, false);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(trimmed(tessork::test::git(dir, {"log", "--format=%s"}).out), "C\nB's new message\nA");
}

TEST(SquashCommits, IntoTheOldestWithTheOthersAfter) {
  Linear h;
  auto s = open(h.repo);
  // B and D squashed: the combined commit, then C, then E.
  auto r = tessork::core::rebase::squash_commits(s.repo(), {h.d, h.b});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(log(h.repo), "E\nC\nB\nA");
  EXPECT_EQ(trimmed(h.repo.git({"show", "--format=", "--name-only", "HEAD~2"}).out),
            "b.txt\nd.txt");
  EXPECT_NE(h.repo.git({"log", "-1", "--format=%B", "HEAD~2"}).out.find("D"), std::string::npos);
  EXPECT_FALSE(h.leftovers());
}

TEST(SquashCommits, Refusals) {
  Linear h;
  auto s = open(h.repo);
  EXPECT_EQ(error_of(tessork::core::rebase::squash_commits(s.repo(), {h.c})),
            "select at least two commits to squash");
  EXPECT_EQ(error_of(tessork::core::rebase::squash_commits(s.repo(), {h.c, h.d.substr(0, 7)})),
            "all commits to squash must be reachable from HEAD");
  // One id given twice counts once: nothing is squashed and the history stays.
  auto same = tessork::core::rebase::squash_commits(s.repo(), {h.d, h.d});
  ASSERT_TRUE(same) << error_of(same);
  EXPECT_EQ(log(h.repo), "E\nD\nC\nB\nA");

  h.repo.git({"checkout", "-q", "-b", "side", h.c});
  const std::string side = h.repo.commit("side", "side.txt");
  h.repo.git({"checkout", "-q", "main"});
  EXPECT_EQ(error_of(tessork::core::rebase::squash_commits(s.repo(), {h.c, side})),
            "all commits to squash must be reachable from HEAD");
  h.repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  EXPECT_EQ(error_of(tessork::core::rebase::squash_commits(s.repo(), {h.c, h.repo.head()})),
            "cannot squash a merge commit");
}

// What a rebase stopped by a taken index can leave: the autostash made, the tree cleaned and a
// rebase folder holding nothing else. git then refuses both to go on and to abort, for good.
TEST(IncompleteRebase, AbortAppliesTheAutostashOrKeepsItAndRemovesTheFolder) {
  for (const std::string folder : {"rebase-merge", "rebase-apply"}) {
    SCOPED_TRACE(folder);
    Linear h;
    auto stuck = [&](const std::string& change) {
      h.repo.write("a.txt", change);
      const std::string stash = trimmed(h.repo.git({"stash", "create"}).out);
      h.repo.git({"reset", "-q", "--hard"});
      fs::create_directories(h.git_dir() / folder);
      h.repo.write(".git/" + folder + "/autostash", stash + "\n");
      return stash;
    };
    stuck("local change\n");
    EXPECT_NE(h.repo.git({"rebase", "--abort"}, true).err.find("could not read"),
              std::string::npos);
    auto s = open(h.repo);
    auto info = s.info();
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->op_in_progress, std::optional<std::string>("rebase"));  // the banner's Abort
    EXPECT_EQ(error_of(tessork::core::commit_ops::continue_operation(s.repo())),
              "the rebase in progress is incomplete (.git/" + folder +
                  " lacks git's files), so it cannot go on: abort it to recover");
    auto aborted = tessork::core::commit_ops::abort_operation(s.repo());
    ASSERT_TRUE(aborted) << aborted.error().display();
    EXPECT_EQ(*aborted, "removed the incomplete rebase state (.git/" + folder +
                            "); its autostash was applied");
    EXPECT_FALSE(fs::exists(h.git_dir() / folder));
    EXPECT_EQ(h.repo.read("a.txt"), "local change\n");
    EXPECT_EQ(h.repo.head(), h.e);
    EXPECT_EQ(h.repo.git({"stash", "list"}).out, "");

    // An autostash that no longer applies is kept as a stash entry, never dropped.
    h.repo.git({"checkout", "-q", "--", "a.txt"});
    const std::string kept = stuck("stashed change\n");
    h.repo.write("a.txt", "changed since\n");
    auto second = tessork::core::commit_ops::abort_operation(s.repo());
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, "removed the incomplete rebase state (.git/" + folder + "); its autostash " +
                           kept.substr(0, 8) + " did not apply and is kept as stash@{0}");
    EXPECT_FALSE(fs::exists(h.git_dir() / folder));
    EXPECT_EQ(rev(h.repo.path(), "stash@{0}"), kept);
    EXPECT_EQ(h.repo.read("a.txt"), "changed since\n");
    // Rebases work again.
    EXPECT_EQ(h.repo.git({"rebase", "-q", "--autostash", "HEAD~1"}, true).exit_code, 0);
  }
}

TEST(InteractiveRebase, StartsNotWhileAnotherProcessHoldsTheIndex) {
  Linear h;
  auto s = open(h.repo);
  h.repo.write("a.txt", "local\n");
  h.repo.write(".git/index.lock", "");
  auto refused = rebase::interactive_rebase(
      s.repo(), h.d, {{"reword", h.d, "D again"}, {"pick", h.e, {}}}, h.e, false);
  EXPECT_EQ(error_of(refused),
            "another git process is using the index (index.lock exists); nothing was changed: try "
            "again when it has finished");
  fs::remove(h.git_dir() / "index.lock");
  EXPECT_EQ(h.repo.head(), h.e);
  EXPECT_EQ(h.repo.read("a.txt"), "local\n");
  EXPECT_FALSE(fs::exists(h.git_dir() / "rebase-merge"));
  EXPECT_TRUE(rebase::interactive_rebase(
      s.repo(), h.d, {{"reword", h.d, "D again"}, {"pick", h.e, {}}}, h.e, false));
  EXPECT_EQ(log(h.repo), "E\nD again\nC\nB\nA");
}

TEST(Rebase, ShellPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/plain", "/tmp/plain"},
      {"/tmp/it's", "/tmp/it'\\''s"},
      {"C:\\repo\\.git", "C:/repo/.git"},
      {"/a b/''", "/a b/'\\'''\\''"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rebase::shell_path(in), out) << in;
}

namespace {

/// The branches that hold `id`, one per line.
std::string branches_with(const TempRepo& repo, const std::string& id) {
  return trimmed(repo.git({"branch", "--format=%(refname:short)", "--contains", id}).out);
}

/// A commit made on the detached HEAD by another git program.
std::string outside_commit(const TempRepo& repo, const std::string& message) {
  repo.git({"commit", "-q", "--allow-empty", "-m", message});
  return repo.head();
}

}  // namespace

TEST(RebaseAbort, KeepsACommitMadeOutsideTheRebaseOnABranchOfItsOwn) {
  // The reword's amend step stops on a commit another program made meanwhile (a post-commit
  // hook stands in for an IDE committing during the rebase).
  Linear h;
  outside_commit_hook(h, "post-commit", "[ \"$(git log -1 --format=%s)\" = D ]");
  auto s = open(h.repo);
  auto r = rebase::interactive_rebase(s.repo(), h.c,
                                      {{"reword", h.c, std::string("C reworded")},
                                       {"reword", h.d, std::string("D reworded")},
                                       {"pick", h.e}},
                                      h.e, false);
  ASSERT_FALSE(r);
  const std::string outside = trimmed(h.repo.read(".git/outside"));
  auto aborted = tessork::core::commit_ops::abort_operation(s.repo());
  ASSERT_TRUE(aborted) << error_of(aborted);
  EXPECT_NE(aborted->find("Kept 1 commit made outside the rebase (on the rebase's HEAD) on the "
                          "branch main-kept-1"),
            std::string::npos)
      << *aborted;
  EXPECT_EQ(h.repo.head(), h.e) << "the abort itself is git's";
  EXPECT_EQ(rev(h.repo.path(), "main-kept-1"), outside);
  EXPECT_EQ(branches_with(h.repo, outside), "main-kept-1");
}

TEST(RebaseAbort, KeepsOutsideCommitsOnTheNextFreeNameAndNothingWithoutThem) {
  Linear h;
  h.repo.git({"branch", "main-kept-1", h.a});
  auto s = open(h.repo);
  // A reword the rebase amended itself, then a stop: its own commits are not kept.
  auto r = rebase::interactive_rebase(
      s.repo(), h.c, {{"reword", h.c, std::string("C reworded")}, {"edit", h.d}, {"pick", h.e}},
      h.e, false);
  ASSERT_TRUE(r) << error_of(r);
  auto plain = tessork::core::commit_ops::abort_operation(s.repo());
  ASSERT_TRUE(plain) << error_of(plain);
  EXPECT_EQ(plain->find("Kept"), std::string::npos) << *plain;
  EXPECT_EQ(trimmed(h.repo.git({"branch", "--format=%(refname:short)"}).out), "main\nmain-kept-1");

  // Two commits made on the stopped rebase's HEAD.
  r = rebase::interactive_rebase(
      s.repo(), h.c, {{"reword", h.c, std::string("C reworded")}, {"edit", h.d}, {"pick", h.e}},
      h.e, false);
  ASSERT_TRUE(r) << error_of(r);
  outside_commit(h.repo, "outside 1");
  const std::string second = outside_commit(h.repo, "outside 2");
  auto aborted = tessork::core::commit_ops::abort_operation(s.repo());
  ASSERT_TRUE(aborted) << error_of(aborted);
  EXPECT_NE(aborted->find("Kept 2 commits made outside the rebase (on the rebase's HEAD) on the "
                          "branch main-kept-2"),
            std::string::npos)
      << *aborted;
  EXPECT_EQ(rev(h.repo.path(), "main-kept-2"), second);
  EXPECT_EQ(h.repo.head(), h.e);
}

TEST(RebaseContinue, FinishesWhenTheBranchMovedAndKeepsItsNewCommit) {
  for (bool cont : {true, false}) {
    SCOPED_TRACE(cont ? "continue" : "abort");
    Linear h;
    auto s = open(h.repo);
    auto r = rebase::interactive_rebase(
        s.repo(), h.d, {{"edit", h.d}, {"reword", h.e, std::string("E reworded")}}, h.e, false);
    ASSERT_TRUE(r) << error_of(r);
    // Another program commits on the branch itself while the rebase stands at D.
    const std::string moved =
        trimmed(h.repo.git({"commit-tree", "-p", h.e, "-m", "on the branch", h.e + "^{tree}"}).out);
    h.repo.git({"update-ref", "refs/heads/main", moved, h.e});
    auto done = cont ? tessork::core::commit_ops::continue_operation(s.repo())
                     : tessork::core::commit_ops::abort_operation(s.repo());
    ASSERT_TRUE(done) << error_of(done);
    EXPECT_NE(
        done->find("Kept 1 commit made outside the rebase (on main) on the branch main-kept-1"),
        std::string::npos)
        << *done;
    EXPECT_EQ(rev(h.repo.path(), "main-kept-1"), moved);
    EXPECT_EQ(s.info()->op_in_progress, std::nullopt);
    EXPECT_EQ(log(h.repo), cont ? "E reworded\nD\nC\nB\nA" : "E\nD\nC\nB\nA");
  }
}

// At the end of a rebase git moves the branch to the detached HEAD and then points HEAD back
// at the branch: a commit another program makes on HEAD between the two steps is on no branch.
// A reference-transaction hook makes that commit the moment the branch has moved. The commits
// the rebase itself made and left behind (the reworded C before the squash) are not kept.
TEST(InteractiveRebase, ACommitMadeAsGitMovesTheBranchIsKept) {
  Linear h;
  // Once the branch has moved, while HEAD is still detached.
  outside_commit_hook(h, "reference-transaction",
                      "[ \"$1\" = committed ] && grep -q ' refs/heads/main$' && "
                      "! git symbolic-ref -q HEAD >/dev/null");
  auto s = open(h.repo);
  auto r = rebase::interactive_rebase(s.repo(), h.c,
                                      {{"reword", h.c, std::string("C reworded")},
                                       {"squash", h.d, std::string("C and D")},
                                       {"pick", h.e}},
                                      h.e, false);
  ASSERT_TRUE(r) << error_of(r);
  const std::string outside = trimmed(h.repo.read(".git/outside"));
  EXPECT_NE(r->find("Kept a commit made on HEAD while git ran (" + outside.substr(0, 8) +
                    ") on the branch main-kept-1"),
            std::string::npos)
      << *r;
  EXPECT_EQ(log(h.repo), "E\nC and D\nB\nA");
  EXPECT_EQ(rev(h.repo.path(), "main-kept-1"), outside);
  EXPECT_EQ(rev(h.repo.path(), "main-kept-1~1"), h.repo.head());
  EXPECT_EQ(trimmed(h.repo.git({"branch", "--format=%(refname:short)"}).out), "main\nmain-kept-1");
}

namespace {

/// The subjects of every commit a reference holds (the reflog does not count).
std::set<std::string> subjects_on_references(const TempRepo& repo) {
  std::set<std::string> out;
  std::istringstream lines(repo.git({"log", "--all", "--format=%s"}).out);
  for (std::string line; std::getline(lines, line);) out.insert(line);
  return out;
}

/// HEAD's reflog around the entry that made the commit with `subject`, so that a lost commit's
/// report shows what moved HEAD just before and after it.
std::string reflog_around(const TempRepo& repo, const std::string& subject) {
  std::vector<std::string> entries;
  std::istringstream lines(repo.git({"log", "-g", "--format=%gd %H %gs", "HEAD"}).out);
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  std::size_t at = 0;
  while (at < entries.size() && !entries[at].ends_with("commit: " + subject)) ++at;
  if (at == entries.size()) return "  (not in HEAD's reflog)\n";
  std::string out;
  for (std::size_t i = at < 8 ? 0 : at - 8; i < std::min(entries.size(), at + 9); ++i)
    out += (i == at ? "> " : "  ") + entries[i] + "\n";
  return out;
}

}  // namespace

// Another program committing in a loop while rewords run, stop and are continued or aborted:
// every commit it made is still on a branch at the end, except those a reword of this test
// replaced as its plan asked (the outside program's commits were the branch's top two), which
// are counted apart. Run as a scenario of its own (scenario.rebase_outside_commits, with a time
// budget), not with the module's quick tests.
TEST(RebaseScenario, DISABLED_OutsideCommitsAgainstRewordsAreNeverLost) {
  TempRepo repo;
  for (int i = 0; i < 4; ++i) repo.commit("base " + std::to_string(i), "f" + std::to_string(i));
  auto s = open(repo);
  std::atomic<bool> stop = false;
  std::mutex made_lock;
  std::set<std::string> made;  // the messages of the commits the other program made
  std::thread outside([&] {
    for (int n = 0; !stop; ++n) {
      auto r = tessork::test::git(
          repo.path(), {"commit", "-q", "--allow-empty", "-m", "outside " + std::to_string(n)},
          true);
      if (r.exit_code == 0) {
        std::lock_guard hold(made_lock);
        made.insert("outside " + std::to_string(n));
      }
      // Quick runs of commits stop nearly every rebase; slower ones between them let rebases
      // and continues go through too, where git's last steps meet the commits.
      const int pause = (n / 40) % 2 == 0 ? 5 + n % 7 * 3 : 40 + n % 7 * 20;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  });
  int rounds = 0, stopped = 0, aborted = 0, continued = 0, kept = 0, kept_after = 0;
  std::set<std::string> rewritten;  // outside commits a reword of this test replaced
  std::string first_failure;
  for (; rounds < 150; ++rounds) {
    auto head = trimmed(repo.git({"rev-parse", "HEAD"}).out);
    auto todo =
        rebase::rebase_todo(s.repo(), trimmed(repo.git({"rev-parse", "HEAD~1"}).out), false);
    if (!todo || todo->size() != 2) continue;  // HEAD moved between the two reads
    const std::string m = "reword " + std::to_string(rounds);
    const std::array<std::string, 2> reworded = {m + "a", m + "b"};
    auto r = rebase::interactive_rebase(
        s.repo(), (*todo)[0].id,
        {{"reword", (*todo)[0].id, reworded[0]}, {"reword", (*todo)[1].id, reworded[1]}}, head,
        false);
    // A stopped rebase is continued every other time and aborted otherwise; a continue that
    // stops again is aborted.
    for (int tries = 0; s.info()->op_in_progress && tries < 5; ++tries) {
      if (tries == 0) ++stopped;
      const bool cont = rounds % 2 == 0 && tries == 0;
      auto done = cont ? tessork::core::commit_ops::continue_operation(s.repo())
                       : tessork::core::commit_ops::abort_operation(s.repo());
      if (done) (cont ? continued : aborted)++;
      const std::string text = done ? *done : done.error().display();
      if (!done && first_failure.empty()) first_failure = text;
      kept += text.find("Kept ") != std::string::npos;
      kept_after += text.find("while git ran") != std::string::npos;
    }
    const std::string started = r ? *r : r.error().display();
    kept += started.find("Kept ") != std::string::npos;
    kept_after += started.find("while git ran") != std::string::npos;
    // An outside commit among the two reworded is replaced by its reworded copy when that
    // reword went through; a later round may reword the copy in turn, so this is read now.
    bool outside_reworded = false;
    for (const auto& c : *todo)
      outside_reworded = outside_reworded || c.summary.starts_with("outside ");
    if (!outside_reworded) continue;
    const auto on_refs = subjects_on_references(repo);
    for (std::size_t i = 0; i < todo->size(); ++i)
      if ((*todo)[i].summary.starts_with("outside ") && !on_refs.contains((*todo)[i].summary) &&
          on_refs.contains(reworded[i]))
        rewritten.insert((*todo)[i].summary);
  }
  stop = true;
  outside.join();
  ASSERT_FALSE(s.info()->op_in_progress) << "a rebase was left stopped";
  const auto on_refs = subjects_on_references(repo);
  std::vector<std::string> lost;
  for (const auto& m : made)
    if (!on_refs.contains(m) && !rewritten.contains(m)) lost.push_back(m);
  std::printf(
      "{\"rounds\":%d,\"stopped\":%d,\"continued\":%d,\"aborted\":%d,\"keptBranches\":%d,"
      "\"keptAfterGitRan\":%d,\"outsideMade\":%zu,\"outsideRewritten\":%zu,\"outsideLost\":%zu}\n",
      rounds, stopped, continued, aborted, kept, kept_after, made.size(), rewritten.size(),
      lost.size());
  if (!first_failure.empty()) std::printf("first refused finish: %s\n", first_failure.c_str());
  std::string report;
  for (const auto& m : lost)
    report += "lost \"" + m + "\"; HEAD's reflog around it:\n" + reflog_around(repo, m);
  EXPECT_TRUE(lost.empty()) << report;
}
