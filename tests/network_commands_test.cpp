// Fetch, pull and push, the remote configuration and the identity commands, driven through the
// dispatcher against real bare remotes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"
#include "state/state.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
using tessork::test::WithOrigin;
namespace json = tessork::core::json;
namespace fs = std::filesystem;

namespace {

// Goes through the JSON writer so that quotes or backslashes in a path are escaped and the payload
// stays valid.
std::string q(const std::string& s) {
  return json::to_json(s);
}

// `rest` is raw JSON members without braces or a leading comma. With path "/r" and rest
// `"mode":"merge"` the result is {"path":"/r","mode":"merge"}; an empty rest adds no comma, which
// would make the object invalid.
std::string with_path(const std::string& path, const std::string& rest = "") {
  return "{\"path\":" + q(path) + (rest.empty() ? "" : "," + rest) + "}";
}

// A refusal to compare a whole answer with, so a test checks the failed flag and the exact message
// together.
Answer err(const std::string& text) {
  return {false, text};
}

/// A working repository that has pushed main to the bare "origin", and a second clone of it
/// that stands for another user.
struct Remote : WithOrigin {
  // Owns the folder on disk; `other` is only a path inside it and is valid as long as this member
  // lives.
  TempDir other_dir;
  fs::path other;
  // The base is built first, so the bare origin already exists when it is cloned here.
  Remote() {
    tessork::test::git(other_dir.path(), {"clone", "-q", origin.str(), "c"});
    other = other_dir.path() / "c";
  }
  /// The other user commits `file` and pushes it.
  void other_pushes(const std::string& file) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before git
    // reads the file.
    std::ofstream(other / file) << file << "\n";
    tessork::test::git(other, {"add", "-A"});
    tessork::test::git(other, {"commit", "-q", "-m", "add " + file});
    // A plain push with no fetch before it, so it works only while this clone holds everything on
    // the remote's main. Once a test has pushed new commits from `repo`, calling this again would
    // be rejected.
    tessork::test::git(other, {"push", "-q", "origin", "main"});
  }
  // Asks the bare repository itself rather than a tracking ref, so a match proves that the commits
  // arrived there.
  std::string remote_head(const std::string& branch = "main") const {
    return tessork::test::trimmed(origin.git({"rev-parse", branch}).out);
  }
};

bool ok(const Answer& a) {
  return a.ok;
}

}  // namespace

// The steps build on one another: the pulls must come before the local commit, and that commit
// before the pushes that carry it.
TEST(NetworkCommands, FetchPullAndPushMoveCommitsWithProgress) {
  Remote r;
  TestApp app;
  const std::string p = r.repo.str();

  r.other_pushes("fetched.txt");
  EXPECT_TRUE(ok(app.call("fetch_remote", with_path(p, R"("name":"origin","prune":false)"))));
  // The tracking ref must have moved to the new commit; the fetch alone leaves the working tree to
  // the pulls below.
  EXPECT_EQ(tessork::test::trimmed(r.repo.git({"rev-parse", "origin/main"}).out), r.remote_head());
  EXPECT_TRUE(ok(app.call("fetch_remotes", with_path(p))));

  // There is no local commit yet, so every mode can simply move forward. A commit of our own
  // before this loop would make the histories diverge and "ff-only" fail.
  for (const char* mode : {"merge", "rebase", "ff-only"}) {
    r.other_pushes(std::string(mode) + ".txt");
    auto pulled = app.call("pull", with_path(p, "\"mode\":" + q(mode)));
    ASSERT_TRUE(pulled.ok) << mode << ": " << pulled.text;
    EXPECT_TRUE(fs::exists(r.repo.path() / (std::string(mode) + ".txt"))) << mode;
  }

  // The pulls have brought in all of the remote's commits, so this one sits on top of them and
  // needs no force.
  r.repo.commit("mine", "mine.txt");
  EXPECT_TRUE(ok(app.call("push", with_path(p))));
  EXPECT_EQ(r.remote_head(), r.repo.head());

  r.repo.git({"branch", "topic"});
  // The branch is given by its full ref name here and by its short name below; both must reach the
  // same remote branch.
  EXPECT_TRUE(
      ok(app.call("push_branch", with_path(p, R"("name":"refs/heads/topic","force":false)"))));
  EXPECT_EQ(r.remote_head("topic"), r.repo.head());
  r.repo.git({"checkout", "-q", "topic"});
  // Amending replaces the tip that was just pushed, so the remote's topic is no longer an ancestor
  // of the local one. The plain push must then be rejected and only the forced one go through.
  r.repo.git({"commit", "-q", "--amend", "-m", "rewritten"});
  EXPECT_FALSE(ok(app.call("push_branch", with_path(p, R"("name":"topic","force":false)"))));
  EXPECT_TRUE(ok(app.call("push_branch", with_path(p, R"("name":"topic","force":true)"))));
  EXPECT_EQ(r.remote_head("topic"), r.repo.head());

  // Events arrive many times per operation, so their kinds are gathered in a set. Each must carry
  // the path exactly as the caller gave it.
  std::set<std::string> ops;
  for (const auto& [name, payload] : app.received()) {
    EXPECT_EQ(name, "op-progress");
    auto v = json::parse(payload);
    ASSERT_TRUE(v) << payload;
    EXPECT_EQ(v->find("path")->str, p);
    ops.insert(v->find("op")->str);
  }
  EXPECT_TRUE(ops.contains("pull") && ops.contains("push")) << ops.size();
}

// A missing key and a null value are told apart by their messages, and pull modes match by exact
// case, so "Merge" is as unknown as an empty mode.
TEST(NetworkCommands, ArgumentsAndPlansAreCheckedBeforeGitRuns) {
  Remote r;
  TestApp app;
  const std::string p = r.repo.str();
  struct Case {
    std::string command, payload;
    Answer answer;
  } cases[] = {
      {"fetch_remote", with_path(p, R"("name":"origin")"),
       err("invalid args `prune` for command `fetch_remote`: command fetch_remote missing required "
           "key prune")},
      {"fetch_remote", with_path(p, R"("name":"origin","prune":null)"),
       err("invalid args `prune` for command `fetch_remote`: invalid type: null, expected a "
           "boolean")},
      {"pull", with_path(p, R"("mode":"Merge")"), err("unknown pull mode: Merge")},
      {"pull", with_path(p, R"("mode":"")"), err("unknown pull mode: ")},
      {"push_branch", with_path(p, R"("name":"topic")"),
       err("invalid args `force` for command `push_branch`: command push_branch missing required "
           "key force")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.call(c.command, c.payload), c.answer) << c.command << c.payload;
  // No progress event was sent, so none of these calls got as far as reporting an operation.
  EXPECT_TRUE(app.received().empty());

  // A detached HEAD names no branch, which leaves a push without anything to update on the remote.
  r.repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(app.call("push", with_path(p)), err("cannot push: HEAD is detached"));
  // The origin is a bare repository, so its own path serves as the case without a working tree.
  for (const char* command : {"fetch_remotes", "push"})
    EXPECT_EQ(app.call(command, with_path(r.origin.str())),
              err("this repository has no working directory"))
        << command;
}

// One remote goes through its whole life here, from an empty list back to an empty list, each call
// relying on the state the previous ones left.
TEST(NetworkCommands, RemoteConfiguration) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  const std::string p = repo.str();
  EXPECT_EQ(app.call("list_remotes", with_path(p)), (Answer{true, "[]"}));
  EXPECT_TRUE(ok(app.call("add_remote",
                          with_path(p, R"("name":"origin","url":"https://a@example.com/x.git")"))));
  // A name in use is refused even with a different URL, and the listing further down shows that
  // the first URL was kept.
  EXPECT_FALSE(
      ok(app.call("add_remote", with_path(p, R"("name":"origin","url":"https://other/y.git")"))));
  // The blanks around the URL must not reach the configuration, which git itself reads back below.
  EXPECT_TRUE(
      ok(app.call("set_remote_push_url",
                  with_path(p, R"("name":"origin","pushUrl":"  ssh://git@example.com/x.git ")"))));
  EXPECT_EQ(tessork::test::trimmed(repo.git({"config", "remote.origin.pushurl"}).out),
            "ssh://git@example.com/x.git");
  // A URL of blanks only removes the setting, which is why the listing below shows a null pushUrl.
  EXPECT_TRUE(
      ok(app.call("set_remote_push_url", with_path(p, R"("name":"origin","pushUrl":"   ")"))));
  EXPECT_TRUE(
      ok(app.call("set_remote_username", with_path(p, R"("remote":"origin","username":"bob")"))));
  auto listed = app.call("list_remotes", with_path(p));
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_NE(listed.text.find(R"("url":"https://bob@example.com/x.git","pushUrl":null)"),
            std::string::npos)
      << listed.text;
  // A new name of blanks counts as empty. The remote keeps its old name, which the next rename
  // depends on.
  EXPECT_EQ(app.call("rename_remote", with_path(p, R"("oldName":"origin","newName":"  ")")),
            err("remote name cannot be empty"));
  EXPECT_TRUE(
      ok(app.call("rename_remote", with_path(p, R"("oldName":"origin","newName":"upstream")"))));
  // This is the scp-like SSH form, so the account command after it must refuse, even for null,
  // which names no account.
  EXPECT_TRUE(ok(app.call("set_remote_url",
                          with_path(p, R"("name":"upstream","url":"git@example.com:x.git")"))));
  EXPECT_EQ(app.call("set_remote_username", with_path(p, R"("remote":"upstream","username":null)")),
            err("only HTTPS remotes carry an account in the URL; SSH remotes authenticate via your "
                "SSH configuration"));
  EXPECT_TRUE(ok(app.call("remove_remote", with_path(p, R"("name":"upstream")"))));
  EXPECT_EQ(app.call("list_remotes", with_path(p)), (Answer{true, "[]"}));
}

// Both settings are switched on and off again, to show that the way back restores what was in
// force before.
TEST(NetworkCommands, IdentityAndCredentialMode) {
  TempRepo repo;
  TestApp app;
  const std::string p = repo.str();
  EXPECT_TRUE(ok(
      app.call("set_local_identity", with_path(p, R"("name":"Ann","email":"ann@example.com")"))));
  auto who = app.call("identity", with_path(p));
  ASSERT_TRUE(who.ok) << who.text;
  EXPECT_NE(who.text.find(R"("name":"Ann","email":"ann@example.com","source":"local")"),
            std::string::npos)
      << who.text;
  // Without the local values the answer falls back to the global identity, so the test environment
  // has to provide one.
  EXPECT_TRUE(ok(app.call("clear_local_identity", with_path(p))));
  EXPECT_NE(app.call("identity", with_path(p)).text.find(R"("source":"global")"),
            std::string::npos);

  EXPECT_EQ(app.call("credential_mode", with_path(p)), (Answer{true, R"("default")"}));
  // Set twice on purpose: a repeated call must not add a second set of helper lines, which the
  // count below would reveal.
  EXPECT_TRUE(ok(app.call("set_credential_mode", with_path(p, R"("vault":true)"))));
  EXPECT_TRUE(ok(app.call("set_credential_mode", with_path(p, R"("vault":true)"))));
  EXPECT_EQ(app.call("credential_mode", with_path(p)), (Answer{true, R"("vault")"}));
  // Git prints one value per line, so the empty one shows as a bare newline. An empty
  // credential.helper clears the helpers inherited from wider configuration, so it has to stand
  // before the vault's own.
  const std::string helpers = repo.git({"config", "--local", "--get-all", "credential.helper"}).out;
  EXPECT_TRUE(helpers.starts_with("\n!'")) << helpers;  // the empty value first, then one helper
  EXPECT_EQ(std::count(helpers.begin(), helpers.end(), '\n'), 2) << helpers;
  EXPECT_TRUE(ok(app.call("set_credential_mode", with_path(p, R"("vault":false)"))));
  EXPECT_EQ(app.call("credential_mode", with_path(p)), (Answer{true, R"("default")"}));
  // A string is not converted to a boolean, whatever it says.
  EXPECT_EQ(app.call("set_credential_mode", with_path(p, R"("vault":"yes")")),
            err("invalid args `vault` for command `set_credential_mode`: invalid type: string "
                "\"yes\", expected a boolean"));
}

// While a pull runs git (its fetch, then its merge or rebase into the working tree), no
// command may change the repository, through this session or another one of the same
// repository; reading goes on. The remote's upload-pack is held until the test lets it go.
TEST(NetworkCommands, APullKeepsChangingCommandsOutOfTheRepository) {
  Remote r;
  r.other_pushes("incoming.txt");
  // Two files in this folder act as signals: the script creates "started", and the test creates
  // "release" to let it go on.
  TempDir gate;
  const std::string script = gate.str() + "/upload-pack";
  // Once released, the script hands over to the real git-upload-pack with the same arguments, so
  // the held fetch then completes as usual.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << gate.str() << "/started'\nwhile [ ! -e '"
                        << gate.str()
                        << "/release' ]; do sleep 0.02; done\nexec git-upload-pack \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  r.repo.git({"config", "remote.origin.uploadpack", script});
  // Committed so that "sub" exists as a second path into the repository. It also makes the
  // histories diverge, so the pull has a real merge to do.
  r.repo.write("sub/local.txt", "local\n");
  r.repo.git({"add", "-A"});
  r.repo.git({"commit", "-q", "-m", "sub"});

  TestApp app;
  const std::string p = r.repo.str();
  // Runs on its own thread because the call returns only when the pull has ended, and this thread
  // must release it.
  auto pull = std::async(std::launch::async,
                         [&] { return app.call("pull", with_path(p, R"("mode":"merge")")); });
  while (!fs::exists(gate.path() / "started"))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  r.repo.write("edit.txt", "edit\n");
  const std::string pulling = tessork::app::kPullRunning;
  // These refusals must come at once. A command that waited for the pull instead would hang the
  // test, as the release comes only after them.
  EXPECT_EQ(app.call("stage_file", with_path(p, R"("file":"edit.txt")")), err(pulling));
  EXPECT_EQ(app.call("stage_file", with_path(p + "/sub", R"("file":"edit.txt")")), err(pulling));
  EXPECT_EQ(app.call("create_branch", with_path(p, R"("name":"b")")), err(pulling));
  EXPECT_EQ(app.call("stash_save", with_path(p)), err(pulling));
  EXPECT_EQ(app.call("pull", with_path(p, R"("mode":"merge")")), err(pulling));
  EXPECT_TRUE(ok(app.call("status", with_path(p))));
  EXPECT_TRUE(ok(app.call("list_refs", with_path(p + "/sub"))));

  std::ofstream(gate.path() / "release") << "";
  auto pulled = pull.get();
  ASSERT_TRUE(pulled.ok) << pulled.text;
  EXPECT_TRUE(fs::exists(r.repo.path() / "incoming.txt"));
  // The same commands succeed now, so the refusal lasts no longer than the pull and the earlier
  // attempts left nothing in the way.
  EXPECT_TRUE(ok(app.call("stage_file", with_path(p, R"("file":"edit.txt")"))));
  EXPECT_TRUE(ok(app.call("create_branch", with_path(p, R"("name":"b")"))));
  EXPECT_TRUE(r.repo.git({"rev-parse", "--verify", "b"}, true).exit_code == 0);
}

// The other way round: a changing command made through a subfolder of the repository is still
// running (its commit waits in a hook). The subfolder is the same repository's session, so the
// pull waits for the commit rather than merge beneath it.
TEST(NetworkCommands, APullWaitsForAChangeMadeThroughAnotherPath) {
  Remote r;
  r.other_pushes("incoming.txt");
  TempDir gate;
  const fs::path hook = r.repo.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  // The loop ends with status 0, so git takes the hook as passed and makes the commit once it is
  // released.
  std::ofstream(hook) << "#!/bin/sh\ntouch '" << gate.str() << "/started'\nwhile [ ! -e '"
                      << gate.str() << "/release' ]; do sleep 0.02; done\n";
  // Git skips a hook that is not executable; "started" would then never appear.
  fs::permissions(hook, fs::perms::owner_all);
  fs::create_directories(r.repo.path() / "sub");
  r.repo.write("sub/mine.txt", "mine\n");
  r.repo.git({"add", "-A"});

  TestApp app;
  const std::string p = r.repo.str();
  auto commit = std::async(std::launch::async, [&] {
    return app.call("create_commit", with_path(p + "/sub", R"("message":"mine","amend":false)"));
  });
  while (!fs::exists(gate.path() / "started"))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Sent without waiting for the answer, since this thread still has to release the commit.
  auto pull = app.send("pull", with_path(p, R"("mode":"merge")"));
  // Still no answer after half a second: the pull is waiting, where a command during a pull is
  // refused at once.
  EXPECT_EQ(pull.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(r.repo.path() / "incoming.txt"));

  std::ofstream(gate.path() / "release") << "";
  EXPECT_TRUE(commit.get().ok);
  // The wait is bounded, so a pull that is never let in fails the test here instead of blocking in
  // get().
  ASSERT_EQ(pull.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(ok(pull.get()));
  EXPECT_TRUE(fs::exists(r.repo.path() / "incoming.txt"));
}
