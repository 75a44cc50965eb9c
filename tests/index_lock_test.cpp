// Commands that write the working tree or the index, run while another program takes git's
// index lock: each answer is a success that reached the disk, or an error after which the
// repository is exactly as it was.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "ipc_fixture.hpp"

extern char** environ;

using tessork::test::Answer;
using tessork::test::js;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace fs = std::filesystem;

namespace {

const std::string kLocked = "the index is locked";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The index's entries and every file of the working tree.
std::string work_of(const fs::path& dir) {
  std::string s = "index\n" + tessork::test::git(dir, {"ls-files", "-s"}).out;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), dir).string();
    files[rel] = it->is_directory() ? "<dir>" : read_file(it->path());
  }
  for (const auto& [path, content] : files) s += "file " + path + "\n" + content;
  return s;
}

/// What a failed command must leave as it was: HEAD, every reference, the stash list, the
/// index's entries (without their stat data, which an index refresh rewrites), the
/// configuration, a merge in progress, the linked worktrees, the submodules' git folders and
/// every file of the working tree.
std::string snapshot(const fs::path& dir) {
  const fs::path git = dir / ".git";
  std::string s =
      "HEAD " + read_file(git / "HEAD") +
      tessork::test::git(dir, {"for-each-ref", "--format=%(refname) %(objectname)"}).out +
      "stash log\n" + read_file(git / "logs/refs/stash") + "config\n" + read_file(git / "config") +
      (fs::exists(git / "MERGE_HEAD") ? "merging\n" : "") +
      // With the index, ".gitmodules" and the configuration: the submodule list.
      "worktrees\n";
  // The linked worktrees as git lists them, read from their files: a git run per snapshot
  // would double the time of the trials.
  if (fs::exists(git / "worktrees"))
    for (const auto& e : fs::directory_iterator(git / "worktrees"))
      s += e.path().filename().string() + " " + read_file(e.path() / "gitdir") +
           read_file(e.path() / "HEAD") + (fs::exists(e.path() / "locked") ? "locked\n" : "");
  s += "modules\n";
  if (fs::exists(git / "modules"))
    for (const auto& e : fs::recursive_directory_iterator(git / "modules"))
      if (e.path().filename() == "HEAD") s += fs::relative(e.path(), git).string() + "\n";
  return s + work_of(dir);
}

/// Another program working in the repository while a command runs.
enum class Contender { Locker, Refresh };

class Contention {
 public:
  Contention(Contender kind, fs::path dir) : dir_(std::move(dir)) {
    const int before = runs;
    thread_ = std::thread(
        kind == Contender::Locker ? &Contention::lock_loop : &Contention::refresh_loop, this);
    // The command starts once the other program is at work, not while its first git starts.
    for (int i = 0; i < 2000 && kind == Contender::Refresh && runs == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Contention() {
    stop_ = true;
    thread_.join();
  }

 private:
  /// Takes and gives up index.lock as git does (O_CREAT|O_EXCL, then unlink), holding it
  /// for a moment each time, as fast as it can.
  void lock_loop() {
    const std::string lock = (dir_ / ".git/index.lock").string();
    while (!stop_) {
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ::unlink(lock.c_str());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  /// An IDE's refresh of the index: the real git, one run after another.
  void refresh_loop() {
    const std::string dir = dir_.string();
    const char* argv[] = {"git", "-C", dir.c_str(), "update-index", "-q", "--refresh", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    while (!stop_) {
      pid_t pid = 0;
      if (posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        break;
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ++runs;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

 public:
  static inline std::atomic<int> runs{0};

 private:
  fs::path dir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const char* name_of(Contender c) {
  return c == Contender::Locker ? "index.lock loop" : "git update-index --refresh loop";
}

/// Twenty numbered lines: a change at line 2 and one at line 18 are two hunks.
std::string lines(int changed_a = 0, int changed_b = 0) {
  std::string s;
  for (int i = 1; i <= 20; ++i)
    s += (i == changed_a || i == changed_b ? "changed " : "") + std::to_string(i) + "\n";
  return s;
}

/// The repositories each command starts from, made once and copied for every trial.
/// "work": two hunks in a.txt, a staged new d.txt, an untracked u.txt and two stash entries;
/// "mod": the same without anything staged (a stash applies only onto a clean index);
/// "conflict": a merge stopped on a conflict in a.txt; "submodule": a submodule of `source`
/// recorded but not cloned.
struct Templates {
  TempDir root;
  TempRepo source{true};
  std::string first, other, b2;
  Templates() {
    TempRepo base;
    first = base.commit("first", "a.txt", lines());
    base.write("b.txt", "b\n");
    base.git({"add", "b.txt"});
    base.git({"commit", "-q", "-m", "b"});
    const std::string behind = base.head();
    base.write("b.txt", "b2\n");
    base.git({"commit", "-q", "-am", "b2"});
    b2 = base.head();
    base.git({"branch", "behind", behind});
    base.git({"checkout", "-q", "-b", "other", behind});
    base.write("c.txt", "c\n");
    base.git({"add", "c.txt"});
    base.git({"commit", "-q", "-m", "c"});
    other = base.head();
    base.git({"remote", "add", "origin", (root.path() / "nowhere").string()});
    base.git({"update-ref", "refs/remotes/origin/topic", other});
    base.git({"checkout", "-q", "main"});
    for (const char* content : {"b-s1\n", "b-s0\n"}) {
      base.write("b.txt", content);
      base.git({"stash", "-q"});
    }
    base.write("a.txt", lines(2, 18));
    base.write("u.txt", "untracked\n");
    fs::copy(base.path(), root.path() / "mod", fs::copy_options::recursive);
    base.write("d.txt", "d\n");
    base.git({"add", "d.txt"});
    fs::copy(base.path(), root.path() / "work", fs::copy_options::recursive);

    TempRepo conflict;
    conflict.commit("first", "a.txt", lines());
    conflict.git({"checkout", "-q", "-b", "theirs"});
    conflict.commit("theirs", "a.txt", lines(5));
    conflict.git({"checkout", "-q", "main"});
    conflict.commit("ours", "a.txt", "ours\n" + lines());
    conflict.commit("ours again", "a.txt", lines(4, 5));
    EXPECT_NE(conflict.git({"merge", "-q", "theirs"}, true).exit_code, 0);
    fs::copy(conflict.path(), root.path() / "conflict", fs::copy_options::recursive);

    TempRepo library;
    library.commit("library", "lib.txt", "lib\n");
    library.git({"push", "-q", source.str(), "main"});
    TempRepo super;
    super.commit("super");
    super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.str(), "lib"});
    super.git({"commit", "-q", "-m", "lib"});
    super.git({"submodule", "deinit", "-q", "-f", "lib"});
    fs::remove_all(super.path() / ".git/modules");
    fs::copy(super.path(), root.path() / "submodule", fs::copy_options::recursive);
  }
};

/// git refuses a submodule from a local path unless the user's configuration allows the
/// file protocol; the submodule trials allow it as a user would, the program never does.
struct FileProtocolAllowed {
  FileProtocolAllowed() {
    tessork::test::git(".", {"config", "--global", "protocol.file.allow", "always"});
  }
  ~FileProtocolAllowed() {
    tessork::test::git(".", {"config", "--global", "--unset-all", "protocol.file.allow"}, true);
  }
};

/// A linked worktree beside the trial's repository, on a branch of its own.
void add_linked(const fs::path& dir) {
  tessork::test::git(dir, {"worktree", "add", "-q", "-b", "linked", dir.string() + "-linked"});
}

const char* kPatch = "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b2\n+patched\n";

struct Case {
  std::string what;
  std::string command;
  std::string from;  ///< the template
  std::function<std::string(const Templates&, const fs::path& dir)> args;
  /// Made in the trial's copy before the command runs (a linked worktree).
  std::function<void(const fs::path& dir)> prepare = {};
};

struct Tally {
  int ok = 0, refused = 0, broken = 0;
  std::string first_broken, first_refusal;
};

/// The commands that write the index or the working tree's files.
std::vector<Case> index_writers() {
  return {
      {"discard a file", "discard_file", "work",
       [](const Templates&, const fs::path&) { return R"("file":"a.txt")"; }},
      {"discard all", "discard_all", "work",
       [](const Templates&, const fs::path&) { return R"("x":0)"; }},
      {"discard a hunk", "discard_hunk", "work",
       [](const Templates&, const fs::path&) { return R"("file":"a.txt","hunk":0)"; }},
      {"discard lines", "discard_hunk", "work",
       [](const Templates&, const fs::path&) { return R"("file":"a.txt","hunk":1,"lines":[4])"; }},
      {"stage a file", "stage_file", "work",
       [](const Templates&, const fs::path&) { return R"("file":"a.txt")"; }},
      {"stage all", "stage_all", "work",
       [](const Templates&, const fs::path&) { return R"("x":0)"; }},
      {"unstage a file", "unstage_file", "work",
       [](const Templates&, const fs::path&) { return R"("file":"d.txt")"; }},
      {"unstage all", "unstage_all", "work",
       [](const Templates&, const fs::path&) { return R"("x":0)"; }},
      {"stage a hunk", "stage_hunk", "work",
       [](const Templates&, const fs::path&) { return R"("file":"a.txt","hunk":0)"; }},
      {"stage lines", "stage_hunk", "work",
       [](const Templates&, const fs::path&) {
         return R"("file":"a.txt","hunk":1,"lines":[3,4])";
       }},
      {"unstage a hunk", "unstage_hunk", "work",
       [](const Templates&, const fs::path&) { return R"("file":"d.txt","hunk":0)"; }},
      {"soft reset", "reset_to_commit", "work",
       [](const Templates& t, const fs::path&) {
         return "\"id\":" + js(t.first) + ",\"mode\":\"soft\"";
       }},
      {"mixed reset", "reset_to_commit", "work",
       [](const Templates& t, const fs::path&) {
         return "\"id\":" + js(t.first) + ",\"mode\":\"mixed\"";
       }},
      {"hard reset", "reset_to_commit", "work",
       [](const Templates& t, const fs::path&) {
         return "\"id\":" + js(t.first) + ",\"mode\":\"hard\"";
       }},
      {"stash save", "stash_save", "work",
       [](const Templates&, const fs::path&) { return R"("message":"m")"; }},
      {"stash apply", "stash_apply", "mod",
       [](const Templates&, const fs::path&) { return R"("index":0)"; }},
      {"stash pop", "stash_pop", "mod",
       [](const Templates&, const fs::path&) { return R"("index":0)"; }},
      {"stash drop", "stash_drop", "mod",
       [](const Templates&, const fs::path&) { return R"("index":1)"; }},
      {"checkout a branch", "checkout_branch", "mod",
       [](const Templates&, const fs::path&) { return R"("name":"other")"; }},
      {"checkout a commit", "checkout_commit", "mod",
       [](const Templates& t, const fs::path&) { return "\"id\":" + js(t.other); }},
      {"checkout a remote branch", "checkout_remote_branch", "mod",
       [](const Templates&, const fs::path&) { return R"("name":"origin/topic")"; }},
      {"fast-forward", "fast_forward_branch", "mod",
       [](const Templates&, const fs::path&) {
         return R"("branchName":"behind","target":"main")";
       }},
      {"resolve a conflict block", "resolve_conflict", "conflict",
       [](const Templates&, const fs::path&) {
         return R"("file":"a.txt","block":0,"choice":"theirs")";
       }},
      {"cherry-pick", "cherry_pick", "mod",
       [](const Templates& t, const fs::path&) { return "\"id\":" + js(t.other); }},
      {"revert", "revert_commit", "mod",
       [](const Templates& t, const fs::path&) { return "\"id\":" + js(t.b2); }},
      {"apply a patch", "apply_patch", "mod",
       [](const Templates&, const fs::path&) {
         return "\"patchContent\":" + js(kPatch) + ",\"threeWay\":false";
       }},
      {"apply a patch three-way", "apply_patch", "mod",
       [](const Templates&, const fs::path&) {
         return "\"patchContent\":" + js(kPatch) + ",\"threeWay\":true";
       }},
  };
}

/// The commands that add submodules or change linked worktrees. Only the addition of a
/// submodule writes this working tree's index; the others write files and git folders of
/// their own, which git itself changes without this tree's index lock.
std::vector<Case> submodule_and_worktree_writers() {
  return {
      {"add a submodule", "add_submodule", "mod",
       [](const Templates& t, const fs::path&) {
         return "\"url\":" + js(t.source.str()) + ",\"submodule\":\"lib\"";
       }},
      {"update submodules", "update_submodules", "submodule",
       [](const Templates&, const fs::path&) { return R"("x":0)"; }},
      {"add a worktree", "add_worktree", "mod",
       [](const Templates&, const fs::path& dir) {
         return "\"worktree\":" + js(dir.string() + "-linked") + ",\"newBranch\":\"linked\"";
       }},
      {"remove a worktree", "remove_worktree", "mod",
       [](const Templates&, const fs::path& dir) {
         return "\"worktree\":" + js(dir.string() + "-linked") + ",\"force\":false";
       },
       add_linked},
      {"prune worktrees", "prune_worktrees", "mod",
       [](const Templates&, const fs::path&) { return R"("x":0)"; },
       [](const fs::path& dir) {
         add_linked(dir);
         fs::remove_all(dir.string() + "-linked");
       }},
  };
}

/// Runs every case `trials` times against the contender and reports per command.
void run_cases(Contender contender, int trials, const std::vector<Case>& cases) {
  const Templates t;
  const TempDir trials_dir;
  int n = 0;
  bool all_sound = true;
  for (const auto& c : cases) {
    Tally tally;
    for (int i = 0; i < trials; ++i) {
      const fs::path dir = trials_dir.path() / std::to_string(n++);
      fs::copy(t.root.path() / c.from, dir, fs::copy_options::recursive);
      if (c.prepare) c.prepare(dir);
      // The copy's files have new stat data: refreshed, the index is as git keeps it.
      tessork::test::git(dir, {"update-index", "-q", "--refresh"}, true);
      const std::string before = snapshot(dir);
      TestApp app;
      Answer answer;
      {
        Contention busy(contender, dir);
        answer = app.call(c.command, "{\"path\":" + js(dir.string()) + "," + c.args(t, dir) + "}");
      }
      const std::string after = snapshot(dir);
      // A success changed something that reached the disk; a failure changed nothing.
      const bool sound = answer.ok ? after != before : after == before;
      if (!sound && tally.broken++ == 0)
        tally.first_broken = (answer.ok ? "success with no change" : answer.text);
      if (sound) ++(answer.ok ? tally.ok : tally.refused);
      if (sound && !answer.ok && tally.first_refusal.empty()) tally.first_refusal = answer.text;
      fs::remove_all(dir);
      fs::remove_all(dir.string() + "-linked");
    }
    std::cout << "[" << name_of(contender) << "] " << c.what << " (" << c.command << "): " << trials
              << " trials, " << tally.ok << " succeeded, " << tally.refused
              << " refused with nothing changed, " << tally.broken << " broken"
              << (tally.broken ? " (first: " + tally.first_broken + ")" : "")
              << (tally.first_refusal.empty()
                      ? ""
                      : "; refused with: " + tally.first_refusal.substr(0, 90))
              << "\n";
    EXPECT_EQ(tally.broken, 0) << c.what << ": " << tally.first_broken;
    all_sound = all_sound && tally.broken == 0;
  }
  EXPECT_TRUE(all_sound);
}

/// One command against one contender: each its own test, so that the trials of all of them
/// run side by side and none holds the suite for minutes.
struct Trials {
  Contender contender;
  Case c;
  bool file_protocol;  ///< the submodule trials clone from a local path
};

std::vector<Trials> all_trials() {
  std::vector<Trials> out;
  for (const Contender contender : {Contender::Locker, Contender::Refresh}) {
    for (auto& c : index_writers()) out.push_back({contender, std::move(c), false});
    for (auto& c : submodule_and_worktree_writers()) out.push_back({contender, std::move(c), true});
  }
  return out;
}

/// The test's name: the command's description and the contender, as letters and underscores.
std::string trial_name(const ::testing::TestParamInfo<Trials>& info) {
  std::string name = info.param.c.what +
                     (info.param.contender == Contender::Locker ? " lock loop" : " refresh loop");
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class IndexLockTrials : public ::testing::TestWithParam<Trials> {};

}  // namespace

TEST_P(IndexLockTrials, EachAnswerIsASuccessOrAnErrorThatChangedNothing) {
  std::optional<FileProtocolAllowed> allowed;
  if (GetParam().file_protocol) allowed.emplace();
  run_cases(GetParam().contender, 20, {GetParam().c});
}

INSTANTIATE_TEST_SUITE_P(Writers, IndexLockTrials, ::testing::ValuesIn(all_trials()), trial_name);

TEST(IndexLock, AStageRefusedByTheLockLeavesStatusAndTheNextCommitAsGitSeesTheIndex) {
  TempRepo repo;
  repo.commit("first", "f.txt", "f\n");
  repo.commit("second", "g.txt", "g\n");
  repo.write("f.txt", "f changed\n");
  repo.write("g.txt", "g changed\n");
  TestApp app;
  const std::string path = "{\"path\":" + js(repo.str());
  const std::string unstaged =
      R"([{"path":"f.txt","oldPath":null,"staged":null,"unstaged":"modified","isConflicted":false,"isSubmodule":false},)"
      R"({"path":"g.txt","oldPath":null,"staged":null,"unstaged":"modified","isConflicted":false,"isSubmodule":false}])";
  ASSERT_EQ(app.call("status", path + "}"), (Answer{true, unstaged}));

  for (const char* command : {"stage_file", "stage_all"}) {
    SCOPED_TRACE(command);
    repo.write(".git/index.lock", "");
    const Answer refused = app.call(command, path + R"(,"file":"f.txt"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find(kLocked), std::string::npos) << refused.text;
    fs::remove(repo.path() / ".git/index.lock");
    EXPECT_EQ(repo.git({"status", "--porcelain"}).out, " M f.txt\n M g.txt\n");
    EXPECT_EQ(app.call("status", path + "}"), (Answer{true, unstaged}));
  }

  // Staging all again stages both, and the commit holds what the page showed as staged.
  ASSERT_TRUE(app.call("stage_all", path + "}").ok);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}).out, "f.txt\ng.txt\n");
  repo.write(".git/index.lock", "");
  EXPECT_FALSE(app.call("unstage_file", path + R"(,"file":"g.txt"})").ok);
  fs::remove(repo.path() / ".git/index.lock");
  const Answer commit = app.call("create_commit", path + R"(,"message":"both","amend":false})");
  ASSERT_TRUE(commit.ok) << commit.text;
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}).out, "f.txt\ng.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}).out, "");
  EXPECT_EQ(app.call("status", path + "}"), (Answer{true, "[]"}));
}

// Every kind of index writer, refused by a lock another program holds, with libgit2 writing
// (stage, discard, checkout) or git (apply, cherry-pick, merge): each leaves the session's
// status and the next commit exactly as git's index has them.
TEST(IndexLock, AnyWriterRefusedByTheLockLeavesStatusAndTheNextCommitAsGitSeesTheIndex) {
  TempRepo repo;
  repo.commit("first", "f.txt", lines());
  repo.commit("second", "g.txt", "g\n");
  repo.git({"checkout", "-q", "-b", "other"});
  const std::string other = repo.commit("other", "h.txt", "h\n");
  repo.git({"checkout", "-q", "main"});
  repo.write("f.txt", lines(2, 18));
  repo.write("g.txt", "g changed\n");
  TestApp app;
  const std::string path = "{\"path\":" + js(repo.str());
  const Answer shown = app.call("status", path + "}");
  ASSERT_TRUE(shown.ok) << shown.text;
  const std::string git_sees = repo.git({"status", "--porcelain"}).out;
  ASSERT_EQ(git_sees, " M f.txt\n M g.txt\n");

  const std::pair<const char*, std::string> writers[] = {
      {"stage_file", R"("file":"f.txt")"},
      {"stage_hunk", R"("file":"f.txt","hunk":0)"},
      {"stage_hunk", R"("file":"f.txt","hunk":1,"lines":[3])"},
      {"stage_all", R"("x":0)"},
      {"discard_hunk", R"("file":"f.txt","hunk":0)"},
      {"checkout_commit", "\"id\":" + js(other)},
      {"apply_patch", "\"patchContent\":" + js("--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1 @@\n+n\n") +
                          ",\"threeWay\":false"},
      {"cherry_pick", "\"id\":" + js(other)},
      {"merge_branch", R"("name":"other")"},
  };
  for (const auto& [command, args] : writers) {
    SCOPED_TRACE(std::string(command) + " " + args);
    repo.write(".git/index.lock", "");
    const Answer refused = app.call(command, path + "," + args + "}");
    EXPECT_FALSE(refused.ok);
    fs::remove(repo.path() / ".git/index.lock");
    EXPECT_EQ(repo.git({"status", "--porcelain"}).out, git_sees);
    EXPECT_EQ(app.call("status", path + "}"), shown);
  }

  // What is staged now is what git stages, and the commit holds that and nothing else.
  ASSERT_TRUE(app.call("stage_file", path + R"(,"file":"g.txt"})").ok);
  const Answer commit = app.call("create_commit", path + R"(,"message":"g only","amend":false})");
  ASSERT_TRUE(commit.ok) << commit.text;
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}).out, "g.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}).out, " M f.txt\n");
}

// A pop applies, then drops the entry; another program taking the stash list's lock can make
// the drop fail after the apply. Each answer says what happened: popped, refused with nothing
// changed, or applied with the entry kept (and the tree exactly as a pop leaves it).
TEST(IndexLock, AStashPopAgainstALockedStashListSaysWhatItDid) {
  const Templates t;
  const TempDir trials_dir;
  const auto copy = [&](const std::string& name) {
    const fs::path dir = trials_dir.path() / name;
    fs::copy(t.root.path() / "mod", dir, fs::copy_options::recursive);
    tessork::test::git(dir, {"update-index", "-q", "--refresh"}, true);
    return dir;
  };
  const auto stash_list = [](const fs::path& dir) {
    return tessork::test::git(dir, {"stash", "list", "--format=%H"}).out;
  };
  const fs::path plain = copy("plain");
  const std::string listed = stash_list(plain), before = work_of(plain);
  ASSERT_TRUE(TestApp().call("stash_pop", "{\"path\":" + js(plain.string()) + R"(,"index":0})").ok);
  const std::string popped = work_of(plain), popped_list = stash_list(plain);

  int ok = 0, refused = 0, kept = 0, broken = 0;
  std::string first_broken;
  for (int i = 0; i < 20; ++i) {
    const fs::path dir = copy(std::to_string(i));
    TestApp app;
    std::atomic<bool> stop{false};
    std::thread locker([&] {
      const std::string lock = (dir / ".git/refs/stash.lock").string();
      while (!stop) {
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
          ::close(fd);
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          ::unlink(lock.c_str());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    const Answer answer = app.call("stash_pop", "{\"path\":" + js(dir.string()) + R"(,"index":0})");
    stop = true;
    locker.join();
    const std::string work = work_of(dir), list = stash_list(dir);
    if (answer.ok && work == popped && list == popped_list)
      ++ok;
    else if (!answer.ok && answer.text.find("nothing was changed") != std::string::npos &&
             work == before && list == listed)
      ++refused;
    else if (!answer.ok &&
             answer.text.find("the stash was applied, but its entry could not be dropped") !=
                 std::string::npos &&
             work == popped && list == listed)
      ++kept;
    else if (broken++ == 0)
      first_broken = answer.ok ? "success" : answer.text;
  }
  std::cout << "[stash list lock loop] stash pop: 20 trials, " << ok << " popped, " << refused
            << " refused with nothing changed, " << kept << " applied with the entry kept, "
            << broken << " broken\n";
  EXPECT_EQ(broken, 0) << first_broken;
}

// A submodule is cloned before its entries go into the index under git's lock; with the lock
// taken then, the clone, its git folder, its configuration and its ".gitmodules" lines go
// again, whether ".gitmodules" was there before or not. Once the lock is free it is added.
TEST(IndexLock, ASubmoduleAddedWhileTheIndexIsLockedLeavesNothingBehind) {
  const Templates t;
  const FileProtocolAllowed allowed;
  const TempDir trials_dir;
  for (const char* from : {"mod", "submodule"}) {
    SCOPED_TRACE(from);
    const fs::path dir = trials_dir.path() / from;
    fs::copy(t.root.path() / from, dir, fs::copy_options::recursive);
    std::ofstream(dir / ".git/index.lock").close();
    const std::string before = snapshot(dir);
    TestApp app;
    const std::string call = "{\"path\":" + js(dir.string()) + ",\"url\":" + js(t.source.str()) +
                             R"(,"submodule":"vendor/new"})";
    const Answer refused = app.call("add_submodule", call);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find(kLocked), std::string::npos) << refused.text;
    EXPECT_EQ(snapshot(dir), before);
    fs::remove(dir / ".git/index.lock");
    const Answer added = app.call("add_submodule", call);
    ASSERT_TRUE(added.ok) << added.text;
    EXPECT_EQ(tessork::test::git(dir, {"diff", "--cached", "--name-status"}).out,
              std::string(from) == "mod" ? "A\t.gitmodules\nA\tvendor/new\n"
                                         : "M\t.gitmodules\nA\tvendor/new\n");
    EXPECT_TRUE(fs::exists(dir / "vendor/new/lib.txt"));
  }
}

// HEAD.lock, held by another program, is found only when HEAD is moved, after the files are
// switched: they are put back (the edit of a.txt carried over stays), the index and HEAD are
// as they were, and a remote branch's checkout leaves no branch or upstream behind.
TEST(IndexLock, ACheckoutThatCannotMoveHeadPutsTheFilesBack) {
  const Templates t;
  const TempDir trials_dir;
  const std::pair<const char*, std::string> checkouts[] = {
      {"checkout_branch", R"("name":"other")"},
      {"checkout_commit", "\"id\":" + js(t.other)},
      {"checkout_remote_branch", R"("name":"origin/topic")"},
  };
  for (const auto& [command, args] : checkouts) {
    SCOPED_TRACE(command);
    const fs::path dir = trials_dir.path() / command;
    fs::copy(t.root.path() / "mod", dir, fs::copy_options::recursive);
    std::ofstream(dir / ".git/HEAD.lock").close();
    const std::string before = snapshot(dir);
    const Answer refused =
        TestApp().call(command, "{\"path\":" + js(dir.string()) + "," + args + "}");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("the files were put back, nothing was changed"), std::string::npos)
        << refused.text;
    EXPECT_EQ(snapshot(dir), before);
  }
}

namespace {

/// A lock file as a git program killed long ago left it: a minute old.
void leave_lock(const TempRepo& repo) {
  repo.write(".git/index.lock", "");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(repo.path() / ".git/index.lock", old);
}

/// A git program at work in the repository for as long as the object lives: it waits on its
/// input, its folder inside the working tree.
class GitAtWork {
 public:
  explicit GitAtWork(const fs::path& dir) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string d = dir.string();
    const char* argv[] = {"git", "-C", d.c_str(), "cat-file", "--batch", nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "git", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
    // Its folder is the repository once git has read -C.
    for (int i = 0; i < 2000; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ec) == fs::canonical(dir))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~GitAtWork() {
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
};

}  // namespace

// After a kill -9 git's lock stays and every write is refused, as with git; the refusal names
// the file, and only a lock no git program can be holding is offered for removal and removed.
TEST(IndexLock, ALockLeftBehindIsNamedAndRemovedOnlyWhenNoGitIsAtWork) {
  TempRepo repo;
  repo.commit("first", "f.txt", "f\n");
  repo.write("f.txt", "changed\n");
  TestApp app;
  const std::string path = "{\"path\":" + js(repo.str()) + "}";
  const std::string file = "{\"path\":" + js(repo.str()) + ",\"file\":\"f.txt\"}";
  const std::string lock = (repo.path() / ".git/index.lock").string();
  const std::string busy =
      "the index is locked: another git program is working in this "
      "repository (or one that crashed left " +
      lock + " behind); nothing was changed";
  const std::string not_removed =
      lock +
      " may belong to a git program still at work in this repository (or it was taken a "
      "moment ago); it was not removed";

  // Taken a moment ago: perhaps a writer at work.
  repo.write(".git/index.lock", "");
  EXPECT_EQ(app.call("stage_file", file), (Answer{false, busy}));
  EXPECT_EQ(app.call("remove_stale_lock", path), (Answer{false, not_removed}));
  EXPECT_TRUE(fs::exists(lock));

  leave_lock(repo);
  {
    GitAtWork git(repo.path());
    EXPECT_EQ(app.call("stage_file", file), (Answer{false, busy}));
    EXPECT_EQ(app.call("remove_stale_lock", path), (Answer{false, not_removed}));
    EXPECT_TRUE(fs::exists(lock));
  }
  EXPECT_EQ(app.call("stage_file", file),
            (Answer{false, "the index is locked: " + lock +
                               " was left behind by a git program that stopped (none is "
                               "running in this repository); nothing was changed"}));
  const std::string before = snapshot(repo.path());
  EXPECT_EQ(app.call("remove_stale_lock", path),
            (Answer{true, js("Removed the stale lock " + lock)}));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(snapshot(repo.path()), before);
  EXPECT_EQ(app.call("remove_stale_lock", path),
            (Answer{false, "there is no " + lock + " to remove"}));
  EXPECT_TRUE(app.call("stage_file", file).ok);

  // Only a regular file is removed: a folder or a link of that name stays.
  fs::create_directory(lock);
  EXPECT_EQ(app.call("remove_stale_lock", path),
            (Answer{false, lock + " is not a regular file; nothing was removed"}));
  fs::remove(lock);
  repo.write("elsewhere", "");
  fs::create_symlink(repo.path() / "elsewhere", lock);
  EXPECT_EQ(app.call("remove_stale_lock", path),
            (Answer{false, lock + " is not a regular file; nothing was removed"}));
  EXPECT_TRUE(fs::exists(repo.path() / "elsewhere"));
  fs::remove(lock);
}
