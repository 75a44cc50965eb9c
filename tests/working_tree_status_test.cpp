// The status walked in parts on several threads must be the status of one whole walk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/git2.hpp"
#include "core/working_tree.hpp"
#include "fixture.hpp"

namespace working_tree = tessork::core::working_tree;
namespace types = tessork::core::types;
namespace git2 = tessork::core::git2;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

namespace {

std::string describe(const std::vector<types::StatusEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.path;
    if (e.old_path) out += " <- " + *e.old_path;
    out += " staged=" + (e.staged ? types::to_string(*e.staged) : std::string("-"));
    out += " unstaged=" + (e.unstaged ? types::to_string(*e.unstaged) : std::string("-"));
    if (e.is_conflicted) out += " conflicted";
    if (e.is_submodule) out += " submodule";
    out += "\n";
  }
  return out;
}

/// A tree of folders a … e with files in several levels, committed.
void base_tree(TempRepo& repo) {
  for (const char* dir : {"a", "a/deep/er", "b", "b-c", "c", "d/x", "e"})
    for (int i = 0; i < 4; ++i)
      repo.write(std::string(dir) + "/f" + std::to_string(i) + ".txt", "line\n");
  repo.write("top.txt", "top\n");
  repo.write("a.txt", "a\n");
  repo.commit("base");
}

struct Tree {
  const char* name;
  std::function<void(TempRepo&)> make;
  bool in_parts = true;  ///< false where the answer must come from the whole walk
};

}  // namespace

TEST(WorktreeStatus, WalkInPartsGivesTheWholeWalksAnswer) {
  git2::init();
  const std::vector<Tree> trees = {
      {"clean", [](TempRepo&) {}},
      {"edits, deletions, staged and untracked files in many folders",
       [](TempRepo& r) {
         r.write("a/f1.txt", "changed\n");
         fs::remove(r.path() / "b/f2.txt");
         r.write("c/f0.txt", "staged\n");
         r.git({"add", "c/f0.txt"});
         r.write("c/f0.txt", "staged then edited\n");
         r.write("e/new.txt", "new\n");
         r.write("top-new.txt", "new\n");
       }},
      {"a rename inside one folder",
       [](TempRepo& r) {
         r.git({"mv", "a/f0.txt", "a/moved.txt"});
       },
       false},
      {"a rename across folders",
       [](TempRepo& r) {
         r.git({"mv", "a/deep/er/f0.txt", "e/moved-here.txt"});
       },
       false},
      {"renames in several folders",
       [](TempRepo& r) {
         r.git({"mv", "b/f0.txt", "b/g0.txt"});
         r.git({"mv", "d/x/f1.txt", "d/x/g1.txt"});
       },
       false},
      {"a staged deletion of a whole folder",
       [](TempRepo& r) {
         r.git({"rm", "-r", "-q", "b-c"});
       }},
      {"type changes: a file becomes a link, a file becomes a folder",
       [](TempRepo& r) {
         fs::remove(r.path() / "c/f1.txt");
         fs::create_symlink("f0.txt", r.path() / "c/f1.txt");
         fs::remove(r.path() / "top.txt");
         r.write("top.txt/inside.txt", "now a folder\n");
       }},
      {"ignored folders and files, and an untracked nested folder",
       [](TempRepo& r) {
         r.write(".gitignore", "build/\n*.log\n");
         r.write("a/.gitignore", "local-*\n");
         r.write("build/out.o", "x\n");
         r.write("a/deep/build/out.o", "x\n");
         r.write("a/local-1.txt", "x\n");
         r.write("d/x/run.log", "x\n");
         r.write("new/one/two/three.txt", "x\n");
         r.write("new/one/four.txt", "x\n");
       }},
      {"a submodule whose commit moved",
       [](TempRepo& r) {
         TempRepo sub;
         sub.commit("s1");
         r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.str(), "d/sub"});
         r.commit("with submodule");
         sub.commit("s2");
         tessork::test::git(r.path() / "d/sub", {"pull", "-q", "--no-rebase", sub.str(), "main"});
       }},
      {"CRLF line ends with core.autocrlf",
       [](TempRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         r.write("e/crlf.txt", "one\r\ntwo\r\n");
         r.write("a/f2.txt", "line\r\n");
         r.write("b/f3.txt", "other\r\n");
       }},
      {"a change that keeps size and time stamp, in a file stamped after the index",
       [](TempRepo& r) {
         // Only the file's contents can tell: its recorded stamp is not older than the index.
         r.git({"config", "core.trustctime", "false"});
         const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
         r.write("b/f1.txt", "same\n");
         fs::last_write_time(r.path() / "b/f1.txt", later);
         r.git({"add", "b/f1.txt"});
         r.write("b/f1.txt", "diff\n");
         fs::last_write_time(r.path() / "b/f1.txt", later);
       }},
      {"a file added with intent to add",
       [](TempRepo& r) {
         r.write("c/later.txt", "later\n");
         r.git({"add", "-N", "c/later.txt"});
       },
       false},
      {"changes in folders too deep to be cut, one with nothing staged",
       [](TempRepo& r) {
         const std::string deep = "k/l/m/n/o/p/";
         for (const char* leaf : {"q1/", "q2/", "q3/"})
           for (int i = 0; i < 3; ++i) r.write(deep + leaf + "g" + std::to_string(i), "g\n");
         r.commit("deep");
         r.write(deep + "q1/g0", "staged\n");
         r.git({"add", deep + "q1/g0"});
         r.write(deep + "q2/g1", "not staged\n");
         r.write(deep + "q3/new", "untracked\n");
       }},
      {"an index in format 4, whose paths are compressed",
       [](TempRepo& r) {
         r.write("d/x/f2.txt", "changed\n");
         r.git({"update-index", "--index-version", "4"});
       },
       false},
      {"a conflicted merge",
       [](TempRepo& r) {
         r.git({"checkout", "-q", "-b", "side"});
         r.write("c/f2.txt", "side\n");
         r.commit("side");
         r.git({"checkout", "-q", "main"});
         r.write("c/f2.txt", "main\n");
         r.commit("main");
         r.git({"merge", "-q", "side"}, /*may_fail=*/true);
       },
       false},
  };
  for (const auto& t : trees) {
    SCOPED_TRACE(t.name);
    TempRepo repo;
    base_tree(repo);
    t.make(repo);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    git2::Repository handle(raw);
    auto whole = working_tree::status_single(raw);
    ASSERT_TRUE(whole) << whole.error().display();
    working_tree::StatusWorkers workers;
    workers.split_from = 1;                    // walk even these small trees in parts
    for (int round = 0; round < 2; ++round) {  // fresh handles, then warm ones
      auto parts = working_tree::status(raw, &workers);
      ASSERT_TRUE(parts) << parts.error().display();
      EXPECT_EQ(describe(*parts), describe(*whole)) << "round " << round;
      EXPECT_EQ(workers.last_parts > 0, t.in_parts) << "round " << round;
    }
  }
}

// The threads' handles must leave the session's index as it was: still tied to the session's
// repository, so that staging and the racy-entry check after a read keep working; and the
// next walk must see what the staging wrote, not the index file it read before.
TEST(WorktreeStatus, WalkInPartsLeavesTheSessionsIndexUsable) {
  git2::init();
  TempRepo repo;
  base_tree(repo);
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  working_tree::StatusWorkers workers;
  workers.split_from = 1;
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(working_tree::status(raw, &workers));
  repo.write("e/f1.txt", "edited\n");
  auto staged = working_tree::stage_file(raw, "e/f1.txt");
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}).out, "e/f1.txt\n");
  auto after = working_tree::status(raw, &workers);
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(describe(*after), "e/f1.txt staged=modified unstaged=-\n");
  EXPECT_GT(workers.last_parts, 0u);
}

// A damaged index file is reported as the whole walk reports it, not read as it stands.
TEST(WorktreeStatus, WalkInPartsReportsADamagedIndexAsTheWholeWalkDoes) {
  git2::init();
  TempRepo repo;
  base_tree(repo);
  {
    // One byte of the first entry's object id changed: the layout stays well-formed, only
    // the closing checksum tells.
    std::fstream index(repo.path() / ".git/index", std::ios::in | std::ios::out | std::ios::binary);
    index.seekp(12 + 40);
    index.put('\x5a');
  }
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  auto whole = working_tree::status_single(raw);
  ASSERT_FALSE(whole);
  working_tree::StatusWorkers workers;
  workers.split_from = 1;
  auto parts = working_tree::status(raw, &workers);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().display(), whole.error().display());
}

namespace {

/// Every tracked file's modification time moved back an hour: the index's stat data is stale,
/// the content is not.
void make_stat_data_stale(const TempRepo& repo) {
  std::istringstream files(repo.git({"ls-files"}).out);
  for (std::string f; std::getline(files, f);)
    fs::last_write_time(repo.path() / f, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

/// The files whose stat data in the index does not match the file (git's diff-files does not
/// refresh it first).
std::string stale_files(const TempRepo& repo) {
  return repo.git({"diff-files", "--name-only"}).out;
}

}  // namespace

// As `git status` does: the stat data refreshed by a walk is written back, so that the next
// walk does not hash every file again; never while someone else holds git's index lock.
TEST(WorktreeStatus, AWholeWalkWritesBackTheRefreshedStatDataUnlessTheIndexIsLocked) {
  git2::init();
  TempRepo repo;
  base_tree(repo);
  make_stat_data_stale(repo);
  ASSERT_NE(stale_files(repo), "");
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
  git2::Repository handle(raw);
  working_tree::StatusWorkers workers;

  // Locked: answered as ever, nothing written, the lock left as it was.
  const fs::path lock = repo.path() / ".git" / "index.lock";
  std::ofstream(lock) << "someone else's";
  auto locked = working_tree::status(raw, &workers);
  ASSERT_TRUE(locked) << locked.error().display();
  EXPECT_EQ(describe(*locked), "");
  EXPECT_FALSE(workers.wrote_index);
  EXPECT_NE(stale_files(repo), "");
  std::ifstream kept(lock);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
  fs::remove(lock);

  // The walk after it reads the index file as it is now: what someone else staged meanwhile.
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});
  make_stat_data_stale(repo);
  auto written = working_tree::status(raw, &workers);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(describe(*written), "new.txt staged=added unstaged=-\n");
  EXPECT_TRUE(workers.wrote_index);
  EXPECT_EQ(stale_files(repo), "");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}).out, "new.txt\n");
  EXPECT_FALSE(fs::exists(lock));
  // Nothing of the walk's own is left in the git folder.
  for (const auto& e : fs::directory_iterator(repo.path() / ".git"))
    EXPECT_FALSE(e.path().filename().string().starts_with("index.")) << e.path();

  // Fresh now: the next walk writes nothing, and the session's index object reads the new file.
  auto again = working_tree::status(raw, &workers);
  ASSERT_TRUE(again);
  EXPECT_FALSE(workers.wrote_index);
  repo.write("e/f1.txt", "edited\n");
  ASSERT_TRUE(working_tree::stage_file(raw, "e/f1.txt"));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}).out, "e/f1.txt\nnew.txt\n");
}

/// A staged rename reads as git's `git status` shows it: the new path with its old one, whether
/// or not the content changed too, and whether or not the working tree changed it again.
TEST(WorktreeStatus, RenamesReadAsGitShowsThem) {
  git2::init();
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::function<void(TempRepo&)> make;
    const char* expected;
  } cases[] = {
      {"staged rename with an edit",
       [](TempRepo& r) {
         r.git({"mv", "a.txt", "b.txt"});
         r.write("b.txt", r.read("b.txt") + "more\n");
         r.git({"add", "b.txt"});
       },
       "b.txt <- a.txt staged=renamed unstaged=-\n"},
      {"staged rename, edited after",
       [](TempRepo& r) {
         r.git({"mv", "a.txt", "b.txt"});
         r.write("b.txt", r.read("b.txt") + "more\n");
       },
       "b.txt <- a.txt staged=renamed unstaged=modified\n"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit("base", "a.txt", twenty);
    c.make(repo);
    auto s = tessork::test::open(repo);
    auto entries = working_tree::status(s.repo(), nullptr);
    ASSERT_TRUE(entries) << entries.error().display();
    EXPECT_EQ(describe(*entries), c.expected) << c.name << "\n"
                                              << repo.git({"status", "--porcelain"}).out;
  }
}
