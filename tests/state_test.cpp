/*
 * Runs session handling, background jobs and network operations against real git repositories made
 * in temporary folders. Sessions are reached by path through the shared app state, which resolves
 * the path to a repository, opens or reuses its session and runs a job on it. Network operations
 * first build a plan from a session, then run git, pass its output lines to a progress callback
 * and leave the session without its cached graph. The tests look at the outcome from outside:
 * returned text, the number of sessions, received events and whether a graph is still held.
 */
#include "state/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/remote.hpp"
#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"
#include "network/network.hpp"

namespace app = tessork::app;
using tessork::core::Result;
using tessork::core::session::RepoSession;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
using tessork::test::WithOrigin;

namespace {

// A job for with_session that needs nothing but a readable HEAD. The error of info() is passed on
// unchanged, so a failure to open or read shows up in the caller's text.
Result<std::string> head_of(RepoSession& s) {
  auto info = s.info();
  if (!info) return std::unexpected(info.error());
  return info->head;
}

}  // namespace

TEST(AppState, OneSessionPerCanonicalPath) {
  TempRepo repo;
  repo.commit("one", "sub/f.txt");
  TempDir links;
  // The link lives in a different temporary folder, so its path has no repository above it by
  // name. It can match the session of the real path only if the link is resolved.
  std::filesystem::create_directory_symlink(repo.path(), links.path() / "link");
  app::AppState state;
  for (const std::string& p :
       {repo.str(), repo.str() + "/", repo.str() + "//", links.str() + "/link"})
    EXPECT_EQ(state.with_session(p, head_of).value_or("<error>"), "main") << p;
  EXPECT_EQ(state.session_count(), 1u);
  // A subfolder, and a subfolder through the link, are the same repository: the same session
  // and the same lock.
  auto top = state.session(repo.str());
  for (const std::string& p : {repo.str() + "/sub", links.str() + "/link/sub/"}) {
    EXPECT_EQ(state.with_session(p, head_of).value_or("<error>"), "main") << p;
    auto inside = state.session(p);
    ASSERT_TRUE(top && inside) << p;
    // Equal branch names would not prove sharing, since two separate sessions would both answer
    // "main". The addresses of the session objects settle it.
    EXPECT_EQ(top->get(), inside->get()) << p;
  }
  EXPECT_EQ(state.session_count(), 1u);
  // A linked worktree is a repository of its own: its own HEAD and index.
  TempDir wt;
  // The worktree checks out the committed sub/f.txt, so its own sub folder exists for the next
  // lookup. The new branch makes its HEAD "side", which cannot be confused with the main
  // repository's "main".
  repo.git({"worktree", "add", "-q", "-b", "side", wt.str() + "/w"});
  EXPECT_EQ(state.with_session(wt.str() + "/w/sub", head_of).value_or("<error>"), "side");
  EXPECT_EQ(state.session_count(), 2u);
}

// A repository deleted and cloned again at the same path is another repository: the session
// of the old one (its graph, its handles) must not answer for it.
TEST(AppState, ARepositoryReplacedAtItsPathIsOpenedAfresh) {
  TempRepo repo;
  // Both repositories get a commit with the word "findable", so the search below would match in
  // either one, and the commit id tells which repository answered.
  const std::string old_id = repo.commit("old findable");
  TempRepo other;
  other.commit("new one");
  const std::string new_id = other.commit("new findable");
  TestApp app;
  auto with_path = [&](const std::string& rest) {
    return "{\"path\":" + tessork::test::js(repo.str()) + (rest.empty() ? "" : "," + rest) + "}";
  };
  // The graph of the old repository has to be in memory before the folder is replaced; otherwise
  // there would be no stale state for the later calls to return.
  ASSERT_TRUE(app.call("build_graph", with_path("")).ok);
  auto page = app.call("graph_page", with_path("\"start\":0,\"count\":10"));
  ASSERT_TRUE(page.ok) << page;
  EXPECT_NE(page.text.find(old_id), std::string::npos);

  // The folder must go first, because git clone refuses a destination that exists and is not
  // empty.
  std::filesystem::remove_all(repo.path());
  tessork::test::git(other.path(), {"clone", "-q", other.str(), repo.str()});
  // No build_graph call comes in between: asking for a page must itself notice the replacement and
  // answer from the new repository.
  page = app.call("graph_page", with_path("\"start\":0,\"count\":10"));
  ASSERT_TRUE(page.ok) << page;
  EXPECT_NE(page.text.find(new_id), std::string::npos) << page;
  EXPECT_EQ(page.text.find(old_id), std::string::npos) << page;
  auto found = app.call("search_commits", with_path("\"query\":\"findable\",\"limit\":5"));
  ASSERT_TRUE(found.ok) << found;
  EXPECT_NE(found.text.find(new_id), std::string::npos) << found;
  EXPECT_EQ(found.text.find(old_id), std::string::npos) << found;
  // The new session takes the place of the old one; a count of 2 would mean the old one was still
  // kept.
  EXPECT_EQ(app.handle.state->session_count(), 1u);
}

TEST(AppState, FailedOpenLeavesNothingBehind) {
  TempDir dir;
  app::AppState state;
  const std::string missing = dir.str() + "/nope";
  EXPECT_EQ(state.with_session(missing, head_of).error(), "not a git repository: " + missing);
  // A failed open must not register an entry, or a mistyped path would count as a session from
  // then on.
  EXPECT_EQ(state.session_count(), 0u);
}

TEST(AppState, CoreErrorsBecomeTheirDisplayText) {
  TempRepo bare(true);
  app::AppState state;
  auto r = state.with_session(bare.str(), [](RepoSession& s) { return s.require_workdir(); });
  EXPECT_EQ(r.error(), "this repository has no working directory");
}

TEST(AppState, OperationsOnOneRepositoryRunOneAtATime) {
  TempRepo repo;
  repo.commit("one");
  auto state = std::make_shared<app::AppState>();
  std::atomic<int> inside{0}, most{0};
  // Counts how many jobs are inside at the same moment. The 30 ms sleep holds a job there long
  // enough for the other threads to arrive, so without the session lock the count would climb to 2
  // or more.
  auto job = [&](RepoSession& s) -> Result<std::string> {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    return head_of(s);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      EXPECT_TRUE(app::run_blocking(
          state, [&](app::AppState& st) { return st.with_session(repo.str(), job); }));
    });
  // The threads use job, repo and the counters by reference, so they must all end before the
  // maximum is read and those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(AppState, APanickingJobFailsWithTheTaskTextAndTheSessionStaysUsable) {
  TempRepo repo;
  repo.commit("one");
  auto state = std::make_shared<app::AppState>();
  // The exception leaves the job while the session is in use. run_blocking has to turn it into an
  // error value instead of letting it reach the caller.
  auto failed = app::run_blocking(state, [&](app::AppState& st) {
    return st.with_session(repo.str(), [](RepoSession&) -> Result<std::string> {
      throw std::runtime_error("boom \"quoted\"\n");
    });
  });
  ASSERT_FALSE(failed);
  // The part between "task " and " panicked" is left open. The message itself appears quoted and
  // escaped: the inner quotes become \" and the line end becomes \n, so the error stays on one
  // line.
  EXPECT_TRUE(failed.error().starts_with("task ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(" panicked with message \"boom \\\"quoted\\\"\\n\""))
      << failed.error();
  // The same repository again: this would hang or fail if the throw had left the session locked or
  // marked as broken.
  auto again = app::run_blocking(
      state, [&](app::AppState& st) { return st.with_session(repo.str(), head_of); });
  EXPECT_EQ(again.value_or("<error>"), "main");
}

TEST(AppState, SessionKeysCompareByComponents) {
  // The path does not exist, so nothing on disk can be resolved and the key comes from the text:
  // the doubled slash, the "." and the final slash drop out. The root has no components and must
  // stay "/", not become empty.
  EXPECT_EQ(app::session_key("/nonexistent//a/./b/"), "/nonexistent/a/b");
  EXPECT_EQ(app::session_key("/"), "/");
}

TEST(NetworkOp, FetchReportsProgressAndDropsTheGraph) {
  WithOrigin r;
  // Another clone pushes a new commit, so the fetch has something to transfer.
  TempDir other;
  tessork::test::git(other.path(), {"clone", "-q", r.origin.str(), "c"});
  TempRepo* none = nullptr;
  (void)none;
  tessork::test::git(other.path() / "c", {"commit", "-q", "--allow-empty", "-m", "two"});
  tessork::test::git(other.path() / "c", {"push", "-q", "origin", "main"});

  TestApp t;
  auto& state = *t.handle.state;
  // Without a graph built beforehand the has_graph check at the end would pass even if the fetch
  // dropped nothing.
  ASSERT_TRUE(state.with_session(r.repo.str(), [](RepoSession& s) { return s.build_graph(); }));
  auto progress = app::progress_emitter(t.handle.emit, r.repo.str(), "fetch");
  auto out = app::network_op(
      state, r.repo.str(),
      [](RepoSession& s) {
        return tessork::core::remote::fetch_remote_plan(s.repo(), "origin", false);
      },
      progress);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->find("main"), std::string::npos) << *out;
  auto events = t.received();
  ASSERT_FALSE(events.empty());
  // The payload is checked up to the start of its line text, because what git prints there varies.
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "op-progress");
    EXPECT_TRUE(payload.starts_with(R"({"path":")" + r.repo.str() + R"(","op":"fetch","line":")"))
        << payload;
  }
  EXPECT_FALSE(*state.with_session(r.repo.str(),
                                   [](RepoSession& s) -> Result<bool> { return s.has_graph(); }));
}

TEST(NetworkOp, APlanThatFailsRunsNoGitAndKeepsTheGraph) {
  WithOrigin r;
  // A detached HEAD has no branch to push, so push_plan fails before there is a command to run.
  r.repo.git({"checkout", "-q", "--detach"});
  TestApp t;
  auto& state = *t.handle.state;
  ASSERT_TRUE(state.with_session(r.repo.str(), [](RepoSession& s) { return s.build_graph(); }));
  auto out = app::network_op(
      state, r.repo.str(),
      [](RepoSession& s) { return tessork::core::remote::push_plan(s.repo()); },
      app::progress_emitter(t.handle.emit, r.repo.str(), "push"));
  EXPECT_EQ(out.error(), "cannot push: HEAD is detached");
  EXPECT_TRUE(t.received().empty());
  // Nothing was transferred, so the references cannot have moved and the cached graph still holds.
  EXPECT_TRUE(*state.with_session(r.repo.str(),
                                  [](RepoSession& s) -> Result<bool> { return s.has_graph(); }));
}

TEST(NetworkOp, AFailedTransferStillDropsTheGraph) {
  WithOrigin r;
  // The address is well formed but leads nowhere. The plan can therefore be made, and it is git
  // that fails.
  r.repo.git({"remote", "set-url", "origin", r.repo.str() + "/missing-remote"});
  TestApp t;
  auto& state = *t.handle.state;
  ASSERT_TRUE(state.with_session(r.repo.str(), [](RepoSession& s) { return s.build_graph(); }));
  auto out = app::network_op(
      state, r.repo.str(),
      [](RepoSession& s) {
        return tessork::core::remote::fetch_remote_plan(s.repo(), "origin", false);
      },
      app::progress_emitter(t.handle.emit, r.repo.str(), "fetch"));
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("missing-remote"), std::string::npos) << out.error();
  // A fetch can update some references before it fails, so an error is no proof that the old graph
  // still matches the repository.
  EXPECT_FALSE(*state.with_session(r.repo.str(),
                                   [](RepoSession& s) -> Result<bool> { return s.has_graph(); }));
}

TEST(NetworkOp, CloneReportsItsDestination) {
  WithOrigin r;
  TestApp t;
  TempDir dest;
  const std::string target = dest.str() + "/copy";
  auto out = app::clone_repo_job(t.handle.emit, "file://" + r.origin.str(), target);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(std::filesystem::exists(target + "/file.txt"));
  auto events = t.received();
  ASSERT_FALSE(events.empty());
  // Clone events carry the destination as their path, not the source address.
  EXPECT_TRUE(
      events.front().second.starts_with(R"({"path":")" + target + R"(","op":"clone","line":)"))
      << events.front().second;
  auto again = app::clone_repo_job(t.handle.emit, r.origin.str(), target);
  EXPECT_EQ(again.error(), "destination already exists: " + target);
}

TEST(NetworkOp, ProgressGoesOutAFewTimesASecondAndTheLastLineAlways) {
  std::vector<std::string> sent;
  app::ThrottledProgress progress([&](const std::string& line) { sent.push_back(line); });
  auto callback = progress.callback();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) callback("Receiving objects: " + std::to_string(i));
  const auto took = std::chrono::steady_clock::now() - start;
  // The first line at once, then at most one a gap (however slowly the loop ran).
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "Receiving objects: 0");
  // The division rounds down. If the loop took 2.5 gaps, lines may go out at 0, 1 and 2 gaps, so 3
  // is the limit: 1 + 2.
  EXPECT_LE(sent.size(), 1 + static_cast<std::size_t>(took / app::kProgressGap));
  // Lines that come too early are held back, a newer one replacing the older. flush sends the one
  // still waiting, so the final state is not lost.
  progress.flush();
  EXPECT_EQ(sent.back(), "Receiving objects: 399");
  const std::size_t flushed = sent.size();
  progress.flush();  // nothing held back any more
  EXPECT_EQ(sent.size(), flushed);
  // Once a gap has passed, the next line goes out at once.
  std::this_thread::sleep_for(app::kProgressGap + std::chrono::milliseconds(50));
  // No flush follows here: the line must leave from within the callback itself.
  callback("Resolving deltas: 100%");
  EXPECT_EQ(sent.back(), "Resolving deltas: 100%");
}

// Every line of an operation counts against the same gap: git's meters, the remote's lines,
// "From …" and each updated reference. A fetch that ends within one gap sends two lines.
TEST(NetworkOp, AQuickOperationSendsItsFirstAndLastLinesWhateverTheyAre) {
  std::vector<std::string> sent;
  // A gap no test run outlasts.
  app::ThrottledProgress progress([&](const std::string& line) { sent.push_back(line); },
                                  std::chrono::hours(1));
  auto callback = progress.callback();
  for (const char* line :
       {"remote: Enumerating objects: 4, done.", "remote: Counting objects:  50% (2/4)",
        "remote: Counting objects: 100% (4/4), done.", "remote: Total 3 (delta 0), reused 0",
        "Receiving objects:  33% (1/3)", "Receiving objects: 100% (3/3), 2.86 MiB, done.",
        "From /tmp/origin", "8797f2b..440c25b  main       -> origin/main", "From /tmp/upstream",
        "8797f2b..440c25b  main       -> upstream/main"})
    callback(line);
  // The first of the ten lines has gone out already; the other nine replaced one another, so the
  // tenth is what flush sends.
  progress.flush();
  EXPECT_EQ(sent, (std::vector<std::string>{"remote: Enumerating objects: 4, done.",
                                            "8797f2b..440c25b  main       -> upstream/main"}));
}
