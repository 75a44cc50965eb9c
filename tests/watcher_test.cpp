#include "watcher/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "ipc_fixture.hpp"

namespace fs = std::filesystem;
namespace watcher = tessork::app::watcher;
using namespace std::chrono_literals;
using tessork::test::TempDir;
using tessork::test::TempRepo;

namespace {

/// Collects the events a watcher emits.
class Events {
 public:
  tessork::app::EventEmitter emitter() {
    return [this, token = token_](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      got_.push_back(name + " " + payload);
      changed_.notify_all();
    };
  }
  /// Waits (generously) until `n` events have come; gives what came.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return got_.size() >= n; });
    return got_;
  }
  /// Gives what came after letting a quiet spell pass (longer than any window).
  std::vector<std::string> after_quiet(std::chrono::milliseconds quiet = 1200ms) {
    std::this_thread::sleep_for(quiet);
    std::lock_guard lock(mutex_);
    return got_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    got_.clear();
  }
  /// Expires once every copy of the emitter is gone, which the watcher thread's end causes.
  std::weak_ptr<int> token() const { return token_; }
  void forget_token() { token_.reset(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> got_;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

std::string event(const std::string& key, const char* kind) {
  return "repo-changed {\"path\":\"" + key + "\",\"kind\":\"" + kind + "\"}";
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ends_within(const std::weak_ptr<int>& token, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!token.expired() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  return token.expired();
}

/// A repository opened as the page opens it: a status read, then the watch, with the page's
/// calls on it.
struct Opened {
  explicit Opened(const TempRepo& repo) : path(R"({"path":")" + repo.str() + "\"") {
    EXPECT_TRUE(call("status").ok);
    watch = watcher::spawn(events.emitter(), repo.path(), repo.str());
  }
  /// `command` on the repository; `more` is the rest of the arguments (`,"file":"a.txt"`).
  tessork::test::Answer call(const std::string& command, const std::string& more = "") const {
    return app.call(command, path + more + "}");
  }
  tessork::test::TestApp app;
  std::string path;
  Events events;
  tessork::TextResult<std::shared_ptr<watcher::Watcher>> watch = tessork::Fail("not watched yet");
};

}  // namespace

TEST(WatcherClassify, PlacesBelowTheRoot) {
  struct Case {
    std::vector<std::string> paths;
    bool repository;
    bool worktree;
  } cases[] = {
      {{"/r/file.txt"}, false, true},
      {{"/r"}, false, true},  // the root itself
      {{"/r/sub/.git/HEAD"}, false, true},
      {{"/r/.github/x"}, false, true},
      {{"/r/.git"}, true, false},
      {{"/r/.git/HEAD"}, true, false},
      {{"/r/.git/refs/heads/main"}, true, false},
      {{"/r/.git/index.lock"}, false, false},
      {{"/r/.git/refs/heads/main.lock"}, false, false},
      {{"/r/.git/.lock"}, false, false},
      {{"/r/.git/objects"}, false, false},
      {{"/r/.git/objects/ab/cdef"}, false, false},
      {{"/r/.git/lfs"}, false, false},
      {{"/r/.git/lfs/cache/locks/refs/heads/main/remote"}, false, false},
      {{"/r/.git/lfsconfig"}, true, false},
      {{"/r/.git/lock"}, true, false},
      {{"/other/file", "/rr/file"}, false, false},
      {{"/r/build/out.o"}, false, false},  // ignored below
      {{"/r/build/out.o", "/r/.git/index"}, true, false},
  };
  const watcher::IgnoreCheck ignored = [](const std::string& rel) {
    return rel.starts_with("build");
  };
  for (const auto& c : cases) {
    watcher::Flags flags;
    watcher::classify(watcher::Notification{c.paths}, &ignored, "/r", flags);
    EXPECT_EQ(flags.repository, c.repository) << c.paths[0];
    EXPECT_EQ(flags.worktree, c.worktree) << c.paths[0];
  }
  watcher::Flags flags;
  watcher::classify(watcher::Notification{{"/r/build/out.o"}}, nullptr, "/r", flags);
  EXPECT_TRUE(flags.worktree);  // no checker: everything counts

  watcher::Flags failed;
  watcher::classify(watcher::Notification{{"/r/a", "/r/.git/HEAD"}, true, false}, &ignored, "/r",
                    failed);
  EXPECT_FALSE(failed.repository || failed.worktree);

  watcher::Flags lost;
  watcher::classify(watcher::Notification{{}, false, true}, &ignored, "/r", lost);
  EXPECT_TRUE(lost.repository && lost.worktree);  // a lost queue may hide both kinds
  EXPECT_TRUE(lost.beyond_index);

  // Whether the index file is all that changed in the git folder.
  for (const auto& [paths, beyond] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"/r/.git/index"}, false},
           {{"/r/.git/index.lock", "/r/.git/index", "/r/file.txt"}, false},
           {{"/r/.git/index", "/r/.git/HEAD"}, true},
           {{"/r/.git/refs/index"}, true},
       }) {
    watcher::Flags f;
    watcher::classify(watcher::Notification{paths}, &ignored, "/r", f);
    EXPECT_TRUE(f.repository) << paths.back();
    EXPECT_EQ(f.beyond_index, beyond) << paths.back();
  }
}

TEST(Watcher, BurstOfWorktreeChangesGivesOneEventWithTheKeyAsGiven) {
  TempRepo repo;
  repo.commit("one");
  Events events;
  const std::string key = repo.str() + "/";
  auto w = watcher::spawn(events.emitter(), repo.path(), key);
  ASSERT_TRUE(w) << w.error();
  for (int i = 0; i < 30; ++i)
    repo.write("dir" + std::to_string(i % 3) + "/f" + std::to_string(i), "x");
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{event(key, "worktree")});
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{event(key, "worktree")});
}

TEST(Watcher, RepositoryChangeComesBeforeTheWorktreeChangeOfOneWindow) {
  TempRepo repo;
  repo.commit("one");
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();
  put(repo.path() / "file.txt", "changed");
  put(repo.path() / ".git" / "refs" / "heads" / "side", repo.head() + "\n");
  EXPECT_EQ(events.wait_for(2), (std::vector<std::string>{event(repo.str(), "repository"),
                                                          event(repo.str(), "worktree")}));

  // A commit by another program touches only the git directory here.
  events.after_quiet();
  events.clear();
  repo.git({"commit", "--allow-empty", "-m", "two"});
  auto got = events.after_quiet();
  ASSERT_FALSE(got.empty());
  for (const auto& e : got) EXPECT_EQ(e, event(repo.str(), "repository"));
}

TEST(Watcher, LocksObjectsIgnoredPathsAndReadsAreSilent) {
  TempRepo repo;
  repo.commit("ignore", ".gitignore", "build/\n");
  fs::create_directories(repo.path() / "build");
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();

  put(repo.path() / ".git" / "index.lock", "x");
  fs::remove(repo.path() / ".git" / "index.lock");
  put(repo.path() / ".git" / "refs" / "heads" / "main.lock", "x");
  fs::remove(repo.path() / ".git" / "refs" / "heads" / "main.lock");
  fs::create_directories(repo.path() / ".git" / "objects" / "zz");
  put(repo.path() / ".git" / "objects" / "zz" / "new-object", "x");
  put(repo.path() / "build" / "out.o", "x");
  fs::create_directories(repo.path() / "build" / "deeper");
  put(repo.path() / "build" / "deeper" / "more.o", "x");
  // The page reads HEAD, the index and files after every event: reading must not count, or
  // each refresh would cause the next event.
  slurp(repo.path() / ".git" / "HEAD");
  slurp(repo.path() / ".git" / "index");
  slurp(repo.path() / ".gitignore");
  repo.git({"--no-optional-locks", "status"});
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{});
}

TEST(Watcher, GitLfsOwnStoreIsSilent) {
  // The working tree lists the Git LFS locks on every load: what git-lfs writes below .git/lfs
  // as it does (its scratch folder, its lock cache) must not cause the next load.
  TempRepo repo;
  repo.commit("one");
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();
  repo.git({"lfs", "locks", "--json"}, true);
  fs::create_directories(repo.path() / ".git" / "lfs" / "cache" / "locks" / "refs" / "heads" /
                         "main");
  put(repo.path() / ".git" / "lfs" / "cache" / "locks" / "refs" / "heads" / "main" / "remote", "x");
  ASSERT_TRUE(fs::exists(repo.path() / ".git" / "lfs" / "tmp"));
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{});
}

TEST(Watcher, TheProgramsOwnStagingIsNotReportedAnyOtherIndexOrRepositoryChangeIs) {
  // The page reads the status back after each staging command; the index that command left
  // must not make it (and the whole repository view) read everything again.
  TempRepo repo;
  repo.commit("one", "a.txt", "a\n");
  repo.commit("two", "b.txt", "b\n");
  put(repo.path() / "a.txt", "a changed\n");
  put(repo.path() / "b.txt", "b changed\n");
  Opened page(repo);
  ASSERT_TRUE(page.watch) << page.watch.error();

  // Each staging is read back by a status, as the page does.
  for (const char* command : {"stage_file", "unstage_file", "stage_file"}) {
    ASSERT_TRUE(page.call(command, R"(,"file":"a.txt")").ok);
    ASSERT_TRUE(page.call("status").ok);
  }
  EXPECT_EQ(page.events.after_quiet(), std::vector<std::string>{});

  // git run by someone else writes the index anew: reported.
  repo.git({"add", "b.txt"});
  EXPECT_EQ(page.events.wait_for(1), std::vector<std::string>{event(repo.str(), "repository")});
  page.events.clear();
  // So is the index the program staged when something else in .git changed in that window.
  ASSERT_TRUE(page.call("unstage_file", R"(,"file":"b.txt")").ok);
  repo.git({"branch", "side"});
  EXPECT_EQ(page.events.wait_for(1), std::vector<std::string>{event(repo.str(), "repository")});
  page.events.clear();
  // A command of the program's own that moves references is not reported either (the page
  // reads the repository once it answers); the same change made by git is.
  ASSERT_TRUE(page.call("create_commit", R"(,"message":"three","amend":false)").ok);
  EXPECT_EQ(page.events.after_quiet(), std::vector<std::string>{});
  repo.git({"commit", "-q", "--allow-empty", "-m", "four"});
  EXPECT_EQ(page.events.wait_for(1), std::vector<std::string>{event(repo.str(), "repository")});
}

TEST(Watcher, TheProgramsOwnWholeTreeStagingMergeAndCherryPickAreNotReported) {
  // The page reads the status back after staging everything, and the whole repository after a
  // merge or a cherry-pick: what these wrote in the git folder must not make it read it again.
  // The files a merge brings into the working tree are still reported as such.
  TempRepo repo;
  repo.commit("one", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("side work", "side.txt", "side\n");
  const std::string picked = repo.commit("to pick", "pick.txt", "pick\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("main work", "main.txt", "main\n");
  repo.git({"branch", "-q", "-f", "side", "side~1"});
  put(repo.path() / "a.txt", "a changed\n");
  put(repo.path() / "new.txt", "new\n");
  Opened page(repo);
  ASSERT_TRUE(page.watch) << page.watch.error();
  const auto repository_events = [&](const std::vector<std::string>& got) {
    return std::ranges::count(got, event(repo.str(), "repository"));
  };

  for (const char* command : {"stage_all", "unstage_all", "stage_all"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(page.call(command), (tessork::test::Answer{true, "null"}));
    ASSERT_TRUE(page.call("status").ok);
    EXPECT_EQ(page.events.after_quiet(), std::vector<std::string>{});
  }
  ASSERT_TRUE(page.call("create_commit", R"(,"message":"staged","amend":false)").ok);
  page.events.after_quiet();
  page.events.clear();

  auto merged = page.call("merge_branch", R"(,"name":"side")");
  ASSERT_TRUE(merged.ok) << merged.text;
  ASSERT_EQ(tessork::test::rev(repo, "HEAD^2"), tessork::test::rev(repo, "side"));
  const auto after_merge = page.events.after_quiet();
  EXPECT_EQ(repository_events(after_merge), 0);
  EXPECT_EQ(std::ranges::count(after_merge, event(repo.str(), "worktree")), 1);  // side.txt
  page.events.clear();

  auto cherry = page.call("cherry_pick", R"(,"id":")" + picked + "\"");
  ASSERT_TRUE(cherry.ok) << cherry.text;
  ASSERT_EQ(repo.read("pick.txt"), "pick\n");
  EXPECT_EQ(repository_events(page.events.after_quiet()), 0);
  page.events.clear();

  // The same cherry-pick undone by git is reported.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  EXPECT_GE(repository_events(page.events.wait_for(1)), 1);
  page.events.after_quiet();
}

TEST(Watcher, TheProgramsOwnDiscardIsReportedAsAWorkingTreeChangeOnly) {
  // The page reads the status back after a discard: the index the discard wrote must not make
  // it read the whole repository, while the files it put back are a working-tree change.
  TempRepo repo;
  repo.commit("one", "f.txt", "one\n");
  repo.commit("two", "g.txt", "g\n");
  put(repo.path() / "f.txt", "changed\n");
  put(repo.path() / "new.txt", "new\n");
  Opened page(repo);
  ASSERT_TRUE(page.watch) << page.watch.error();
  for (const auto& [call, args] : std::vector<std::pair<std::string, std::string>>{
           {"discard_file", R"(,"file":"f.txt")"}, {"discard_all", ""}}) {
    SCOPED_TRACE(call);
    ASSERT_EQ(page.call(call, args), (tessork::test::Answer{true, "null"}));
    ASSERT_TRUE(page.call("status").ok);
    EXPECT_EQ(page.events.after_quiet(), std::vector<std::string>{event(repo.str(), "worktree")});
    page.events.clear();
  }
  ASSERT_EQ(repo.read("f.txt"), "one\n");
  ASSERT_FALSE(fs::exists(repo.path() / "new.txt"));
}

TEST(Watcher, WhatChangedWhileTheProgramsCommandFailedOrRightAfterOneIsReported) {
  // The page reads the repository after a command of its own succeeds, not after one that
  // fails: what a failed command (or anyone, meanwhile) changed is reported, and so is what
  // anyone changed the moment after a command ended, even within the same tick of the clock
  // that stamps file times.
  TempRepo repo;
  repo.commit("one", "a.txt", "a\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("side work", "side.txt", "side\n");
  repo.git({"checkout", "-q", "-b", "pick", "main"});
  const std::string picked = repo.commit("to pick", "pick.txt", "pick\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("main work", "main.txt", "main\n");
  repo.git({"branch", "-q", "doomed"});
  const fs::path hook = repo.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  put(hook, "#!/bin/sh\ngit branch hooked\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  const fs::path heads = repo.path() / ".git" / "refs" / "heads";
  ASSERT_TRUE(fs::exists(heads / "doomed"));
  Opened page(repo);
  ASSERT_TRUE(page.watch) << page.watch.error();

  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"a branch made by a failing commit's hook",
       [&] {
         auto made = page.call("create_commit", R"(,"message":"refused","amend":false)");
         ASSERT_FALSE(made.ok);
         ASSERT_NE(tessork::test::rev_or_empty(repo, "hooked"), "");
       }},
      {"a branch made right after a merge",
       [&] {
         auto merged = page.call("merge_branch", R"(,"name":"side")");
         put(heads / "after", repo.head() + "\n");
         ASSERT_TRUE(merged.ok) << merged.text;
       }},
      {"a branch deleted right after a cherry-pick",
       [&] {
         auto cherry = page.call("cherry_pick", R"(,"id":")" + picked + "\"");
         fs::remove(heads / "doomed");
         ASSERT_TRUE(cherry.ok) << cherry.text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page.events.clear();
    c.act();
    const auto got = page.events.wait_for(1);
    EXPECT_GE(std::ranges::count(got, event(repo.str(), "repository")), 1);
    page.events.after_quiet();
  }
}

TEST(Watcher, TheProgramsOwnFetchIsNotReportedAFetchOfSomeoneElseIs) {
  // The page reads the repository again when the fetch answers; the references, FETCH_HEAD and
  // reflogs the fetch wrote must not make it read everything once more for each window.
  tessork::test::WithOrigin r;
  TempRepo upstream(true);
  r.repo.git({"remote", "add", "upstream", upstream.str()});
  TempRepo other;
  other.commit("elsewhere", "x.txt");
  auto publish = [&](const std::string& name) {
    other.commit(name, name + ".txt");
    other.git({"push", "-q", "-f", r.origin.str(), "main:main", "main:refs/heads/" + name});
    other.git({"push", "-q", "-f", upstream.str(), "main:main"});
  };
  publish("one");
  tessork::test::TestApp app;
  const std::string p = R"({"path":")" + r.repo.str() + "\"}";
  Events events;
  auto w = watcher::spawn(events.emitter(), r.repo.path(), r.repo.str());
  ASSERT_TRUE(w) << w.error();

  auto fetched = app.call("fetch_remotes", p);
  ASSERT_TRUE(fetched.ok) << fetched.text;
  ASSERT_EQ(tessork::test::rev(r.repo, "upstream/main"), other.head());
  // Pruned: the branch that went away on the server, a removal of the program's own.
  other.git({"push", "-q", r.origin.str(), ":refs/heads/one"});
  publish("two");
  ASSERT_TRUE(app.call("fetch_remotes", p).ok);
  ASSERT_EQ(tessork::test::rev_or_empty(r.repo, "origin/one"), "");
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{});

  // git run by someone else fetches: reported (a fetch slowed down by a busy machine can write
  // across two windows, and is then reported twice).
  publish("three");
  r.repo.git({"fetch", "-q", "origin"});
  const std::vector<std::string> got = events.wait_for(1);
  ASSERT_FALSE(got.empty());
  for (const std::string& e : got) EXPECT_EQ(e, event(r.repo.str(), "repository"));
}

TEST(Watcher, AStatusThatWritesBackTheRefreshedIndexIsNotReported) {
  TempRepo repo;
  for (int i = 0; i < 20; ++i) repo.write("f" + std::to_string(i) + ".txt", "same\n");
  repo.commit("files", "a.txt");
  // Every file's stat data goes stale; the content stays.
  for (int i = 0; i < 20; ++i)
    fs::last_write_time(repo.path() / ("f" + std::to_string(i) + ".txt"),
                        fs::file_time_type::clock::now() - 3600s);
  tessork::test::TestApp app;
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();
  auto status = app.call("status", R"({"path":")" + repo.str() + "\"}");
  ASSERT_EQ(status, (tessork::test::Answer{true, "[]"}));
  ASSERT_EQ(tessork::test::trimmed(repo.git({"diff-files", "--name-only"}).out), "");
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{});
}

TEST(Watcher, FoldersCreatedLaterAreWatched) {
  TempRepo repo;
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();
  fs::create_directories(repo.path() / "a" / "b");
  events.wait_for(1);
  events.after_quiet(600ms);
  events.clear();
  put(repo.path() / "a" / "b" / "file", "x");
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{event(repo.str(), "worktree")});

  // A folder moved in from outside, and one moved away (its old watches must not report a
  // stale path that still looks like it lies below the root).
  TempDir outside;
  fs::create_directories(outside.path() / "moved" / "inner");
  events.after_quiet(600ms);
  events.clear();
  fs::rename(outside.path() / "moved", repo.path() / "moved");
  events.wait_for(1);
  events.after_quiet(600ms);
  events.clear();
  put(repo.path() / "moved" / "inner" / "file", "x");
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{event(repo.str(), "worktree")});
  events.after_quiet(600ms);
  fs::rename(repo.path() / "a", outside.path() / "a");
  events.wait_for(1);
  events.after_quiet(600ms);
  events.clear();
  put(outside.path() / "a" / "b" / "later", "x");
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{});
}

TEST(Watcher, SymbolicLinksAreNotWalked) {
  TempRepo repo;
  TempDir outside;
  fs::create_directories(outside.path() / "sub");
  fs::create_directory_symlink(outside.path(), repo.path() / "link");
  fs::create_directory_symlink(repo.path(), repo.path() / "loop");
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();
  put(outside.path() / "file", "x");
  put(outside.path() / "sub" / "file", "x");
  EXPECT_EQ(events.after_quiet(), std::vector<std::string>{});
}

TEST(Watcher, AStreamOfChangesGivesOneWindowAbout400Ms) {
  // The window is not extended by later notifications: a steady stream keeps reporting.
  TempRepo repo;
  Events events;
  auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
  ASSERT_TRUE(w) << w.error();
  const auto until = std::chrono::steady_clock::now() + 2400ms;
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    repo.write("stream.txt", std::to_string(i));
    std::this_thread::sleep_for(40ms);
  }
  const auto got = events.after_quiet(800ms);
  EXPECT_GE(got.size(), 3u);
  EXPECT_LE(got.size(), 9u);
}

TEST(Watcher, RelativeRootIsMadeAbsolute) {
  TempRepo repo;
  Events events;
  const fs::path relative = fs::relative(repo.path(), fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  auto w = watcher::spawn(events.emitter(), relative, "rel");
  ASSERT_TRUE(w) << w.error();
  repo.write("file.txt", "x");
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{event("rel", "worktree")});
}

TEST(Watcher, DroppingTheHandleEndsItsThreads) {
  TempRepo repo;
  Events events;
  const auto token = events.token();
  {
    auto w = watcher::spawn(events.emitter(), repo.path(), repo.str());
    ASSERT_TRUE(w) << w.error();
    events.forget_token();
    EXPECT_FALSE(token.expired());
    repo.write("file.txt", "x");
    std::this_thread::sleep_for(50ms);  // a window is open now
  }
  EXPECT_TRUE(ends_within(token, 5s));
  EXPECT_EQ(events.after_quiet(600ms), std::vector<std::string>{});  // that window is not reported
}

TEST(Watcher, MissingFolderIsAnError) {
  TempDir dir;
  Events events;
  const auto token = events.token();
  events.forget_token();
  const fs::path missing = dir.path() / "missing";
  auto w = watcher::spawn(events.emitter(), missing, "k");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "No path was found. about [\"" + missing.string() + "\"]");
  EXPECT_TRUE(token.expired());
}
