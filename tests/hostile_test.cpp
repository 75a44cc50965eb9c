// Calls a hostile page could make, each with what must hold afterwards: the file keeps its
// content, the branch is still there, nothing is written, the backend still answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture.hpp"
#include "ipc_fixture.hpp"
#include "json.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace json = tessork::core::json;
namespace fs = std::filesystem;

namespace {

const std::string kNul = "file name contained an unexpected NUL byte";

std::string q(const std::string& s) { return json::to_json(s); }

/// A repository with two committed files, an uncommitted edit of f0.txt and a branch.
struct Target {
  TempRepo repo;
  TempDir outside;
  Target() {
    repo.write("f1.txt", "one\n");
    repo.commit("files", "f0.txt", "zero\n");
    repo.git({"branch", "feature"});
    repo.write("f0.txt", "edited\n");
  }
  std::string p(const std::string& rest) const { return "{\"path\":" + q(repo.str()) + "," + rest + "}"; }
  bool has_ref(const std::string& ref) const {
    return repo.git({"rev-parse", "--verify", "-q", ref}, true).exit_code == 0;
  }
};

struct Hostile {
  std::string what;
  std::string command;
  std::function<std::string(const Target&)> payload;
  std::string error_part;  ///< a part of the refusal text
  std::function<bool(const Target&)> holds;
};

// --- Refusals that must come before anything is written: a locked index, a moved HEAD,
// git-flow settings or revisions that name no branch or commit, a NUL inside a record ---

const std::string kLocked = "the index is locked";

/// What a refused call must leave as it was: refs and HEAD, index, tree, stash list, git-flow
/// keys and the git folder's top level (a started bisect or rebase shows there).
std::string snapshot(const Target& t) {
  const auto& r = t.repo;
  std::string s = r.git({"rev-parse", "--symbolic-full-name", "HEAD"}, true).out +
                  r.git({"rev-parse", "HEAD"}).out +
                  r.git({"for-each-ref", "--format=%(refname) %(objectname)"}).out +
                  r.git({"stash", "list", "--format=%H"}).out + r.git({"ls-files", "-s"}).out +
                  r.git({"status", "--porcelain", "--untracked-files=all"}).out + r.git({"diff"}).out +
                  r.git({"config", "--local", "--get-regexp", "^gitflow\\."}, true).out;
  for (const auto& e : fs::directory_iterator(r.path() / ".git")) s += e.path().filename().string() + "\n";
  for (const char* f : {"f0.txt", "f1.txt", "f2.txt"})
    if (fs::exists(r.path() / f)) s += r.read(f);
  return s;
}

/// Keeps the snapshot of the repository as the call will find it, for `unchanged`.
void remember(const Target& t) { std::ofstream(t.outside.path() / "before") << snapshot(t); }

bool unchanged(const Target& t) {
  std::ifstream in(t.outside.path() / "before");
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !before.empty() && before == snapshot(t);
}

/// Another git program holds the index.
void lock_index(const Target& t) { t.repo.write(".git/index.lock", ""); }

/// A branch "other" whose f1.txt differs, a remote branch origin/topic at it, and the edit of
/// f0.txt still in the tree: checking either out would rewrite f1.txt.
void other_branch(const Target& t) {
  t.repo.git({"stash", "-q"});
  t.repo.git({"checkout", "-q", "-b", "other"});
  t.repo.write("f1.txt", "two\n");
  t.repo.git({"commit", "-q", "-am", "two"});
  t.repo.git({"update-ref", "refs/remotes/origin/topic", "other"});
  t.repo.git({"checkout", "-q", "main"});
  t.repo.git({"stash", "pop", "-q"});
}

std::string head_of(const Target& t, const std::string& rev) {
  return tessork::test::trimmed(t.repo.git({"rev-parse", rev}).out);
}

std::string flow_config(const std::string& master, const std::string& develop) {
  return "\"config\":{\"initialized\":true,\"masterBranch\":" + q(master) + ",\"developBranch\":" + q(develop) +
         R"(,"featurePrefix":"feature/","releasePrefix":"release/","hotfixPrefix":"hotfix/","versionTagPrefix":"v"})";
}

/// git-flow settings written by hand, with the branch to finish.
void flow_settings(const Target& t, const std::string& master, const std::string& develop, const std::string& topic) {
  t.repo.git({"branch", "develop"});
  t.repo.git({"branch", topic});
  t.repo.git({"tag", "v0"});
  t.repo.git({"update-ref", "refs/remotes/origin/main", "main"});
  t.repo.git({"config", "gitflow.branch.master", master});
  t.repo.git({"config", "gitflow.branch.develop", develop});
}

/// A bare clone of the target with a pull request's head to fetch from it; the clone's path.
std::string bare_clone(const Target& t) {
  t.repo.git({"update-ref", "refs/pull/1/head", "HEAD"});
  tessork::test::git(t.outside.path(), {"clone", "-q", "--bare", t.repo.str(), "bare.git"});
  return (t.outside.path() / "bare.git").string();
}

}  // namespace

TEST(Hostile, CallsAreRefusedAndLeaveTheRepositoryAsItWas) {
  const Hostile cases[] = {
      {"NUL in discard_file", "discard_file", [](const Target& t) { return t.p(R"("file":"f0.txt\u0000x")"); },
       kNul, [](const Target& t) { return t.repo.read("f0.txt") == "edited\n"; }},
      {"NUL in stage_file", "stage_file", [](const Target& t) { return t.p(R"("file":"f0.txt\u0000")"); }, kNul,
       [](const Target& t) { return t.repo.git({"diff", "--cached", "--name-only"}).out.empty(); }},
      {"NUL in delete_branch", "delete_branch", [](const Target& t) { return t.p(R"("name":"feature\u0000x")"); },
       kNul, [](const Target& t) { return t.has_ref("refs/heads/feature"); }},
      {"NUL in checkout_branch", "checkout_branch",
       [](const Target& t) { return t.p(R"("name":"feature\u0000")"); }, kNul,
       [](const Target& t) { return tessork::test::trimmed(t.repo.git({"branch", "--show-current"}).out) == "main"; }},
      {"NUL in write_workdir_file's name", "write_workdir_file",
       [](const Target& t) { return t.p(R"("file":"f1.txt\u0000.bak","content":"evil")"); }, kNul,
       [](const Target& t) { return t.repo.read("f1.txt") == "one\n"; }},
      {"NUL in create_tag", "create_tag", [](const Target& t) { return t.p(R"("name":"v2\u0000evil")"); }, kNul,
       [](const Target& t) { return !t.has_ref("refs/tags/v2"); }},
      {"NUL in a stash path", "stash_save", [](const Target& t) { return t.p(R"("paths":["f0.txt\u0000"])"); },
       kNul, [](const Target& t) { return t.repo.read("f0.txt") == "edited\n" && !t.has_ref("refs/stash"); }},
      {"NUL in the repository path", "watch_repo",
       [](const Target& t) { return "{\"path\":" + q(t.repo.str() + std::string("\0/x", 3)) + "}"; }, kNul,
       [](const Target&) { return true; }},
      {"NUL in the editor", "open_in_editor",
       [](const Target& t) { return t.p(R"("editor":"/bin/true\u0000")"); }, kNul, [](const Target&) { return true; }},
      {"fd:: clone", "clone_repo",
       [](const Target& t) { return "{\"url\":\"fd::0\",\"dest\":" + q(t.outside.str() + "/c") + "}"; },
       "the fd:: and ext:: transports are not allowed",
       [](const Target& t) { return !fs::exists(t.outside.path() / "c"); }},
      {"ext:: clone", "clone_repo",
       [](const Target& t) {
         return "{\"url\":" + q("EXT::sh -c touch% " + t.outside.str() + "/ran") + ",\"dest\":" +
                q(t.outside.str() + "/c") + "}";
       },
       "the fd:: and ext:: transports are not allowed",
       [](const Target& t) { return !fs::exists(t.outside.path() / "ran") && !fs::exists(t.outside.path() / "c"); }},
      {"an option as git-flow's development branch", "gitflow_init",
       [](const Target& t) {
         return t.p(R"("config":{"initialized":true,"masterBranch":"main","developBranch":"--orphan=x",)"
                    R"("featurePrefix":"","releasePrefix":"r/","hotfixPrefix":"h/","versionTagPrefix":"v"})");
       },
       "Invalid branch name '--orphan=x'",
       [](const Target& t) { return t.repo.git({"config", "--get", "gitflow.branch.develop"}, true).exit_code != 0; }},
      {"a Git LFS pattern outside the tree", "lfs_track_pattern", [](const Target& t) { return t.p(R"("pattern":"../*.bin")"); },
       "invalid repository path", [](const Target& t) { return !fs::exists(t.repo.path() / ".gitattributes"); }},
      {"a Git LFS lock outside the tree", "lfs_lock_file",
       [](const Target& t) { return t.p("\"filePath\":" + q(t.outside.str() + "/x.bin")); }, "invalid repository path",
       [](const Target&) { return true; }},
      {"an editor with words", "open_in_editor",
       [](const Target& t) { return t.p("\"editor\":" + q("touch " + t.outside.str() + "/touched")); },
       "Failed to launch touch ", [](const Target& t) { return !fs::exists(t.outside.path() / "touched"); }},

      // --- Refusals before anything is written (see `snapshot`) ---
      {"discard_file with the index locked", "discard_file",
       [](const Target& t) { return lock_index(t), remember(t), t.p(R"("file":"f0.txt")"); }, kLocked, unchanged},
      {"discard_all with the index locked", "discard_all",
       [](const Target& t) { return t.repo.write("f2.txt", "new\n"), lock_index(t), remember(t), t.p("\"x\":0"); },
       kLocked, unchanged},
      {"a hard reset with the index locked", "reset_to_commit",
       [](const Target& t) { return lock_index(t), remember(t), t.p("\"id\":" + q(t.repo.head()) + ",\"mode\":\"hard\""); },
       kLocked, unchanged},
      {"a mixed reset with the index locked", "reset_to_commit",
       [](const Target& t) {
         // A mixed reset moves HEAD before it finds the index locked.
         const std::string back = t.repo.head();
         t.repo.git({"commit", "-q", "--allow-empty", "-m", "second"});
         t.repo.git({"add", "f0.txt"});
         return lock_index(t), remember(t), t.p("\"id\":" + q(back) + ",\"mode\":\"mixed\"");
       },
       kLocked, unchanged},
      {"stash_save with the index locked", "stash_save",
       [](const Target& t) { return lock_index(t), remember(t), t.p(R"("message":"m")"); }, kLocked, unchanged},
      {"stash_save of a path with the index locked", "stash_save",
       [](const Target& t) { return lock_index(t), remember(t), t.p(R"("paths":["f0.txt"])"); }, kLocked, unchanged},
      {"stash_apply with the index locked", "stash_apply",
       [](const Target& t) {
         t.repo.git({"stash", "-q"});
         return lock_index(t), remember(t), t.p(R"("index":0)");
       },
       kLocked, unchanged},
      {"stash_pop with the index locked", "stash_pop",
       [](const Target& t) {
         t.repo.git({"stash", "-q"});
         return lock_index(t), remember(t), t.p(R"("index":0)");
       },
       kLocked, unchanged},
      {"checkout_branch with the index locked", "checkout_branch",
       [](const Target& t) { return other_branch(t), lock_index(t), remember(t), t.p(R"("name":"other")"); }, kLocked,
       unchanged},
      {"checkout_commit with the index locked", "checkout_commit",
       [](const Target& t) { return other_branch(t), lock_index(t), remember(t), t.p("\"id\":" + q(head_of(t, "other"))); },
       kLocked, unchanged},
      {"checkout_remote_branch with the index locked", "checkout_remote_branch",
       [](const Target& t) { return other_branch(t), lock_index(t), remember(t), t.p(R"("name":"origin/topic")"); },
       kLocked, unchanged},
      {"an amend after another session committed", "create_commit",
       [](const Target& t) {
         const std::string shown = t.repo.head();
         t.repo.git({"commit", "-q", "--allow-empty", "-m", "the other session's"});
         return remember(t), t.p("\"message\":\"mine\",\"amend\":true,\"head\":" + q(shown));
       },
       "the branch moved since the commit to amend was shown", unchanged},
      {"git-flow init with a file as production branch", "gitflow_init",
       [](const Target& t) { return remember(t), t.p(flow_config("f0.txt", "develop")); },
       "Production branch 'f0.txt' is not a local branch", unchanged},
      {"git-flow init with a tag as production branch", "gitflow_init",
       [](const Target& t) { return t.repo.git({"tag", "v1"}), remember(t), t.p(flow_config("v1", "develop")); },
       "Production branch 'v1' is not a local branch", unchanged},
      {"git-flow init with a remote branch as development branch", "gitflow_init",
       [](const Target& t) {
         t.repo.git({"update-ref", "refs/remotes/origin/main", "main"});
         return remember(t), t.p(flow_config("main", "origin/main"));
       },
       "Development branch 'origin/main' is not a local branch", unchanged},
      {"git-flow finish with a file as production branch", "gitflow_finish",
       [](const Target& t) {
         return flow_settings(t, "f0.txt", "develop", "hotfix/1"), remember(t), t.p(R"("kind":"hotfix","name":"1")");
       },
       "Production branch 'f0.txt' is not a local branch", unchanged},
      {"git-flow finish with a tag as production branch", "gitflow_finish",
       [](const Target& t) {
         return flow_settings(t, "v0", "develop", "release/1"), remember(t), t.p(R"("kind":"release","name":"1")");
       },
       "Production branch 'v0' is not a local branch", unchanged},
      {"git-flow finish with a remote branch as development branch", "gitflow_finish",
       [](const Target& t) {
         return flow_settings(t, "main", "origin/main", "release/2"), remember(t), t.p(R"("kind":"release","name":"2")");
       },
       "Development branch 'origin/main' is not a local branch", unchanged},
      {"checkout_pull_request in a bare repository", "checkout_pull_request",
       [](const Target& t) {
         return "{\"path\":" + q(bare_clone(t)) + R"(,"prNumber":1,"branchName":"pr-1"})";
       },
       "this repository has no working directory", [](const Target& t) {
         return tessork::test::git(t.outside.path() / "bare.git", {"rev-parse", "-q", "--verify", "refs/heads/pr-1"}, true)
                    .exit_code != 0;
       }},
      {"bisect_start with a misspelt bad revision", "bisect_start",
       [](const Target& t) { return remember(t), t.p(R"("bad":"HAED","good":null)"); }, "not a commit: HAED", unchanged},
      {"bisect_start with a file as good revision", "bisect_start",
       [](const Target& t) { return remember(t), t.p(R"("bad":"HEAD","good":"f0.txt")"); }, "not a commit: f0.txt",
       unchanged},
      {"NUL in a rebase step's action", "interactive_rebase",
       [](const Target& t) {
         return remember(t), t.p("\"from\":" + q(t.repo.head()) + ",\"steps\":[{\"action\":\"pick\\u0000x\",\"id\":" +
                                 q(t.repo.head()) + "}]");
       },
       kNul, unchanged},
      {"NUL in a rebase step's id", "interactive_rebase",
       [](const Target& t) {
         return remember(t), t.p("\"from\":" + q(t.repo.head()) + ",\"steps\":[{\"action\":\"pick\",\"id\":" +
                                 q(t.repo.head() + std::string("\0", 1)) + "}]");
       },
       kNul, unchanged},
      {"NUL in a rebase step's message", "interactive_rebase",
       [](const Target& t) {
         return remember(t), t.p("\"from\":" + q(t.repo.head()) + ",\"steps\":[{\"action\":\"reword\",\"id\":" +
                                 q(t.repo.head()) + ",\"message\":\"m\\u0000x\"}]");
       },
       kNul, unchanged},
  };
  for (const auto& c : cases) {
    Target t;
    TestApp app;
    const Answer a = app.call(c.command, c.payload(t));
    EXPECT_FALSE(a.ok) << c.what << ": " << a.text;
    EXPECT_NE(a.text.find(c.error_part), std::string::npos) << c.what << ": " << a.text;
    EXPECT_TRUE(c.holds(t)) << c.what;
    // The backend still answers for the repository.
    EXPECT_TRUE(app.call("status", "{\"path\":" + q(t.repo.str()) + "}").ok) << c.what;
  }
}

TEST(Hostile, FileContentsMayHoldNul) {
  Target t;
  TestApp app;
  EXPECT_EQ(app.call("write_workdir_file", t.p(R"("file":"f2.bin","content":"a\u0000b")")), (Answer{true, "null"}));
  EXPECT_EQ(t.repo.read("f2.bin"), std::string("a\0b", 3));
  // A file picked in a save dialog takes any contents too; its name may not hold a NUL.
  const std::string picked = t.outside.str() + "/saved.txt";
  app.handle.picked->record(tessork::app::PickedPaths::Kind::Save, picked);
  EXPECT_EQ(app.call("write_file_text", "{\"path\":" + q(picked) + R"(,"content":"x\u0000y"})"), (Answer{true, "null"}));
  std::ifstream in(picked);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), std::string("x\0y", 3));
  EXPECT_EQ(app.call("write_file_text", "{\"path\":" + q(picked + std::string("\0", 1)) + R"(,"content":"z"})"),
            (Answer{false, "invalid args `path` for command `write_file_text`: " + kNul}));
}

// A huge argument comes back in an error text only as a short excerpt.
TEST(Hostile, ErrorsEchoOnlyAnExcerptOfAnArgument) {
  Target t;
  TestApp app;
  const std::string huge(10 << 20, 'x');
  const std::pair<std::string, std::string> calls[] = {
      {"create_commit", t.p("\"message\":\"m\",\"amend\":" + q(huge))},
      {"open_in_editor", t.p("\"editor\":" + q("/nonexistent/" + huge))},
      {huge, "{}"},
      {"read_file_text", "{\"path\":" + q("/" + huge) + "}"},
  };
  for (const auto& [command, payload] : calls) {
    const Answer a = app.call(command, payload);
    EXPECT_FALSE(a.ok) << command.substr(0, 40);
    EXPECT_LT(a.text.size(), 1000u) << command.substr(0, 40) << ": " << a.text.substr(0, 200);
  }
}
