// The remote-reference, commit-rewriting and external-tool commands driven the way the page
// drives them: by name, with JSON arguments, through the dispatcher, on real repositories and
// local bare remotes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "core/json.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
using tessork::test::trimmed;
using tessork::test::WithOrigin;
namespace json = tessork::core::json;
namespace fs = std::filesystem;

namespace {

std::string q(const std::string& s) {
  return json::to_json(s);
}

std::string with_path(const TempRepo& repo, const std::string& rest = "") {
  return "{\"path\":" + q(repo.str()) + (rest.empty() ? "" : "," + rest) + "}";
}

Answer ok(const std::string& json) {
  return {true, json};
}
Answer err(const std::string& text) {
  return {false, text};
}

std::string log(const TempRepo& repo, const std::string& range = "HEAD") {
  return trimmed(repo.git({"log", "--format=%s", range}).out);
}

/// The references the bare remote holds.
std::string remote_refs(const WithOrigin& w) {
  return trimmed(w.origin.git({"for-each-ref", "--format=%(refname)"}).out);
}

/// Whether the process runs (a zombie waiting for its reaper does not).
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

TEST(FlowCommands, PushAndDeleteABranchAndATagOnTheRemote) {
  WithOrigin w;
  TestApp app;
  w.repo.git({"push", "-q", "origin", "main:feature"});
  EXPECT_EQ(app.call("create_tag", with_path(w.repo, R"("name":"v1")")), ok("null"));
  Answer pushed = app.call("push_tag", with_path(w.repo, R"("name":"refs/tags/v1")"));
  EXPECT_TRUE(pushed.ok) << pushed;
  EXPECT_EQ(remote_refs(w), "refs/heads/feature\nrefs/heads/main\nrefs/tags/v1");

  Answer gone =
      app.call("delete_remote_branch", with_path(w.repo, R"("remote":"origin","name":"feature")"));
  EXPECT_TRUE(gone.ok) << gone;
  // Only branches: the tag stays.
  Answer tag_kept = app.call("delete_remote_branch",
                             with_path(w.repo, R"("remote":"origin","name":"refs/tags/v1")"));
  EXPECT_FALSE(tag_kept.ok) << tag_kept;
  EXPECT_EQ(remote_refs(w), "refs/heads/main\nrefs/tags/v1");

  w.repo.git({"tag", "v2"});
  Answer all = app.call("push_tags", with_path(w.repo));
  EXPECT_TRUE(all.ok) << all;
  EXPECT_EQ(remote_refs(w), "refs/heads/main\nrefs/tags/v1\nrefs/tags/v2");

  // The remote-tracking branch of a branch removed on the remote is pruned.
  w.repo.git({"push", "-q", "origin", "main:stale"});
  w.repo.git({"fetch", "-q", "origin"});
  w.origin.git({"branch", "-D", "stale"});
  EXPECT_TRUE(app.call("prune_remote", with_path(w.repo, R"("name":"origin")")).ok);
  EXPECT_EQ(w.repo.git({"branch", "-r", "--list", "origin/stale"}).out, "");
}

// A tag pushed when it was made comes back with the next fetch when it is deleted only here:
// deleted on the remote too, it stays gone; one the remote does not have is git's error.
TEST(FlowCommands, ATagDeletedOnTheRemoteStaysGoneAfterAFetch) {
  WithOrigin w;
  TestApp app;
  w.repo.git({"tag", "v1"});
  w.repo.git({"tag", "v2"});
  w.repo.git({"push", "-q", "origin", "v1", "v2"});

  EXPECT_EQ(app.call("delete_tag", with_path(w.repo, R"("name":"v1")")), ok("null"));
  w.repo.git({"fetch", "-q", "--tags", "origin"});
  EXPECT_EQ(trimmed(w.repo.git({"tag", "--list", "v1"}).out), "v1");

  EXPECT_TRUE(app.call("delete_tag", with_path(w.repo, R"("name":"v1")")).ok);
  Answer gone =
      app.call("delete_remote_tag", with_path(w.repo, R"("remote":"origin","name":"v1")"));
  EXPECT_TRUE(gone.ok) << gone;
  EXPECT_EQ(remote_refs(w), "refs/heads/main\nrefs/tags/v2");
  w.repo.git({"fetch", "-q", "--tags", "origin"});
  EXPECT_EQ(trimmed(w.repo.git({"tag", "--list"}).out), "v2");

  // Still here and by its full name: only the remote's copy goes.
  Answer full = app.call("delete_remote_tag",
                         with_path(w.repo, R"("remote":"origin","name":"refs/tags/v2")"));
  EXPECT_TRUE(full.ok) << full;
  EXPECT_EQ(remote_refs(w), "refs/heads/main");
  EXPECT_EQ(trimmed(w.repo.git({"tag", "--list"}).out), "v2");

  // A tag the remote does not have: git's answer as it stands (a local remote warns), and a
  // branch of the same name, an option-like name or the remote's branches are never touched.
  Answer again =
      app.call("delete_remote_tag", with_path(w.repo, R"("remote":"origin","name":"v1")"));
  EXPECT_NE(again.text.find("non-existent ref"), std::string::npos) << again;
  app.call("delete_remote_tag", with_path(w.repo, R"("remote":"origin","name":"main")"));
  app.call("delete_remote_tag", with_path(w.repo, R"("remote":"origin","name":"--mirror")"));
  EXPECT_EQ(remote_refs(w), "refs/heads/main");
}

// A tag is pushed only once it exists here: a name that is a branch, or a tag whose creation
// failed because the name was taken, never sends something else under that name.
TEST(FlowCommands, OnlyACreatedTagIsPushed) {
  WithOrigin w;
  TestApp app;
  w.repo.git({"branch", "release"});
  EXPECT_FALSE(app.call("push_tag", with_path(w.repo, R"("name":"release")")).ok);
  EXPECT_FALSE(app.call("push_tag", with_path(w.repo, R"("name":"never-made")")).ok);
  EXPECT_EQ(remote_refs(w), "refs/heads/main");

  // The creation of a taken name fails and leaves the old tag; the new commit's tag exists
  // only after a creation that succeeded, and then the push sends that one.
  const std::string old_commit = w.repo.head();
  w.repo.git({"tag", "v1"});
  w.repo.commit("second");
  EXPECT_FALSE(app.call("create_tag", with_path(w.repo, R"("name":"v1")")).ok);
  EXPECT_EQ(trimmed(w.repo.git({"rev-parse", "v1"}).out), old_commit);
  EXPECT_EQ(app.call("create_tag", with_path(w.repo, R"("name":"v2")")), ok("null"));
  EXPECT_TRUE(app.call("push_tag", with_path(w.repo, R"("name":"v2")")).ok);
  EXPECT_EQ(trimmed(w.origin.git({"rev-parse", "v2"}).out), w.repo.head());
}

TEST(FlowCommands, ConnectionTestAndIncomingCommits) {
  WithOrigin w;
  TestApp app;
  EXPECT_EQ(
      app.call("test_remote_connection", with_path(w.repo, R"("nameOrUrl":"origin")")),
      ok(R"({"ok":true,"message":"Connection successful","headCount":1,"defaultBranch":"main"})"));
  TempRepo other;
  other.git({"remote", "add", "origin", w.origin.str()});
  other.git({"fetch", "-q", "origin"});
  other.git({"reset", "-q", "--hard", "origin/main"});
  other.commit("from elsewhere");
  other.git({"push", "-q", "origin", "main"});
  w.repo.git({"fetch", "-q", "origin"});
  Answer incoming = app.call("incoming_commits", with_path(w.repo, R"("branch":null)"));
  ASSERT_TRUE(incoming.ok) << incoming;
  EXPECT_NE(incoming.text.find(R"("summary":"from elsewhere")"), std::string::npos) << incoming;
  EXPECT_EQ(app.call("incoming_commits", with_path(w.repo, R"("branch":"refs/heads/main")")),
            incoming);
}

TEST(FlowCommands, CherryPickManyRevertAndContinue) {
  TempRepo repo;
  repo.commit("base", "f.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "topic"});
  const std::string one = repo.commit("one", "one.txt");
  const std::string two = repo.commit("two", "two.txt");
  repo.git({"checkout", "-q", "main"});
  TestApp app;
  Answer picked =
      app.call("cherry_pick_many", with_path(repo, "\"ids\":[" + q(one) + "," + q(two) + "]"));
  EXPECT_TRUE(picked.ok) << picked;
  EXPECT_EQ(log(repo), "two\none\nbase");
  EXPECT_EQ(app.call("cherry_pick_many", with_path(repo, R"("ids":[])")),
            err("no commits to cherry-pick"));
  Answer reverted = app.call("revert_commit", with_path(repo, "\"id\":" + q(repo.head())));
  EXPECT_TRUE(reverted.ok) << reverted;
  EXPECT_EQ(log(repo), "Revert \"two\"\ntwo\none\nbase");
  EXPECT_EQ(app.call("continue_operation", with_path(repo)), err("no operation in progress"));
  EXPECT_EQ(app.call("abort_operation", with_path(repo)), err("no operation in progress"));
}

TEST(FlowCommands, InteractiveRebaseFromThePage) {
  TempRepo repo;
  repo.commit("A", "a.txt");
  const std::string b = repo.commit("B", "b.txt");
  const std::string c = repo.commit("C", "c.txt");
  const std::string d = repo.commit("D", "d.txt");
  TestApp app;
  Answer todo = app.call("rebase_todo", with_path(repo, "\"from\":" + q(b)));
  ASSERT_TRUE(todo.ok) << todo;
  auto list = json::parse(todo.text);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->array.size(), 3u);

  // A malformed step is refused before any work, naming the key.
  Answer bad = app.call("interactive_rebase",
                        with_path(repo, "\"from\":" + q(b) + R"(,"steps":[{"action":"pick"}])"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("`steps`"), std::string::npos) << bad;
  EXPECT_NE(bad.text.find("missing field `id`"), std::string::npos) << bad;

  // Read at D; the branch then moves: the plan is refused and nothing changes.
  const std::string steps = "[{\"action\":\"pick\",\"id\":" + q(d) + "},[\"reword\"," + q(b) +
                            ",\"B again\"],{\"action\":\"drop\",\"id\":" + q(c) +
                            ",\"message\":null}]";
  const std::string e = repo.commit("E", "e.txt");
  Answer moved =
      app.call("interactive_rebase",
               with_path(repo, "\"from\":" + q(b) + ",\"steps\":" + steps + ",\"head\":" + q(d)));
  EXPECT_EQ(moved, err("the branch moved since the rebase plan was read (HEAD is now " +
                       e.substr(0, 8) + "); read the plan again"));
  EXPECT_EQ(repo.head(), e);

  repo.git({"reset", "-q", "--hard", d});
  Answer done =
      app.call("interactive_rebase",
               with_path(repo, "\"from\":" + q(b) + ",\"steps\":" + steps + ",\"head\":" + q(d)));
  EXPECT_TRUE(done.ok) << done;
  EXPECT_EQ(log(repo), "B again\nD\nA");

  Answer squashed = app.call("squash_commits", with_path(repo, R"("ids":[])"));
  EXPECT_EQ(squashed, err("select at least two commits to squash"));
}

TEST(FlowCommands, RebaseABranchOntoAnother) {
  TempRepo repo;
  const std::string a = repo.commit("A", "a.txt");
  const std::string t = repo.commit("T", "t.txt");
  repo.git({"checkout", "-q", "-b", "S", a});
  repo.commit("S1", "s1.txt");
  const std::string s2 = repo.commit("S2", "s2.txt");
  TestApp app;
  Answer todo = app.call("rebase_todo", with_path(repo, "\"from\":" + q(t) + ",\"onto\":true"));
  ASSERT_TRUE(todo.ok) << todo;
  auto list = json::parse(todo.text);
  ASSERT_TRUE(list);
  std::string steps = "[";
  for (const auto& c : list->array) {
    if (steps.size() > 1) steps += ",";
    steps += "{\"action\":\"pick\",\"id\":" + q(c.object.at(0).second.str) + "}";
  }
  steps += "]";
  Answer done =
      app.call("interactive_rebase", with_path(repo, "\"from\":" + q(t) + ",\"steps\":" + steps +
                                                         ",\"head\":" + q(s2) + ",\"onto\":true"));
  EXPECT_TRUE(done.ok) << done;
  EXPECT_EQ(log(repo), "S2\nS1\nT\nA");
}

// The page may name a repository by any folder of it. Rewords from the root while commits are
// made from a subfolder: each path's commands wait for the other's, so no rebase runs while a
// commit lands on its detached HEAD, and every commit reported made keeps its content.
TEST(FlowCommands, RewordsFromOnePathKeepEveryCommitMadeFromAnother) {
  TempRepo repo;
  repo.commit("first", "sub/keep.txt");
  repo.commit("second");
  TestApp app;
  const std::string root = repo.str(), sub = repo.str() + "/sub";
  auto at = [](const std::string& path, const std::string& rest) {
    return "{\"path\":" + q(path) + "," + rest + "}";
  };
  std::atomic<bool> stop{false};
  struct Made {
    std::string file, content;
  };
  std::vector<Made> reported;
  std::thread committer([&] {
    for (int i = 0; i < 25; ++i) {
      const std::string file = "c" + std::to_string(i) + ".txt";
      repo.write(file, "content " + std::to_string(i) + "\n");
      if (!app.call("stage_file", at(sub, "\"file\":" + q(file))).ok) continue;
      if (app.call("create_commit",
                   at(sub, "\"message\":" + q("commit " + file) + ",\"amend\":false"))
              .ok)
        reported.push_back({file, "content " + std::to_string(i) + "\n"});
    }
    stop = true;
  });
  int rewords = 0, refused = 0;
  while (!stop) {
    const std::string head = repo.head();
    Answer done = app.call(
        "interactive_rebase",
        at(root, "\"from\":" + q(head) + ",\"steps\":[{\"action\":\"reword\",\"id\":" + q(head) +
                     ",\"message\":" + q("reworded " + std::to_string(rewords)) +
                     "}],\"head\":" + q(head)));
    if (done.ok) {
      ++rewords;
    } else {
      ++refused;
      // What the page offers when a rebase stopped: Abort.
      if (tessork::test::rev_or_empty(repo, "REBASE_HEAD") != "" ||
          fs::exists(repo.path() / ".git/rebase-merge"))
        app.call("abort_operation", "{\"path\":" + q(root) + "}");
    }
  }
  committer.join();
  std::vector<std::string> lost;
  for (const auto& m : reported) {
    auto shown = repo.git({"show", "HEAD:" + m.file}, true);
    if (shown.exit_code != 0 || shown.out != m.content) lost.push_back(m.file);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << reported.size()
                            << " reported commits lost their content";
  EXPECT_GE(reported.size(), 10u);
  std::cout << "[ two paths ] " << reported.size() << " commits reported, " << lost.size()
            << " lost; " << rewords << " rewords, " << refused << " refused\n";
}

// A bisect script runs as long as the user's tests: the repository answers meanwhile, and a
// reset stops the script (its whole process group) before it resets.
TEST(FlowCommands, ABisectScriptRunsWithoutHoldingTheRepositoryAndResetEndsIt) {
  TempRepo repo;
  repo.commit("good one");
  repo.commit("still good");
  repo.commit("broken");
  TestApp app;
  ASSERT_TRUE(app.call("bisect_start", with_path(repo, R"("bad":"HEAD","good":"HEAD~2")")).ok);
  const fs::path marker = repo.path() / ".git" / "script-pid";
  // The script's shell leaves its pid, then waits far longer than the test.
  auto run =
      app.send("bisect_run",
               with_path(repo, "\"script\":" + q("echo $$ > " + marker.string() + "; sleep 30")));
  const auto begun = std::chrono::steady_clock::now();
  while (!fs::exists(marker) || fs::file_size(marker) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20))
        << "the script never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(marker);
  int script_pid = 0;
  in >> script_pid;
  ASSERT_GT(script_pid, 0);

  // Each of these waits for the script's 30 s when the run holds the repository.
  for (const char* read : {"status", "list_refs", "bisect_status"}) {
    auto answer = app.send(read, with_path(repo));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready) << read;
    EXPECT_TRUE(answer.get().ok) << read;
  }
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // A change waits for no script either: it is refused at once.
  EXPECT_EQ(app.call("create_branch", with_path(repo, R"("name":"x","target":"HEAD")")),
            err("a bisect script is running in this repository: wait for it, or reset the bisect "
                "to stop it"));

  auto reset = app.send("bisect_reset", with_path(repo));
  ASSERT_EQ(reset.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(reset.get(), ok("null"));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  // The run's answer is read after the reset: no bisect is left to report as active.
  const Answer ran = run.get();
  EXPECT_TRUE(ran.ok);
  EXPECT_NE(ran.text.find(R"("status":{"active":false,)"), std::string::npos) << ran.text;
  EXPECT_FALSE(alive(script_pid)) << "the script's shell still runs";
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "--short", "HEAD"}).out), "main");
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "BISECT_START"));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(25));
}

// The diff tool is the user's program, open as long as the user likes: while it is open the
// repository answers other commands, and the tool's chatter never blocks it.
TEST(FlowCommands, DiffToolRunsWithoutHoldingTheRepository) {
  TempRepo repo;
  repo.commit("one", "f.txt", "one\n");
  repo.write("f.txt", "two\n");
  TempDir area;
  const fs::path record = area.path() / "args.txt";
  const fs::path release = area.path() / "release";
  const fs::path script = area.path() / "tool.sh";
  std::ofstream(script)
      << "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" > '"
      << record.string()
      << ".tmp'\n"
         "mv '"
      << record.string() << ".tmp' '" << record.string()
      << "'\n"
         "i=0; while [ ! -e '"
      << release.string()
      << "' ] && [ $i -lt 600 ]; do\n"
         "  head -c 70000 /dev/zero; head -c 70000 /dev/zero >&2; sleep 0.05; i=$((i+1)); done\n";
  fs::permissions(script, fs::perms::owner_all);
  repo.git({"config", "diff.tool", "rec"});
  repo.git({"config", "difftool.rec.cmd", "'" + script.string() + "' \"$MERGED\" \"$REMOTE\""});

  TestApp app;
  auto tool = std::async(std::launch::async, [&] {
    return app.call("launch_diff_tool",
                    with_path(repo, R"("file":"f.txt","cached":false,"oldCommit":null)"));
  });
  for (int i = 0; i < 600 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(record));
  std::ifstream in(record);
  std::string merged, remote;
  std::getline(in, merged);
  std::getline(in, remote);
  EXPECT_EQ(merged, "f.txt");
  EXPECT_EQ(remote, "f.txt");  // the working-tree side is the file itself

  // The tool is still open: another command on the same repository answers meanwhile.
  Answer status = app.call("status", with_path(repo));
  EXPECT_TRUE(status.ok) << status;
  EXPECT_EQ(tool.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::ofstream(release).put('x');
  EXPECT_EQ(tool.get(), ok("null"));

  EXPECT_EQ(app.call("launch_diff_tool", with_path(repo, R"("file":"f.txt")")).ok,
            false);  // cached is required
  EXPECT_EQ(app.call("launch_diff_tool",
                     with_path(repo, R"("file":"f.txt","cached":false,"newCommit":"--cached")")),
            err("invalid revision: --cached"));
  EXPECT_EQ(app.call("launch_merge_tool", with_path(repo, R"("file":null)")), ok("null"));
}

TEST(FlowCommands, RangeDiffAnswersThePairs) {
  TempRepo repo;
  repo.commit("base", "a.txt");
  repo.commit("add b", "b.txt");
  repo.git({"checkout", "-q", "-b", "v2", "HEAD~1"});
  repo.commit("add b", "b.txt");
  TestApp app;
  Answer r =
      app.call("range_diff", with_path(repo, R"("range1":"main~1..main","range2":"v2~1..v2")"));
  ASSERT_TRUE(r.ok) << r;
  EXPECT_TRUE(r.text.starts_with(
      R"({"range1":"main~1..main","range2":"v2~1..v2","entries":[{"status":"equal","oldNum":1,)"))
      << r;
  EXPECT_EQ(app.call("range_diff", with_path(repo, R"("range1":"main~1..main")")).ok, false);
}

TEST(FlowCommands, BisectFromStartToReset) {
  TempRepo repo;
  repo.commit("good one");
  repo.commit("still good");
  repo.write("bug", "x\n");
  const std::string bad = repo.commit("broken");
  TestApp app;
  const std::string idle =
      R"({"active":false,"currentCommit":null,"badCommit":null,"goodCommits":[],"stepsRemaining":null,)"
      R"("commitsRemaining":null,"log":[],"firstBadCommit":null})";
  EXPECT_EQ(app.call("bisect_status", with_path(repo)), ok(idle));

  Answer started = app.call("bisect_start", with_path(repo, R"("bad":"HEAD","good":"HEAD~2")"));
  ASSERT_TRUE(started.ok) << started;
  EXPECT_TRUE(started.text.find(R"("badCommit":")" + bad + R"(","goodCommits":[")") !=
              std::string::npos)
      << started;
  EXPECT_EQ(app.call("bisect_step", with_path(repo, R"("decision":"Bad")")),
            err("invalid bisect decision: Bad (expected 'good', 'bad', or 'skip')"));
  EXPECT_FALSE(app.call("bisect_step", with_path(repo)).ok);  // the decision is required
  EXPECT_FALSE(app.call("bisect_start", with_path(repo, R"("bad":7)")).ok);

  Answer run = app.call("bisect_run", with_path(repo, R"("script":"test ! -e bug")"));
  ASSERT_TRUE(run.ok) << run;
  EXPECT_TRUE(run.text.starts_with(R"({"status":{"active":true,)")) << run;
  EXPECT_TRUE(run.text.find(R"("firstBadCommit":{"id":")" + bad + "\"") != std::string::npos)
      << run;
  EXPECT_EQ(app.call("bisect_reset", with_path(repo)), ok("null"));
  EXPECT_EQ(app.call("bisect_status", with_path(repo)), ok(idle));
}
