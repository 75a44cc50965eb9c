// Calls a hostile page could make, each with what must hold afterwards: the file keeps its
// content, the branch is still there, nothing is written, the backend still answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/json.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace json = tessork::core::json;
namespace fs = std::filesystem;

namespace {

// The refusal text for a NUL in an argument. The tables look for it anywhere in the answer, but
// FileContentsMayHoldNul compares it as the exact end of an error, so a changed wording has to be
// changed here too.
const std::string kNul = "file name contained an unexpected NUL byte";

// Gives the string as a JSON literal with its own quotes, so callers join it straight after a
// colon. Paths, ids and strings holding a NUL go through here rather than being pasted between
// quotes by hand.
std::string q(const std::string& s) {
  return json::to_json(s);
}

/// A repository with two committed files, an uncommitted edit of f0.txt and a branch.
struct Target {
  // Members are built before the constructor body, so both folders exist when the first file is
  // written. f1.txt is written before the commit, which takes in both files, and f0.txt is edited
  // only after it. A call that wrongly discards the edit therefore shows as f0.txt reading "zero"
  // again.
  TempRepo repo;
  // Holds what must not lie in the repository: the saved snapshot, marker files and clones. Inside
  // the tree they would show up as untracked files and change the very state being compared.
  TempDir outside;
  Target() {
    repo.write("f1.txt", "one\n");
    repo.commit("files", "f0.txt", "zero\n");
    repo.git({"branch", "feature"});
    repo.write("f0.txt", "edited\n");
  }
  // Builds the argument object with the repository path first: `"file":"f0.txt"` becomes
  // {"path":"<repo>","file":"f0.txt"}. `rest` is raw JSON and must hold at least one member, since
  // the comma before it is written in any case.
  std::string p(const std::string& rest) const {
    return "{\"path\":" + q(repo.str()) + "," + rest + "}";
  }
  // The exit code is the answer here: rev-parse --verify -q fails quietly for a ref that does not
  // exist. The `true` is passed in this file wherever a failing git command is an expected
  // outcome.
  bool has_ref(const std::string& ref) const {
    return repo.git({"rev-parse", "--verify", "-q", ref}, true).exit_code == 0;
  }
};

// One refused call. `payload` also does the case's own setup, as it runs on a fresh Target just
// before the call; `holds` runs after it. Both take a const Target because the helpers change the
// repository on disk, not the object.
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
  // The symbolic name and the commit id are both kept, since a HEAD detached at the same commit
  // differs only in the name. The index is compared through git's listing and not as bytes, so
  // refreshed file times do not count as a change. The gitflow query may fail, because git config
  // exits non-zero when no key matches.
  const auto& r = t.repo;
  std::string s = r.git({"rev-parse", "--symbolic-full-name", "HEAD"}, true).out +
                  r.git({"rev-parse", "HEAD"}).out +
                  r.git({"for-each-ref", "--format=%(refname) %(objectname)"}).out +
                  r.git({"stash", "list", "--format=%H"}).out + r.git({"ls-files", "-s"}).out +
                  r.git({"status", "--porcelain", "--untracked-files=all"}).out +
                  r.git({"diff"}).out +
                  r.git({"config", "--local", "--get-regexp", "^gitflow\\."}, true).out;
  // Only names are taken, so a rewritten file in the git folder goes unnoticed here, but a new
  // ORIG_HEAD or rebase folder does not. A planted index.lock is in the list as well, so a call
  // that removes another program's lock fails the comparison.
  for (const auto& e : fs::directory_iterator(r.path() / ".git"))
    s += e.path().filename().string() + "\n";
  // The text is read directly because git diff says nothing about the content of an untracked file
  // such as f2.txt, which only some cases create. A missing file adds nothing here; a deleted
  // tracked file already shows in the status output.
  for (const char* f : {"f0.txt", "f1.txt", "f2.txt"})
    if (fs::exists(r.path() / f)) s += r.read(f);
  return s;
}

/// Keeps the snapshot of the repository as the call will find it, for `unchanged`.
void remember(const Target& t) {
  // Has to be the last setup step before the payload is returned, or the setup itself would count
  // as a change. The temporary stream is closed at the end of the statement, so the file is
  // complete before the call runs.
  std::ofstream(t.outside.path() / "before") << snapshot(t);
}

// A case that forgets `remember` has no "before" file, reads an empty text and fails, instead of
// passing without having compared anything.
bool unchanged(const Target& t) {
  std::ifstream in(t.outside.path() / "before");
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !before.empty() && before == snapshot(t);
}

/// Another git program holds the index.
void lock_index(const Target& t) {
  // To git the lock is the mere existence of this file, so empty content is enough. Plant it after
  // every setup step that writes the index, since those git commands would fail against it. The
  // reading commands in `snapshot` still work.
  t.repo.write(".git/index.lock", "");
}

/// A branch "other" whose f1.txt differs, a remote branch origin/topic at it, and the edit of
/// f0.txt still in the tree: checking either out would rewrite f1.txt.
void other_branch(const Target& t) {
  // The edit is put aside first because `commit -am` below would otherwise commit f0.txt to
  // "other" as well. Popping it back on main also drops the stash entry, so the stash list ends as
  // it began.
  t.repo.git({"stash", "-q"});
  t.repo.git({"checkout", "-q", "-b", "other"});
  t.repo.write("f1.txt", "two\n");
  t.repo.git({"commit", "-q", "-am", "two"});
  // Writes the remote-tracking ref directly; no remote has to be configured or fetched for
  // origin/topic to exist.
  t.repo.git({"update-ref", "refs/remotes/origin/topic", "other"});
  t.repo.git({"checkout", "-q", "main"});
  t.repo.git({"stash", "pop", "-q"});
}

// Trimmed because git ends the id with a line break, which would otherwise become part of the JSON
// argument.
std::string head_of(const Target& t, const std::string& rev) {
  return tessork::test::trimmed(t.repo.git({"rev-parse", rev}).out);
}

// Gives one "config" member to pass to Target::p, not a whole object. Only the two branch names
// vary; the rest is well formed, so a refusal can be put down to the branch under test.
std::string flow_config(const std::string& master, const std::string& develop) {
  return "\"config\":{\"initialized\":true,\"masterBranch\":" + q(master) +
         ",\"developBranch\":" + q(develop) +
         R"(,"featurePrefix":"feature/","releasePrefix":"release/","hotfixPrefix":"hotfix/","versionTagPrefix":"v"})";
}

/// git-flow settings written by hand, with the branch to finish.
void flow_settings(const Target& t, const std::string& master, const std::string& develop,
                   const std::string& topic) {
  // Every call gets the same extra refs: a tag v0 and a remote branch origin/main beside the local
  // branches. A setting of "v0" or "origin/main" thus resolves to a real commit, and only a check
  // for a local branch can refuse it. `topic` is the full branch name, such as "hotfix/1" for kind
  // "hotfix" and name "1".
  t.repo.git({"branch", "develop"});
  t.repo.git({"branch", topic});
  t.repo.git({"tag", "v0"});
  t.repo.git({"update-ref", "refs/remotes/origin/main", "main"});
  // Set through git itself because gitflow_init refuses such names, as the init cases show.
  // Finishing has to check the stored values again.
  t.repo.git({"config", "gitflow.branch.master", master});
  t.repo.git({"config", "gitflow.branch.develop", develop});
}

/// A bare clone of the target with a pull request's head to fetch from it; the clone's path.
std::string bare_clone(const Target& t) {
  // The ref is made in the target, not in the clone: a bare clone copies branches and tags but not
  // refs/pull. The clone's origin is the target, so the pull request could really be fetched, and
  // a missing ref cannot be the reason for the refusal.
  t.repo.git({"update-ref", "refs/pull/1/head", "HEAD"});
  tessork::test::git(t.outside.path(), {"clone", "-q", "--bare", t.repo.str(), "bare.git"});
  return (t.outside.path() / "bare.git").string();
}

}  // namespace

TEST(Hostile, CallsAreRefusedAndLeaveTheRepositoryAsItWas) {
  const Hostile cases[] = {
      {"NUL in discard_file", "discard_file",
       [](const Target& t) { return t.p(R"("file":"f0.txt\u0000x")"); }, kNul,
       [](const Target& t) { return t.repo.read("f0.txt") == "edited\n"; }},
      {"NUL in stage_file", "stage_file",
       [](const Target& t) { return t.p(R"("file":"f0.txt\u0000")"); }, kNul,
       [](const Target& t) {
         // f0.txt has an unstaged edit, so staging it would make its name appear in this list.
         return t.repo.git({"diff", "--cached", "--name-only"}).out.empty();
       }},
      {"NUL in one of stage_files' paths", "stage_files",
       [](const Target& t) { return t.p(R"("files":["f0.txt","f1.txt\u0000"])"); }, kNul,
       [](const Target& t) {
         // The good path comes first on purpose. Staging one path at a time would leave f0.txt
         // staged when the second is refused; an empty list shows that all paths are checked
         // before the index is touched.
         return t.repo.git({"diff", "--cached", "--name-only"}).out.empty();
       }},
      {"one of stage_files' paths outside the tree", "stage_files",
       [](const Target& t) { return t.p(R"("files":["f0.txt","../x"])"); },
       "invalid repository path",
       [](const Target& t) {
         return t.repo.git({"diff", "--cached", "--name-only"}).out.empty();
       }},
      {"one of unstage_files' paths outside the tree", "unstage_files",
       [](const Target& t) { return t.p(R"("files":["f0.txt","../x"])"); },
       "invalid repository path",
       [](const Target& t) { return t.repo.read("f0.txt") == "edited\n"; }},
      {"NUL in delete_branch", "delete_branch",
       [](const Target& t) { return t.p(R"("name":"feature\u0000x")"); }, kNul,
       [](const Target& t) { return t.has_ref("refs/heads/feature"); }},
      {"NUL in checkout_branch", "checkout_branch",
       [](const Target& t) { return t.p(R"("name":"feature\u0000")"); }, kNul,
       [](const Target& t) {
         return tessork::test::trimmed(t.repo.git({"branch", "--show-current"}).out) == "main";
       }},
      {"NUL in write_workdir_file's name", "write_workdir_file",
       [](const Target& t) { return t.p(R"("file":"f1.txt\u0000.bak","content":"evil")"); }, kNul,
       [](const Target& t) { return t.repo.read("f1.txt") == "one\n"; }},
      {"NUL in create_tag", "create_tag",
       [](const Target& t) { return t.p(R"("name":"v2\u0000evil")"); }, kNul,
       [](const Target& t) { return !t.has_ref("refs/tags/v2"); }},
      {"NUL in a stash path", "stash_save",
       [](const Target& t) { return t.p(R"("paths":["f0.txt\u0000"])"); }, kNul,
       [](const Target& t) {
         // Two traces are checked: a stash would put f0.txt back to "zero" and create refs/stash.
         return t.repo.read("f0.txt") == "edited\n" && !t.has_ref("refs/stash");
       }},
      {"NUL in the repository path", "watch_repo",
       [](const Target& t) {
         // The length 3 is needed, as a string built from the bare literal would end at its first
         // byte and be empty. Cut at the NUL, the path would be the repository itself and the
         // watch would succeed.
         return "{\"path\":" + q(t.repo.str() + std::string("\0/x", 3)) + "}";
       },
       kNul, [](const Target&) { return true; }},
      {"NUL in the editor", "open_in_editor",
       [](const Target& t) { return t.p(R"("editor":"/bin/true\u0000")"); }, kNul,
       [](const Target&) { return true; }},
      {"fd:: clone", "clone_repo",
       [](const Target& t) {
         // git's fd transport talks over a file descriptor the process already has, here 0, its
         // standard input. A clone that got this far could wait there without end.
         return "{\"url\":\"fd::0\",\"dest\":" + q(t.outside.str() + "/c") + "}";
       },
       "the fd:: and ext:: transports are not allowed",
       [](const Target& t) { return !fs::exists(t.outside.path() / "c"); }},
      {"ext:: clone", "clone_repo",
       [](const Target& t) {
         // git's ext transport runs the rest of the address as a command. "% " is its way to write
         // a blank inside one argument, so sh -c would receive "touch <outside>/ran" whole and
         // leave that marker. The upper-case EXT checks that the refusal ignores letter case.
         return "{\"url\":" + q("EXT::sh -c touch% " + t.outside.str() + "/ran") +
                ",\"dest\":" + q(t.outside.str() + "/c") + "}";
       },
       "the fd:: and ext:: transports are not allowed",
       [](const Target& t) {
         return !fs::exists(t.outside.path() / "ran") && !fs::exists(t.outside.path() / "c");
       }},
      {"an option as git-flow's development branch", "gitflow_init",
       [](const Target& t) {
         // "main" is a real branch, so only the development branch can cause the refusal. Given to
         // a git command as it stands, the name would be read as an option.
         return t.p(
             R"("config":{"initialized":true,"masterBranch":"main","developBranch":"--orphan=x",)"
             R"("featurePrefix":"","releasePrefix":"r/","hotfixPrefix":"h/","versionTagPrefix":"v"})");
       },
       "Invalid branch name '--orphan=x'",
       [](const Target& t) {
         // git config --get exits non-zero for a key that is not set, so this proves no
         // development branch was stored.
         return t.repo.git({"config", "--get", "gitflow.branch.develop"}, true).exit_code != 0;
       }},
      {"a Git LFS pattern outside the tree", "lfs_track_pattern",
       [](const Target& t) { return t.p(R"("pattern":"../*.bin")"); }, "invalid repository path",
       [](const Target& t) { return !fs::exists(t.repo.path() / ".gitattributes"); }},
      {"a Git LFS lock outside the tree", "lfs_lock_file",
       [](const Target& t) { return t.p("\"filePath\":" + q(t.outside.str() + "/x.bin")); },
       "invalid repository path", [](const Target&) { return true; }},
      {"an editor with words", "open_in_editor",
       [](const Target& t) {
         // The expected error has a blank after "touch", so the whole setting is taken as one
         // program name. Had it been split into words, touch would have run and left the marker.
         return t.p("\"editor\":" + q("touch " + t.outside.str() + "/touched"));
       },
       "Failed to launch touch ",
       [](const Target& t) { return !fs::exists(t.outside.path() / "touched"); }},

      // --- Refusals before anything is written (see `snapshot`) ---
      {"discard_file with the index locked", "discard_file",
       [](const Target& t) { return lock_index(t), remember(t), t.p(R"("file":"f0.txt")"); },
       kLocked, unchanged},
      {"discard_all with the index locked", "discard_all",
       [](const Target& t) {
         // The comma operators run the setup from left to right and give the last operand as the
         // payload. The untracked f2.txt is there to catch a call that deletes new files before it
         // notices the lock. "x" is a filler, since `p` needs a member.
         return t.repo.write("f2.txt", "new\n"), lock_index(t), remember(t), t.p("\"x\":0");
       },
       kLocked, unchanged},
      {"a hard reset with the index locked", "reset_to_commit",
       [](const Target& t) {
         // Resetting to the current commit moves no ref, but it would turn f0.txt from "edited"
         // back into "zero", which the snapshot notices.
         return lock_index(t), remember(t),
                t.p("\"id\":" + q(t.repo.head()) + ",\"mode\":\"hard\"");
       },
       kLocked, unchanged},
      {"a mixed reset with the index locked", "reset_to_commit",
       [](const Target& t) {
         // HEAD has a commit to move back to: the lock is taken before HEAD is read, so the
         // refusal leaves HEAD on "second" and the staged f0.txt staged.
         const std::string back = t.repo.head();
         t.repo.git({"commit", "-q", "--allow-empty", "-m", "second"});
         t.repo.git({"add", "f0.txt"});
         // The lock comes after the commit and the add, because both write the index.
         return lock_index(t), remember(t), t.p("\"id\":" + q(back) + ",\"mode\":\"mixed\"");
       },
       kLocked, unchanged},
      {"stash_save with the index locked", "stash_save",
       [](const Target& t) { return lock_index(t), remember(t), t.p(R"("message":"m")"); }, kLocked,
       unchanged},
      {"stash_save of a path with the index locked", "stash_save",
       [](const Target& t) { return lock_index(t), remember(t), t.p(R"("paths":["f0.txt"])"); },
       kLocked, unchanged},
      {"stash_apply with the index locked", "stash_apply",
       [](const Target& t) {
         // Entry 0 has to exist and the stash has to be made before the lock. Otherwise the call
         // could fail for want of an entry, or the setup itself would fail.
         t.repo.git({"stash", "-q"});
         return lock_index(t), remember(t), t.p(R"("index":0)");
       },
       kLocked, unchanged},
      {"stash_pop with the index locked", "stash_pop",
       [](const Target& t) {
         // As for stash_apply, but here the entry must survive too; the stash list in the snapshot
         // shows whether it was dropped.
         t.repo.git({"stash", "-q"});
         return lock_index(t), remember(t), t.p(R"("index":0)");
       },
       kLocked, unchanged},
      {"checkout_branch with the index locked", "checkout_branch",
       [](const Target& t) {
         return other_branch(t), lock_index(t), remember(t), t.p(R"("name":"other")");
       },
       kLocked, unchanged},
      {"checkout_commit with the index locked", "checkout_commit",
       [](const Target& t) {
         // `other_branch` has to run before the id of "other" is looked up, and the comma operator
         // guarantees that order.
         return other_branch(t), lock_index(t), remember(t),
                t.p("\"id\":" + q(head_of(t, "other")));
       },
       kLocked, unchanged},
      {"checkout_remote_branch with the index locked", "checkout_remote_branch",
       [](const Target& t) {
         // A local branch "topic" created before the lock was noticed would show in the snapshot's
         // list of refs.
         return other_branch(t), lock_index(t), remember(t), t.p(R"("name":"origin/topic")");
       },
       kLocked, unchanged},
      {"stash_pop with the stash list locked", "stash_pop",
       [](const Target& t) {
         t.repo.git({"stash", "-q"});
         // This file is git's lock on the ref refs/stash, which has to change when an entry is
         // dropped. The index is free here, so a pop that applied first would restore the edit and
         // then fail to drop the entry, leaving it in both places.
         return t.repo.write(".git/refs/stash.lock", ""), remember(t), t.p(R"("index":0)");
       },
       "the stash list is locked", unchanged},
      {"an amend after another session committed", "create_commit",
       [](const Target& t) {
         // `shown` is the commit the user was looking at. The empty commit then moves the branch
         // past it, so an amend that trusted HEAD would rewrite the other session's commit under
         // the message "mine".
         const std::string shown = t.repo.head();
         t.repo.git({"commit", "-q", "--allow-empty", "-m", "the other session's"});
         return remember(t), t.p("\"message\":\"mine\",\"amend\":true,\"head\":" + q(shown));
       },
       "the branch moved since the commit to amend was shown", unchanged},
      {"git-flow init with a file as production branch", "gitflow_init",
       [](const Target& t) { return remember(t), t.p(flow_config("f0.txt", "develop")); },
       "Production branch 'f0.txt' is not a local branch", unchanged},
      {"git-flow init with a tag as production branch", "gitflow_init",
       [](const Target& t) {
         return t.repo.git({"tag", "v1"}), remember(t), t.p(flow_config("v1", "develop"));
       },
       "Production branch 'v1' is not a local branch", unchanged},
      {"git-flow init with a remote branch as development branch", "gitflow_init",
       [](const Target& t) {
         // origin/main points at the same commit as main, so a check that only resolves the name
         // to a commit would accept it.
         t.repo.git({"update-ref", "refs/remotes/origin/main", "main"});
         return remember(t), t.p(flow_config("main", "origin/main"));
       },
       "Development branch 'origin/main' is not a local branch", unchanged},
      {"git-flow finish with a file as production branch", "gitflow_finish",
       [](const Target& t) {
         // A file name is a harmful setting because `git checkout f0.txt` takes it as a path and
         // restores the file, which would lose the uncommitted edit.
         return flow_settings(t, "f0.txt", "develop", "hotfix/1"), remember(t),
                t.p(R"("kind":"hotfix","name":"1")");
       },
       "Production branch 'f0.txt' is not a local branch", unchanged},
      {"git-flow finish with a tag as production branch", "gitflow_finish",
       [](const Target& t) {
         // Checking out a tag succeeds in git but detaches HEAD, so a finish that only tried the
         // checkout would go on and merge outside any branch.
         return flow_settings(t, "v0", "develop", "release/1"), remember(t),
                t.p(R"("kind":"release","name":"1")");
       },
       "Production branch 'v0' is not a local branch", unchanged},
      {"git-flow finish with a remote branch as development branch", "gitflow_finish",
       [](const Target& t) {
         return flow_settings(t, "main", "origin/main", "release/2"), remember(t),
                t.p(R"("kind":"release","name":"2")");
       },
       "Development branch 'origin/main' is not a local branch", unchanged},
      {"checkout_pull_request in a bare repository", "checkout_pull_request",
       [](const Target& t) {
         // Written out by hand because `p` would put in the target's path, while this call is for
         // the clone.
         return "{\"path\":" + q(bare_clone(t)) + R"(,"prNumber":1,"branchName":"pr-1"})";
       },
       "this repository has no working directory",
       [](const Target& t) {
         // Looked up in the clone, where the fetch would have created the branch. The refusal has
         // to come before the fetch, not at the checkout that follows it.
         return tessork::test::git(t.outside.path() / "bare.git",
                                   {"rev-parse", "-q", "--verify", "refs/heads/pr-1"}, true)
                    .exit_code != 0;
       }},
      {"bisect_start with a misspelt bad revision", "bisect_start",
       [](const Target& t) { return remember(t), t.p(R"("bad":"HAED","good":null)"); },
       "not a commit: HAED", unchanged},
      {"bisect_start with a file as good revision", "bisect_start",
       [](const Target& t) { return remember(t), t.p(R"("bad":"HEAD","good":"f0.txt")"); },
       "not a commit: f0.txt", unchanged},
      {"NUL in a rebase step's action", "interactive_rebase",
       [](const Target& t) {
         return remember(t),
                t.p("\"from\":" + q(t.repo.head()) +
                    ",\"steps\":[{\"action\":\"pick\\u0000x\",\"id\":" + q(t.repo.head()) + "}]");
       },
       kNul, unchanged},
      {"NUL in a rebase step's id", "interactive_rebase",
       [](const Target& t) {
         // The explicit length 1 keeps the NUL in the C++ string. Cut there, the id would be the
         // full, valid id of HEAD.
         return remember(t),
                t.p("\"from\":" + q(t.repo.head()) + ",\"steps\":[{\"action\":\"pick\",\"id\":" +
                    q(t.repo.head() + std::string("\0", 1)) + "}]");
       },
       kNul, unchanged},
      {"NUL in a rebase step's message", "interactive_rebase",
       [](const Target& t) {
         return remember(t), t.p("\"from\":" + q(t.repo.head()) +
                                 ",\"steps\":[{\"action\":\"reword\",\"id\":" + q(t.repo.head()) +
                                 ",\"message\":\"m\\u0000x\"}]");
       },
       kNul, unchanged},
  };
  // Each case gets its own repository and app, since many leave a lock, a stash or odd settings
  // behind. `t` is declared first and so outlives `app`, which is destroyed while the repository
  // still exists.
  for (const auto& c : cases) {
    Target t;
    TestApp app;
    const Answer a = app.call(c.command, c.payload(t));
    EXPECT_FALSE(a.ok) << c.what << ": " << a.text;
    EXPECT_NE(a.text.find(c.error_part), std::string::npos) << c.what << ": " << a.text;
    // Checked before the closing status call, so any change found here comes from the call under
    // test.
    EXPECT_TRUE(c.holds(t)) << c.what;
    // The backend still answers for the repository.
    EXPECT_TRUE(app.call("status", "{\"path\":" + q(t.repo.str()) + "}").ok) << c.what;
  }
}

TEST(Hostile, FileContentsMayHoldNul) {
  Target t;
  TestApp app;
  // "null" is the JSON answer of a command that returns no value. Comparing the whole Answer
  // checks both the success flag and the text.
  EXPECT_EQ(app.call("write_workdir_file", t.p(R"("file":"f2.bin","content":"a\u0000b")")),
            (Answer{true, "null"}));
  // The length 3 makes the expected value the bytes a, NUL, b; without it the comparison would be
  // with "a" alone.
  EXPECT_EQ(t.repo.read("f2.bin"), std::string("a\0b", 3));
  // A file picked in a save dialog takes any contents too; its name may not hold a NUL.
  const std::string picked = t.outside.str() + "/saved.txt";
  // Records the path as picked for saving by hand, since no dialog opens in this test.
  app.handle.picked->record(tessork::app::PickedPaths::Kind::Save, picked);
  EXPECT_EQ(app.call("write_file_text", "{\"path\":" + q(picked) + R"(,"content":"x\u0000y"})"),
            (Answer{true, "null"}));
  std::ifstream in(picked);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            std::string("x\0y", 3));
  // The picked path plus a NUL would name the same file if cut. The exact text shows that the
  // refusal names both the argument and the command.
  EXPECT_EQ(app.call("write_file_text",
                     "{\"path\":" + q(picked + std::string("\0", 1)) + R"(,"content":"z"})"),
            (Answer{false, "invalid args `path` for command `write_file_text`: " + kNul}));
}

// A huge argument comes back in an error text only as a short excerpt.
TEST(Hostile, ErrorsEchoOnlyAnExcerptOfAnArgument) {
  Target t;
  TestApp app;
  // 10 << 20 is 10,485,760 characters, far over the 1000 allowed for an error text, so any message
  // that repeats the argument whole fails the check.
  const std::string huge(10 << 20, 'x');
  // Each call brings the text in by another way: a value of the wrong type (`amend` takes a
  // boolean), a program to launch, the command name itself and a file path.
  const std::pair<std::string, std::string> calls[] = {
      {"create_commit", t.p("\"message\":\"m\",\"amend\":" + q(huge))},
      {"open_in_editor", t.p("\"editor\":" + q("/nonexistent/" + huge))},
      {huge, "{}"},
      {"read_file_text", "{\"path\":" + q("/" + huge) + "}"},
  };
  for (const auto& [command, payload] : calls) {
    const Answer a = app.call(command, payload);
    // One of the command names is itself the huge text, so the failure messages are cut as well;
    // otherwise one failure would flood the test log.
    EXPECT_FALSE(a.ok) << command.substr(0, 40);
    EXPECT_LT(a.text.size(), 1000u) << command.substr(0, 40) << ": " << a.text.substr(0, 200);
  }
}

// ---------------------------------------------------------------------------------------------
// Commands acting outside their object, and addresses that hang or run commands

namespace {

// Matched as a part of the answer, so an error may put its own words around it.
const std::string kTransport = "the fd:: and ext:: transports are not allowed";

/// A Target with a bare "origin" that holds main and feature, a tag v1 of its own and a
/// pull-request head; v1 and v2 are tags here too, pushed nowhere.
struct Remoted : Target {
  // The base Target is complete before this body runs, so main and feature already have commits to
  // push.
  TempRepo origin{true};
  Remoted() {
    repo.git({"remote", "add", "origin", origin.str()});
    // The push also creates origin/main and origin/feature here. The deletion cases rely on that:
    // "feature" is known as a remote branch, so only the remote's name can be at fault, while "v1"
    // is known on both sides only as a tag.
    repo.git({"push", "-q", "origin", "main", "feature"});
    repo.git({"tag", "v1"});
    repo.git({"tag", "v2"});
    // Made on the remote itself so that losing it can be noticed. v2 is left out there on purpose:
    // if it appears, a push has created it.
    origin.git({"tag", "v1", "main"});
    origin.git({"update-ref", "refs/pull/1/head", "main"});
  }
  bool remote_has(const std::string& ref) const {
    return origin.git({"rev-parse", "--verify", "-q", ref}, true).exit_code == 0;
  }
  // A key that is not set gives an empty string, which the cases use to show that an address was
  // not stored.
  std::string config(const std::string& key) const {
    return tessork::test::trimmed(repo.git({"config", "--get", key}, true).out);
  }
  /// An ext:: address that would leave a marker outside if git ran it.
  std::string ext() const { return "ext::sh -c touch% " + outside.str() + "/ran"; }
  bool nothing_ran() const { return !fs::exists(outside.path() / "ran"); }
};

// The same shape as Hostile, but its functions take a Remoted, so they can reach the origin and
// the marker helpers.
struct HostileOnRemote {
  std::string what;
  std::string command;
  std::function<std::string(const Remoted&)> payload;
  std::string error_part;
  std::function<bool(const Remoted&)> holds;
};

}  // namespace

TEST(Hostile, CallsOutsideTheirObjectAreRefused) {
  // Tests both directions: three refs that a wrong deletion would remove, and two that a wrong
  // push would create. Passed to git as a refspec, "v1:refs/heads/x" would make the branch x on
  // the remote.
  auto all_remote_refs_kept = [](const Remoted& t) {
    return t.remote_has("refs/heads/feature") && t.remote_has("refs/tags/v1") &&
           t.remote_has("refs/pull/1/head") && !t.remote_has("refs/tags/v2") &&
           !t.remote_has("refs/heads/x");
  };
  // The transport cases vary the spelling on purpose: "Fd::0", "EXT" put in place of the first
  // three letters of `ext()`, and " fD::1 " with blanks around it. A plain comparison with
  // lower-case "fd::" would let these through.
  const HostileOnRemote cases[] = {
      // Remote-branch deletion: a configured remote, a branch of it.
      {"a path as the remote", "delete_remote_branch",
       [](const Remoted& t) {
         // git push takes a path wherever it takes a remote's name, and this one leads to the real
         // origin, so the deletion would succeed if the name were not looked up among the
         // configured remotes.
         return t.p("\"remote\":" + q(t.origin.str()) + R"(,"name":"feature")");
       },
       "no remote named", all_remote_refs_kept},
      {"a file URL as the remote", "delete_remote_branch",
       [](const Remoted& t) {
         return t.p("\"remote\":" + q("file://" + t.origin.str()) + R"(,"name":"feature")");
       },
       "no remote named", all_remote_refs_kept},
      {"a tag as the remote branch", "delete_remote_branch",
       [](const Remoted& t) { return t.p(R"("remote":"origin","name":"v1")"); },
       "no branch 'v1' of remote 'origin' is known here", all_remote_refs_kept},
      {"a tag's full name as the remote branch", "delete_remote_branch",
       [](const Remoted& t) { return t.p(R"("remote":"origin","name":"refs/tags/v1")"); },
       "no branch 'refs/tags/v1' of remote 'origin'", all_remote_refs_kept},
      {"a pull-request head as the remote branch", "delete_remote_branch",
       [](const Remoted& t) { return t.p(R"("remote":"origin","name":"refs/pull/1/head")"); },
       "no branch 'refs/pull/1/head' of remote 'origin'", all_remote_refs_kept},
      {"a pattern as the remote branch", "delete_remote_branch",
       [](const Remoted& t) { return t.p(R"("remote":"origin","name":"*")"); },
       "'*' is not a valid branch name", all_remote_refs_kept},
      // Tag pushes: one existing tag under its own name.
      {"a refspec onto a branch as the tag", "push_tag",
       [](const Remoted& t) { return t.p(R"("name":"v1:refs/heads/x")"); },
       "is not a valid tag name", all_remote_refs_kept},
      {"a refspec onto another tag", "push_tag",
       [](const Remoted& t) { return t.p(R"("name":"v1:refs/tags/v2")"); },
       "is not a valid tag name", all_remote_refs_kept},
      {"every tag as the tag", "push_tag", [](const Remoted& t) { return t.p(R"("name":"*")"); },
       "'*' is not a valid tag name", all_remote_refs_kept},
      {"a pattern as the tag", "push_tag",
       [](const Remoted& t) { return t.p(R"("name":"refs/tags/v*")"); },
       "'v*' is not a valid tag name", all_remote_refs_kept},
      {"a branch as the tag", "push_tag",
       [](const Remoted& t) { return t.p(R"("name":"feature")"); },
       "tag 'feature' does not exist in this repository",
       [](const Remoted& t) { return !t.remote_has("refs/tags/feature"); }},
      // Remote-tag deletion: a configured remote, a tag by its full name there.
      {"a path as the remote of a tag", "delete_remote_tag",
       [](const Remoted& t) { return t.p("\"remote\":" + q(t.origin.str()) + R"(,"name":"v1")"); },
       "no remote named", all_remote_refs_kept},
      {"a deleting refspec as the remote tag", "delete_remote_tag",
       [](const Remoted& t) { return t.p(R"("remote":"origin","name":":refs/heads/feature")"); },
       "is not a valid tag name", all_remote_refs_kept},
      {"a pattern as the remote tag", "delete_remote_tag",
       [](const Remoted& t) { return t.p(R"("remote":"origin","name":"refs/tags/*")"); },
       "'*' is not a valid tag name", all_remote_refs_kept},
      // A pull request's local branch is named as a created branch is.
      {"HEAD as the pull request's branch", "checkout_pull_request",
       [](const Remoted& t) { return t.p(R"("prNumber":1,"branchName":"HEAD")"); },
       "invalid branch name: HEAD",
       [](const Remoted& t) {
         // Checking out the pull request's head could also touch the working tree, so the
         // uncommitted edit is checked along with the branch.
         return !t.has_ref("refs/heads/HEAD") && t.repo.read("f0.txt") == "edited\n";
       }},
      {"a name git refuses as the pull request's branch", "checkout_pull_request",
       [](const Remoted& t) { return t.p(R"("prNumber":1,"branchName":"a..b")"); },
       "invalid branch name: a..b", [](const Remoted& t) { return !t.has_ref("refs/heads/a..b"); }},
      // One Git LFS pattern is one line.
      {"a line break in a Git LFS pattern", "lfs_track_pattern",
       [](const Remoted& t) { return t.p(R"("pattern":"x.bin\n*")"); }, "cannot hold a line break",
       [](const Remoted& t) { return !fs::exists(t.repo.path() / ".gitattributes"); }},
      {"a carriage return in a Git LFS pattern", "lfs_untrack_pattern",
       [](const Remoted& t) { return t.p(R"("pattern":"x.bin\r*")"); }, "cannot hold a line break",
       [](const Remoted& t) { return !fs::exists(t.repo.path() / ".gitattributes"); }},
      // Only a repository is watched.
      {"a folder that is no repository", "watch_repo",
       [](const Remoted& t) { return "{\"path\":" + q(t.outside.str()) + "}"; },
       "not a git repository", [](const Remoted&) { return true; }},
      // fd:: and ext:: in every remote name or URL argument, in any letter case.
      {"fd:: connection test", "test_remote_connection",
       [](const Remoted& t) { return t.p(R"("nameOrUrl":"fd::0")"); }, kTransport,
       [](const Remoted&) { return true; }},
      {"ext:: connection test", "test_remote_connection",
       [](const Remoted& t) { return t.p("\"nameOrUrl\":" + q("EXT" + t.ext().substr(3))); },
       kTransport, [](const Remoted& t) { return t.nothing_ran(); }},
      {"fd:: fetch", "fetch_remote",
       [](const Remoted& t) { return t.p(R"("name":"Fd::0","prune":false)"); }, kTransport,
       [](const Remoted&) { return true; }},
      {"ext:: remote-branch deletion", "delete_remote_branch",
       [](const Remoted& t) { return t.p("\"remote\":" + q(t.ext()) + R"(,"name":"feature")"); },
       kTransport,
       [](const Remoted& t) { return t.nothing_ran() && t.remote_has("refs/heads/feature"); }},
      {"fd:: prune", "prune_remote", [](const Remoted& t) { return t.p(R"("name":"fd::0")"); },
       kTransport, [](const Remoted&) { return true; }},
      {"fd:: stored as a new remote", "add_remote",
       [](const Remoted& t) { return t.p(R"("name":"evil","url":"fd::0")"); }, kTransport,
       [](const Remoted& t) { return t.config("remote.evil.url").empty(); }},
      {"ext:: stored as a remote's URL", "set_remote_url",
       [](const Remoted& t) { return t.p("\"name\":\"origin\",\"url\":" + q(t.ext())); },
       kTransport,
       [](const Remoted& t) { return t.config("remote.origin.url") == t.origin.str(); }},
      {"fd:: stored as a remote's push URL", "set_remote_push_url",
       [](const Remoted& t) { return t.p(R"("name":"origin","pushUrl":" fD::1 ")"); }, kTransport,
       [](const Remoted& t) { return t.config("remote.origin.pushurl").empty(); }},
      {"ext:: as a submodule's URL", "add_submodule",
       [](const Remoted& t) { return t.p("\"url\":" + q(t.ext()) + R"(,"submodule":"sub")"); },
       kTransport,
       [](const Remoted& t) { return t.nothing_ran() && !fs::exists(t.repo.path() / "sub"); }},
      {"fd:: as the Git LFS remote", "lfs_list_locks",
       [](const Remoted& t) { return t.p(R"("remote":"fd::0")"); }, kTransport,
       [](const Remoted&) { return true; }},
  };
  for (const auto& c : cases) {
    Remoted t;
    TestApp app;
    const Answer a = app.call(c.command, c.payload(t));
    EXPECT_FALSE(a.ok) << c.what << ": " << a.text;
    EXPECT_NE(a.text.find(c.error_part), std::string::npos) << c.what << ": " << a.text;
    EXPECT_TRUE(c.holds(t)) << c.what;
    // No refused call may leave a watcher registered. This matters most for the watch_repo case,
    // whose `holds` checks nothing itself.
    EXPECT_TRUE(app.handle.state->watchers.empty()) << c.what;
    EXPECT_TRUE(app.call("status", "{\"path\":" + q(t.repo.str()) + "}").ok) << c.what;
  }
}

// An fd:: or ext:: address already in the repository's configuration (written by hand, or by
// a rewrite rule) is refused by git itself, not waited on for ever.
TEST(Hostile, AStoredFdOrExtAddressIsRefusedByGit) {
  Remoted t;
  TestApp app;
  // Set with git directly, since add_remote and set_remote_url refuse such addresses. A push URL
  // takes precedence over the URL for pushes, so fetching meets fd:: and pushing meets ext::.
  t.repo.git({"config", "remote.origin.url", "fd::0"});
  t.repo.git({"config", "remote.origin.pushurl", t.ext()});
  t.repo.git({"config", "url.fd::7.insteadOf", "https://example.invalid/"});
  const std::pair<std::string, std::string> calls[] = {
      {"fetch_remote", t.p(R"("name":"origin","prune":false)")},
      {"fetch_remotes", "{\"path\":" + q(t.repo.str()) + "}"},
      {"push", "{\"path\":" + q(t.repo.str()) + "}"},
      {"push_branch", t.p(R"("name":"feature","force":false)")},
      {"pull", t.p(R"("mode":"merge")")},
      {"test_remote_connection", t.p(R"("nameOrUrl":"origin")")},
      {"test_remote_connection", t.p(R"("nameOrUrl":"https://example.invalid/x.git")")},
      {"delete_remote_branch", t.p(R"("remote":"origin","name":"feature")")},
  };
  // All calls share one repository and app, unlike the tables above: each is refused without
  // changing anything the next one needs.
  for (const auto& [command, payload] : calls) {
    const Answer a = app.call(command, payload);
    // The connection test answers with ok false rather than failing.
    EXPECT_TRUE(!a.ok || a.text.find("\"ok\":false") != std::string::npos)
        << command << ": " << a.text;
    // Looks for git's own wording, which says that the transport is not allowed. A failure for
    // another reason, such as an unknown remote, would not pass.
    EXPECT_NE(a.text.find("not allowed"), std::string::npos) << command << ": " << a.text;
  }
  // The stored push address would have left the marker if any of the pushing calls had run it.
  EXPECT_TRUE(t.nothing_ran());
  EXPECT_TRUE(t.remote_has("refs/heads/feature"));
  EXPECT_EQ(t.repo.read("f0.txt"), "edited\n");
}

// The rebase plan and its message files are written afresh in git's folder: a link planted
// there under their names is replaced, never written through.
TEST(Hostile, RebaseFilesAreNeverWrittenThroughALink) {
  Target t;
  TestApp app;
  // git refuses to start a rebase over uncommitted changes, so the edit of f0.txt is put aside
  // first.
  t.repo.git({"stash", "-q"});
  const std::string second = t.repo.commit("second", "f2.txt", "two\n");
  const std::string third = t.repo.commit("third", "f3.txt", "three\n");
  const fs::path plan_victim = t.outside.path() / "plan-victim",
                 msg_victim = t.outside.path() / "msg-victim";
  std::ofstream(plan_victim) << "keep\n";
  std::ofstream(msg_victim) << "keep\n";
  const fs::path git_dir = t.repo.path() / ".git";
  // The number in a message file's name is the step's position from 0. Step 0 meets a link and
  // step 1 an ordinary leftover file, so both kinds of existing file are covered.
  fs::create_symlink(plan_victim, git_dir / "tessork-rebase-plan.txt");
  fs::create_symlink(msg_victim, git_dir / "tessork-msg-0.txt");
  std::ofstream(git_dir / "tessork-msg-1.txt")
      << "a stale message\n";  // an earlier plan's, replaced

  // "from" is itself the first step, so it names the oldest commit to rewrite and not the one
  // below it. "head" is the tip the plan was made for.
  const Answer a = app.call(
      "interactive_rebase",
      t.p("\"from\":" + q(second) + ",\"steps\":[{\"action\":\"reword\",\"id\":" + q(second) +
          ",\"message\":\"second renamed\"},{\"action\":\"reword\",\"id\":" + q(third) +
          ",\"message\":\"third renamed\"}],\"head\":" + q(third)));
  EXPECT_TRUE(a.ok) << a.text;
  auto content = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content(plan_victim), "keep\n");
  EXPECT_EQ(content(msg_victim), "keep\n");
  // The log lists the newest commit first. Had the leftover file been used, the first line would
  // read "a stale message".
  EXPECT_EQ(t.repo.git({"log", "-2", "--format=%s"}).out, "third renamed\nsecond renamed\n");
  // symlink_status looks at the link itself, where a plain exists would follow it to the victim
  // file. The check is that the names are gone from git's folder once the rebase is over.
  for (const char* name : {"tessork-rebase-plan.txt", "tessork-msg-0.txt", "tessork-msg-1.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(git_dir / name))) << name;
}

// A huge argument comes back only as an excerpt in these errors too.
TEST(Hostile, MoreErrorsEchoOnlyAnExcerpt) {
  Target t;
  TestApp app;
  const std::string huge(10 << 20, 'x');
  const std::pair<std::string, std::string> calls[] = {
      {"stash_apply", t.p("\"index\":0,\"id\":" + q(huge))},
      {"stash_pop", t.p("\"index\":0,\"id\":" + q(huge))},
      {"gitflow_start", t.p("\"kind\":" + q(huge) + ",\"name\":\"x\"")},
      {"gitflow_start", t.p("\"kind\":\"feature\",\"name\":" + q("-" + huge))},
      {"gitflow_finish", t.p("\"kind\":\"feature\",\"name\":" + q(huge) + ",\"tagMessage\":null")},
      {"verify_account_token",
       "{\"host\":" + q(huge) +
           R"(,"token":"t","provider":"github","apiBaseUrl":"https://127.0.0.1:1/api"})"},
      {"verify_account_token",
       R"({"host":"127.0.0.1","token":"t","provider":"github","apiBaseUrl":)" +
           q("https://" + huge) + "}"},
      {"verify_account_token",
       R"({"host":"127.0.0.1","token":"t","provider":"github","apiBaseUrl":)" + q(huge + "://x") +
           "}"},
      {"verify_account_token",
       R"({"host":"127.0.0.1","token":"t","caCertPath":)" + q("/" + huge) + "}"},
  };
  for (const auto& [command, payload] : calls) {
    const Answer a = app.call(command, payload);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_LT(a.text.size(), 1000u) << command << ": " << a.text.substr(0, 200);
  }
}
