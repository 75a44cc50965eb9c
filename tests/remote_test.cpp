/*
 * Exercises the remote operations end to end: plans that turn a repository's state into git
 * arguments, the runs that carry them out, clone, connection test, URL parsing, and remote and
 * upstream configuration. Temporary local repositories stand in for servers, so a plan may name an
 * unreachable URL as long as it is not run. Network tests build a plan from an open session, pass
 * it to run_network with a Progress callback, then ask git itself what changed on both sides. The
 * configuration tests run libgit2's own call and this code's call on equal repositories and
 * compare the outcomes.
 */
#include "core/remote.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "core/git2.hpp"
#include "core/identity.hpp"
#include "core/ref_lists.hpp"
#include "core/ref_updates.hpp"
#include "core/remote_config.hpp"
#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

namespace remote = tessork::core::remote;
using tessork::core::session::RepoSession;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::WithOrigin;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using tessork::test::rev;
using tessork::test::trimmed;

using tessork::test::open;

namespace {

// Takes any result type with a bool test and an error. Success gives a fixed text that no expected
// message equals, so a missing refusal shows up as a plain string mismatch; later tests turn that
// same text into "ok" before comparing it with libgit2's outcome.
std::string error_of(const auto& r) {
  return r ? std::string("(no error)") : r.error().display();
}

/// Collects progress lines and notes that each came on the thread that ran git.
struct Progress {
  std::vector<std::string> lines;
  // Taken when the object is built, so a Progress has to be created on the same thread that later
  // calls run_network.
  std::thread::id caller = std::this_thread::get_id();
  bool other_thread = false;
  // The returned function keeps a pointer to this object: it must not be moved or destroyed before
  // the run ends. Using one Progress for several runs adds to the same list of lines.
  remote::ProgressCallback callback() {
    return [this](const std::string& line) {
      // Only recorded here; a test that cares checks the flag after the run.
      if (std::this_thread::get_id() != caller) other_thread = true;
      lines.push_back(line);
    };
  }
  // Looks inside single lines, so text that is split over two callbacks is not found.
  bool has(std::string_view part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

/// A bare "server" repository with one commit on main, and a working clone of it.
struct Peers {
  TempRepo server{true};
  TempRepo seed;
  TempDir area;
  // Initialised from area, so it has to stay declared after it. The folder does not exist until
  // the constructor's clone makes it.
  fs::path clone_path = area.path() / "work";
  // The push comes before the clone so that the clone starts with main checked out and tracking
  // origin/main; a clone of an empty server would have neither a commit nor a tracking branch.
  Peers() {
    seed.commit("first", "a.txt");
    seed.git({"push", "-q", server.str(), "main"});
    tessork::test::git(area.path(), {"clone", "-q", server.str(), clone_path.string()});
  }
  /// A new commit on the server's main, made from the seed.
  std::string advance(const std::string& message) {
    // The message also names the file: "second" commits second.txt. Only the seed and the server
    // move; the clone stays behind until a test fetches or pulls, and the returned id is what it
    // should then reach.
    std::string id = seed.commit(message, message + ".txt");
    seed.git({"push", "-q", server.str(), "main"});
    return id;
  }
  // Opens the clone anew on each call. EXPECT is used because the ASSERT macros return without a
  // value and cannot stand in a function that returns one.
  RepoSession session() const {
    auto s = RepoSession::open(clone_path.string());
    EXPECT_TRUE(s) << s.error().display();
    return std::move(*s);
  }
};

}  // namespace

// Checks the planned arguments only. Nothing is run, which is why both remotes may point to paths
// that do not exist.
TEST(RemotePlans, Arguments) {
  TempRepo repo;
  repo.commit("one");
  repo.git({"remote", "add", "origin", "/nowhere/origin"});
  repo.git({"remote", "add", "upstream", "/nowhere/upstream"});
  repo.git({"branch", "feature"});
  repo.git({"branch", "team"});
  repo.git({"config", "branch.feature.remote", "origin"});
  repo.git({"config", "branch.feature.merge", "refs/heads/feature"});
  // Nothing can be fetched from /nowhere, so the tracking reference is written by hand; with the
  // two configuration keys above it gives feature an upstream.
  repo.git({"update-ref", "refs/remotes/origin/feature", "HEAD"});
  repo.git({"config", "branch.team.remote", "upstream"});
  // The upstream's name differs from the local branch's: team tracks team/x on the second remote.
  // The plan for it must pick "upstream" over "origin", leave out -u, and still push the local
  // name "team".
  repo.git({"config", "branch.team.merge", "refs/heads/team/x"});
  repo.git({"update-ref", "refs/remotes/upstream/team/x", "HEAD"});
  auto s = open(repo);
  const std::string wd = repo.str();

  // The plans are made while this array is filled, with main checked out. main has no upstream, so
  // push_plan has to name origin and main and add -u. The branch switch further down must stay
  // after the array, or that row would describe feature instead.
  struct Case {
    std::string what;
    tessork::core::Result<remote::NetworkPlan> plan;
    Args args;
  } cases[] = {
      // Two remotes: each is fetched by a run of its own (the plan names them).
      {"fetch all",
       tessork::core::remote::fetch_plan(s.repo()),
       {"fetch", "--prune", "--progress"}},
      {"fetch one",
       tessork::core::remote::fetch_remote_plan(s.repo(), "origin", false),
       {"fetch", "--progress", "--end-of-options", "origin"}},
      {"fetch prune",
       tessork::core::remote::fetch_remote_plan(s.repo(), "origin", true),
       {"fetch", "--progress", "--prune", "--end-of-options", "origin"}},
      {"pull merge",
       tessork::core::remote::pull_plan(s.repo(), "merge"),
       {"pull", "--progress", "--no-rebase", "--no-edit", "--autostash"}},
      {"pull rebase",
       tessork::core::remote::pull_plan(s.repo(), "rebase"),
       {"pull", "--progress", "--rebase", "--autostash"}},
      {"pull ff",
       tessork::core::remote::pull_plan(s.repo(), "ff-only"),
       {"pull", "--progress", "--ff-only", "--autostash"}},
      {"push no upstream",
       tessork::core::remote::push_plan(s.repo()),
       {"push", "--progress", "-u", "--end-of-options", "origin", "main"}},
      {"push branch",
       tessork::core::remote::push_branch_plan(s.repo(), "refs/heads/feature", false),
       {"push", "--progress", "--end-of-options", "origin", "refs/heads/feature"}},
      {"push branch lease",
       tessork::core::remote::push_branch_plan(s.repo(), "feature", true),
       {"push", "--progress", "--force-with-lease", "--end-of-options", "origin", "feature"}},
      {"push nested upstream",
       tessork::core::remote::push_branch_plan(s.repo(), "team", false),
       {"push", "--progress", "--end-of-options", "upstream", "team"}},
      {"push branch no upstream",
       tessork::core::remote::push_branch_plan(s.repo(), "main", false),
       {"push", "--progress", "-u", "--end-of-options", "origin", "main"}},
  };
  for (const auto& c : cases) {
    // Stops the test on a failed plan, since the next lines read through it.
    ASSERT_TRUE(c.plan) << c.what << ": " << c.plan.error().display();
    EXPECT_EQ(c.plan->args, c.args) << c.what;
    EXPECT_EQ(c.plan->workdir, wd) << c.what;
  }

  // Index 0 is the "fetch all" row, so that row must stay first. Its arguments name no remote; the
  // names are carried apart, for one run each.
  EXPECT_EQ(cases[0].plan->remotes, (Args{"origin", "upstream"}));

  // feature has an upstream, so the plan leaves remote and branch for git to choose. The session
  // was opened before this switch, so push_plan has to look at HEAD when it is called.
  repo.git({"checkout", "-q", "feature"});
  auto upstream = tessork::core::remote::push_plan(s.repo());
  ASSERT_TRUE(upstream);
  EXPECT_EQ(upstream->args, (Args{"push", "--progress"}));
}

TEST(RemotePlans, Refusals) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  // The mode is matched exactly: other case, surrounding spaces and the empty string are refused,
  // and the message repeats the text as it was given.
  for (std::string mode : {"Merge", " merge", "merge ", "squash", ""})
    EXPECT_EQ(error_of(tessork::core::remote::pull_plan(s.repo(), mode)),
              "unknown pull mode: " + mode);
  // Only the kind of error is compared, for an unknown branch here and for a bare "refs/heads/"
  // prefix with no name after it below.
  EXPECT_EQ(tessork::core::remote::push_branch_plan(s.repo(), "missing", false).error().kind,
            tessork::core::ErrorKind::Git);
  EXPECT_EQ(tessork::core::remote::push_branch_plan(s.repo(), "refs/heads/", false).error().kind,
            tessork::core::ErrorKind::Git);

  // With HEAD on a commit and no branch, there is nothing for push_plan to name.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(error_of(tessork::core::remote::push_plan(s.repo())), "cannot push: HEAD is detached");

  // The plan's own checks come before the missing working directory.
  TempRepo bare(true);
  // A bare repository cannot check anything out, so main is fetched into it and --no-deref then
  // writes the commit id into HEAD itself. That detaches HEAD without a working directory, and
  // both refusals become possible at once.
  bare.git({"fetch", "-q", repo.str(), "main:main"});
  bare.git({"update-ref", "--no-deref", "HEAD", "main"});
  auto b = open(bare);
  // Two refusals apply here, the mode and the missing folder. The mode has to win, as does the
  // detached HEAD in the next check.
  EXPECT_EQ(error_of(tessork::core::remote::pull_plan(b.repo(), "MERGE")),
            "unknown pull mode: MERGE");
  EXPECT_EQ(error_of(tessork::core::remote::push_plan(b.repo())), "cannot push: HEAD is detached");
  // From here on the request itself is valid, so the missing folder is the only reason left to
  // refuse. The connection test is included although it changes nothing in the repository.
  const std::string no_workdir = "this repository has no working directory";
  EXPECT_EQ(error_of(tessork::core::remote::fetch_plan(b.repo())), no_workdir);
  EXPECT_EQ(error_of(tessork::core::remote::fetch_remote_plan(b.repo(), "origin", true)),
            no_workdir);
  EXPECT_EQ(error_of(tessork::core::remote::pull_plan(b.repo(), "merge")), no_workdir);
  EXPECT_EQ(error_of(tessork::core::remote::push_branch_plan(b.repo(), "main", false)), no_workdir);
  EXPECT_EQ(error_of(tessork::core::remote::test_remote_connection(b.repo(), "origin")),
            no_workdir);
}

TEST(RemoteNetwork, FetchPullPushAgainstALocalBareRemote) {
  Peers peers;
  auto s = peers.session();
  // Made after the clone, so the clone knows only "first" and the fetch has objects to transfer;
  // without them there would be no meter to look for.
  const std::string second = peers.advance("second");

  Progress fetched;
  auto plan = tessork::core::remote::fetch_remote_plan(s.repo(), "origin", true);
  ASSERT_TRUE(plan) << plan.error().display();
  // The callback runs during this call. The returned text is the whole output once git has ended.
  auto out = remote::run_network(*plan, fetched.callback());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(rev(peers.clone_path, "origin/main"), second);
  EXPECT_TRUE(fetched.has("Counting objects: 100%")) << *out;
  // Lines must be handed over on the calling thread, so a callback can touch its owner's data
  // without a lock.
  EXPECT_FALSE(fetched.other_thread);
  // The final text keeps only the last state of each redrawn meter.
  EXPECT_EQ(out->find('\r'), std::string::npos);

  // The server is now two commits ahead of the checked-out main. The ff-only pull brings in both,
  // so the merge pull that follows finds nothing new and has to succeed all the same.
  const std::string third = peers.advance("third");
  for (std::string mode : {"ff-only", "merge"}) {
    Progress pulled;
    auto pull = tessork::core::remote::pull_plan(s.repo(), mode);
    ASSERT_TRUE(pull);
    auto r = remote::run_network(*pull, pulled.callback());
    ASSERT_TRUE(r) << mode << ": " << r.error().display();
  }
  EXPECT_EQ(rev(peers.clone_path, "HEAD"), third);

  // A local commit pushed to its upstream.
  tessork::test::git(peers.clone_path, {"commit", "-q", "--allow-empty", "-m", "local"});
  // The empty commit puts the clone one ahead of the server, so the push is a plain fast-forward.
  const std::string local = rev(peers.clone_path, "HEAD");
  Progress pushed;
  auto push = tessork::core::remote::push_plan(s.repo());
  ASSERT_TRUE(push);
  // The clone set up main's upstream, so the short form without remote and branch is expected,
  // unlike a branch that was never pushed.
  EXPECT_EQ(push->args, (Args{"push", "--progress"}));
  auto r = remote::run_network(*push, pushed.callback());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(rev(peers.server.path(), "main"), local);
  EXPECT_TRUE(pushed.has("main -> main")) << *r;
}

// Follows one branch through its life: made locally, published with an upstream, deleted on the
// server, and dropped from the clone's tracking branches.
TEST(RemoteNetwork, PushBranchSetsTheUpstreamAndFetchAllPrunes) {
  Peers peers;
  tessork::test::git(peers.clone_path, {"checkout", "-q", "-b", "topic"});
  tessork::test::git(peers.clone_path, {"commit", "-q", "--allow-empty", "-m", "topic"});
  auto s = peers.session();
  // topic exists only in the clone and has no upstream, so the plan carries -u. The configuration
  // check after the run shows that git recorded origin for it.
  auto plan = tessork::core::remote::push_branch_plan(s.repo(), "topic", false);
  ASSERT_TRUE(plan);
  Progress p;
  auto r = remote::run_network(*plan, p.callback());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(rev(peers.server.path(), "topic"), rev(peers.clone_path, "topic"));
  EXPECT_EQ(trimmed(tessork::test::git(peers.clone_path, {"config", "branch.topic.remote"}).out),
            "origin");

  // Deleted on the server: fetching every remote prunes its tracking branch.
  peers.server.git({"branch", "-D", "topic"});
  // The clone has a single remote, yet pruning must work here just as in the runs that go remote
  // by remote.
  auto all = tessork::core::remote::fetch_plan(s.repo());
  ASSERT_TRUE(all);
  ASSERT_TRUE(remote::run_network(*all, p.callback()));
  // rev-parse --verify exits with a non-zero code when the name no longer resolves, which is how
  // the pruned tracking branch is recognised.
  EXPECT_NE(
      tessork::test::git(peers.clone_path, {"rev-parse", "--verify", "-q", "origin/topic"}, true)
          .exit_code,
      0);
}

TEST(RemoteNetwork, FailedTransferIsGitsText) {
  Peers peers;
  auto s = peers.session();
  // Removed only after the clone was made, so origin is still configured and the plan can be
  // built; the failure belongs to the run.
  fs::remove_all(peers.server.path());
  Progress p;
  auto plan = tessork::core::remote::fetch_remote_plan(s.repo(), "origin", false);
  auto r = remote::run_network(*plan, p.callback());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("does not appear to be a git repository"), std::string::npos)
      << r.error().display();
}

// A remote name is the page's text: one that looks like an option must not become one.
TEST(RemoteNetwork, OptionLikeRemoteRunsNothing) {
  Peers peers;
  auto s = peers.session();
  const fs::path mark = peers.area.path() / "ran";
  // If git read this as an option, it would run the touch command in place of its upload program
  // and the file "ran" would appear.
  const std::string evil = "--upload-pack=touch " + mark.string();

  auto plan = tessork::core::remote::fetch_remote_plan(s.repo(), evil, true);
  // Planning succeeds because the name is not judged there. It is placed behind --end-of-options,
  // so git treats it as the name of a remote and fails to find one.
  ASSERT_TRUE(plan);
  Progress p;
  EXPECT_FALSE(remote::run_network(*plan, p.callback()));
  auto test = tessork::core::remote::test_remote_connection(s.repo(), evil);
  // The connection test reports an unreachable remote inside a successful result, with ok set to
  // false, so both levels need checking.
  ASSERT_TRUE(test) << test.error().display();
  EXPECT_FALSE(test->ok);
  TempDir dest;
  EXPECT_FALSE(remote::clone_repo(evil, dest.path() / "c", p.callback()));
  // The failures above do not prove enough, since a command could have run before git failed. The
  // absent file shows that none did.
  EXPECT_FALSE(fs::exists(mark));
}

TEST(RemoteClone, ByPathAndByFileUrl) {
  Peers peers;
  TempDir dest;
  for (std::string url : {peers.server.str(), "file://" + peers.server.str()}) {
    // Each pass needs a folder of its own, because cloning onto an existing path is refused.
    const fs::path target = dest.path() / (url.starts_with("file") ? "by-url" : "by-path");
    Progress p;
    auto r = remote::clone_repo(url, target, p.callback());
    ASSERT_TRUE(r) << url << ": " << r.error().display();
    EXPECT_EQ(rev(target, "HEAD"), rev(peers.server.path(), "main")) << url;
    EXPECT_TRUE(p.has("Cloning into")) << url;
    // Object meters come from the pack transfer, so they are expected only for the URL form.
    if (url.starts_with("file")) {
      EXPECT_TRUE(p.has("Counting objects: 100%")) << *r;
    }
  }
}

TEST(RemoteClone, Refusals) {
  Peers peers;
  TempDir dest;
  Progress p;
  // The temporary folder exists and is empty. git itself would accept an empty folder, but
  // clone_repo refuses any existing destination.
  auto r = remote::clone_repo(peers.server.str(), dest.path(), p.callback());
  EXPECT_EQ(error_of(r), "destination already exists: " + dest.str());
  // The missing folder is "no", one level above the destination. It is not created on the way.
  r = remote::clone_repo(peers.server.str(), dest.path() / "no" / "c", p.callback());
  EXPECT_EQ(error_of(r), "destination's parent directory does not exist");
  // A link counts as existing, and the message names the link's own path, not the folder it leads
  // to.
  fs::create_symlink(dest.path(), dest.path() / "link");
  r = remote::clone_repo(peers.server.str(), dest.path() / "link", p.callback());
  EXPECT_EQ(error_of(r), "destination already exists: " + (dest.path() / "link").string());
  // One Progress served the three calls, so an empty list shows that each was refused before git
  // printed anything.
  EXPECT_TRUE(p.lines.empty());
}

// git runs on the destination's parent; a relative destination must still land where the
// existence check looked, relative to the program's own folder.
TEST(RemoteClone, RelativeDestinationIsResolvedOnce) {
  Peers peers;
  TempDir base;
  fs::create_directories(base.path() / "sub");
  // The current folder belongs to the whole process, so it is changed just for the two clones and
  // remembered here.
  const fs::path before = fs::current_path();
  fs::current_path(base.path());
  Progress p;
  auto r = remote::clone_repo(peers.server.str(), "sub/c", p.callback());
  // For "sub/d/" the standard path type gives "sub/d" as the parent, not "sub". Taken as it
  // stands, the parent check would look for the very folder that is to be created.
  auto trailing = remote::clone_repo(peers.server.str(), "sub/d/", p.callback());
  // Restored before the ASSERT lines, which may leave the test early. Otherwise later tests would
  // run in a folder that has been deleted.
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::exists(base.path() / "sub" / "c" / ".git"));
  ASSERT_TRUE(trailing) << trailing.error().display();
  EXPECT_TRUE(fs::exists(base.path() / "sub" / "d" / ".git"));
}

TEST(RemoteConnection, Answers) {
  Peers peers;
  // A second branch on the same commit: branches are counted, not commits, so the answers below
  // expect two.
  peers.server.git({"branch", "dev", "main"});
  auto s = peers.session();

  auto ok = tessork::core::remote::test_remote_connection(s.repo(), "origin");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->message, "Connection successful");
  EXPECT_EQ(ok->head_count, 2u);
  EXPECT_EQ(ok->default_branch, "main");

  // A URL is accepted in place of a configured remote name and gives the same count.
  auto by_url =
      tessork::core::remote::test_remote_connection(s.repo(), "file://" + peers.server.str());
  ASSERT_TRUE(by_url);
  EXPECT_TRUE(by_url->ok);
  EXPECT_EQ(by_url->head_count, 2u);

  // A HEAD that names no existing branch is not advertised as a symbolic reference.
  peers.server.git({"symbolic-ref", "HEAD", "refs/heads/gone"});
  auto no_head = tessork::core::remote::test_remote_connection(s.repo(), "origin");
  ASSERT_TRUE(no_head);
  EXPECT_TRUE(no_head->ok);
  // Both branches are still advertised, so the connection counts as good; just the default branch
  // is left unset.
  EXPECT_EQ(no_head->head_count, 2u);
  EXPECT_EQ(no_head->default_branch, std::nullopt);

  auto missing =
      tessork::core::remote::test_remote_connection(s.repo(), peers.area.str() + "/nothing-here");
  // A failed connection is an answer, not an error: the result holds ok false, git's text as the
  // message, a count of zero and no default branch.
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->message.find("does not appear to be a git repository"), std::string::npos)
      << missing->message;
  EXPECT_EQ(missing->head_count, 0u);
  EXPECT_EQ(missing->default_branch, std::nullopt);
}

TEST(Remotes, ListAndRename) {
  TempRepo repo;
  repo.git({"remote", "add", "origin", "git@h:team/repo.git"});
  repo.git({"remote", "add", "backup", "https://u@Host:8443/x.git"});
  repo.git({"remote", "set-url", "--push", "backup", "https://push/x.git"});
  auto s = open(repo);
  auto list = tessork::core::remote::list_remotes(s.repo());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  // The order of the list is not part of this test. Picking by name relies on the size check just
  // above, which makes the other element the remaining remote.
  const auto& backup = list->at(0).name == "backup" ? list->at(0) : list->at(1);
  const auto& origin = list->at(0).name == "origin" ? list->at(0) : list->at(1);
  EXPECT_EQ(origin.url, "git@h:team/repo.git");
  // Unset when the configuration has no separate push URL; the fetch URL is not repeated here.
  EXPECT_EQ(origin.push_url, std::nullopt);
  EXPECT_EQ(origin.scheme, "ssh");
  EXPECT_EQ(origin.host, "h");
  EXPECT_EQ(origin.auth_username, "git");
  EXPECT_EQ(backup.push_url, "https://push/x.git");
  EXPECT_EQ(backup.scheme, "https");
  EXPECT_EQ(backup.host, "Host");
  EXPECT_EQ(backup.auth_username, "u");

  repo.commit("one");
  // Names are trimmed before use, so " origin " and "origin" with a tab are the same name, and
  // renaming a remote to itself succeeds. It follows that a name made of spaces counts as empty in
  // the next check.
  EXPECT_TRUE(tessork::core::remote::rename_remote(s.repo(), " origin ", "origin\t"));
  EXPECT_EQ(error_of(tessork::core::remote::rename_remote(s.repo(), "origin", "  ")),
            "remote name cannot be empty");
  EXPECT_EQ(error_of(tessork::core::remote::rename_remote(s.repo(), "", "x")),
            "remote name cannot be empty");
  EXPECT_EQ(tessork::core::remote::rename_remote(s.repo(), "missing", "x").error().kind,
            tessork::core::ErrorKind::Git);
  EXPECT_EQ(tessork::core::remote::rename_remote(s.repo(), "origin", "backup").error().kind,
            tessork::core::ErrorKind::Git);
  // Repeats the rename through the command layer, which holds a built graph. A refused rename must
  // keep that graph and a successful one must drop it, so the refusals run first.
  tessork::test::CommandRepo c(repo.str());
  ASSERT_TRUE(c.build_graph());
  for (const char* refused :
       {R"("oldName":"origin","newName":"  ")", R"("oldName":"","newName":"x")",
        R"("oldName":"missing","newName":"x")", R"("oldName":"origin","newName":"backup")"})
    EXPECT_FALSE(c.call("rename_remote", refused).ok) << refused;
  EXPECT_TRUE(c.has_graph());
  // Spaces around either name are trimmed on this path too, so the remote ends up as "upstream"
  // and keeps its URL.
  ASSERT_TRUE(c.call("rename_remote", R"("oldName":" origin","newName":"upstream ")").ok);
  EXPECT_FALSE(c.has_graph());
  EXPECT_EQ(trimmed(repo.git({"remote"}).out), "backup\nupstream");
  EXPECT_EQ(trimmed(repo.git({"config", "remote.upstream.url"}).out), "git@h:team/repo.git");
}

TEST(Remote, ParseRemoteUrl) {
  using O = std::optional<std::string>;
  struct Case {
    std::string url, scheme;
    O host, user;
  } cases[] = {
      {"git@h:team/repo.git", "ssh", "h", "git"},
      {"ssh://git@h:2222/team/repo.git", "ssh", "h", "git"},
      {"ssh://h/x", "ssh", "h", std::nullopt},
      {"https://H/x", "https", "H", std::nullopt},
      {"https://u:p@h:8443/x", "https", "h", "u"},
      {"https://u:p:q@h/x", "https", "h", "u"},
      {"https://:p@h/x", "https", "h", ""},
      {"https://a%3Ab:p@h/x", "https", "h", "a:b"},
      {"ssh://git:secret@h/x", "ssh", "h", "git"},
      {"https://a@b@h/x", "https", "h", "a@b"},
      {"https://@h/x", "https", "h", ""},
      // Decoded as git decodes it, so that it reads as the name saved with an account.
      {"https://a.b%40corp@h/x", "https", "h", "a.b@corp"},
      {"https://j%20d%2@h/x", "https", "h", "j d%2"},
      {"http://h", "http", "h", std::nullopt},
      {"https:///x", "https", "", std::nullopt},
      {"h:team/repo.git", "other", std::nullopt, std::nullopt},
      {"HTTPS://h/x", "other", std::nullopt, std::nullopt},
      {"file:///srv/repo.git", "file", std::nullopt, std::nullopt},
      {"/srv/repo.git", "other", std::nullopt, std::nullopt},
      {"a@/b:c", "other", std::nullopt, std::nullopt},
      {"a@:c", "other", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing cannot fail; unknown forms become "other". The last @ ends the user part, so "a@b@h"
    // gives user "a@b". The password is cut off at the first colon before decoding, so "a%3Ab:p"
    // gives "a:b". An incomplete escape stays: "j%20d%2" becomes "j d%2". The short ssh form needs
    // a user and a host before the colon, and schemes are matched in lower case only.
    auto p = remote::parse_remote_url(c.url);
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.user, c.user) << c.url;
  }
}

TEST(RemoteRuns, PushTag) {
  WithOrigin w(WithOrigin::Upstream::None);
  w.repo.git({"tag", "beta"});
  w.repo.git({"tag", "gamma"});
  auto s = open(w.repo);
  // The full reference name and the short tag name are both accepted and lead to the same kind of
  // push.
  for (const char* name : {"refs/tags/beta", "gamma"}) {
    auto r = tessork::core::remote::push_tag(s.repo(), name);
    ASSERT_TRUE(r) << name << ": " << r.error().display();
  }
  EXPECT_EQ(trimmed(w.origin.git({"tag", "--list"}).out), "beta\ngamma");

  // beta and gamma are on the server already, so pushing every tag must cope with those and add
  // delta. git lists tags by name, which puts delta in the middle.
  w.repo.git({"tag", "delta"});
  auto all = tessork::core::remote::push_tags(s.repo());
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(trimmed(w.origin.git({"tag", "--list"}).out), "beta\ndelta\ngamma");
}

TEST(RemoteRuns, PushNamesNeverBecomeOptions) {
  WithOrigin w(WithOrigin::Upstream::None);
  auto s = open(w.repo);
  TempDir out;
  const fs::path marker = out.path() / "ran";
  // Read as an option, this would run touch and then the usual receive program, so the marker
  // would appear even if the push went on to work.
  const std::string cmd = "--receive-pack=touch " + marker.string() + "; git-receive-pack";
  // The text is tried as a tag, as a remote and as a branch, and again as the remote to prune,
  // since each place reaches git's command line by its own call.
  EXPECT_FALSE(tessork::core::remote::push_tag(s.repo(), cmd));
  EXPECT_FALSE(tessork::core::remote::delete_remote_branch(s.repo(), cmd, "main"));
  EXPECT_FALSE(tessork::core::remote::delete_remote_branch(s.repo(), "origin", cmd));
  EXPECT_FALSE(tessork::core::remote::prune_remote(s.repo(), cmd));
  // Failing is not enough: the missing marker shows that no command ran before the failure.
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RemoteRuns, DeleteRemoteBranchAndPrune) {
  WithOrigin w(WithOrigin::Upstream::None);
  // Two branches are made from main on the server: one to be deleted through this code, the other
  // to vanish without it.
  w.repo.git({"push", "-q", "origin", "main:gone", "main:kept"});
  w.repo.git({"fetch", "-q", "origin"});
  auto s = open(w.repo);
  auto deleted = tessork::core::remote::delete_remote_branch(s.repo(), "origin", "gone");
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_NE(deleted->find("[deleted]"), std::string::npos) << *deleted;
  // Asked of the server itself, because git's text alone tells what was reported, not what is left
  // there.
  EXPECT_EQ(w.origin.git({"branch", "--list", "gone"}).out, "");

  // Removed behind our back: pruning drops the stale tracking branch.
  w.origin.git({"branch", "-D", "kept"});
  // The returned text names the dropped tracking branch, and the clone's own list confirms it.
  auto pruned = tessork::core::remote::prune_remote(s.repo(), "origin");
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_NE(pruned->find("origin/kept"), std::string::npos) << *pruned;
  EXPECT_EQ(w.repo.git({"branch", "-r", "--list", "origin/kept"}).out, "");
  EXPECT_FALSE(tessork::core::remote::prune_remote(s.repo(), "nowhere"));
}

namespace {

/// libgit2's own answer for the upstream of refs/heads/<branch>: the code and the name.
std::pair<int, std::string> upstream_by(git_repository* repo, const std::string& branch,
                                        int (*find)(git_reference**, const git_reference*)) {
  git_reference* raw = nullptr;
  // A failed branch lookup returns a code of its own before find is called, so that it is not
  // mistaken for find's answer.
  if (git_reference_lookup(&raw, repo, ("refs/heads/" + branch).c_str()) < 0) return {-100, ""};
  tessork::core::git2::Reference ref(raw);
  git_reference* up = nullptr;
  // On failure up stays null, so the name is read only when the code is zero.
  const int rc = find(&up, ref.get());
  tessork::core::git2::Reference owned(up);
  // Clears libgit2's stored error, so a refusal in one lookup does not linger into the next.
  git_error_clear();
  // The name belongs to the reference. It is copied into the returned string before owned releases
  // it.
  return {rc, rc == 0 ? git_reference_name(up) : ""};
}

// Has the same signature as rc::branch_upstream, so upstream_by can be given either one.
int libgit2_upstream(git_reference** out, const git_reference* branch) {
  return git_branch_upstream(out, branch);
}

}  // namespace

// The upstreams and remotes read from the configuration give what libgit2's own calls give
// (those leak memory on every call in libgit2 1.5), case by case.
TEST(RemoteConfig, UpstreamsAndRemotesAreLibgit2s) {
  namespace rc = tessork::core::remote_config;
  WithOrigin w;
  TempRepo& repo = w.repo;
  repo.git({"fetch", "-q", "origin"});
  // mirror and special have URLs that are not contacted, so the references their refspecs map to
  // are written by hand.
  repo.git({"update-ref", "refs/remotes/mirror/main", "HEAD"});
  repo.git({"update-ref", "refs/remotes/special/x/main", "HEAD"});
  // Each remote bends one rule. mirror's first refspec does not cover refs/heads/main and its
  // second does; special has a push URL but no fetch URL; Empty has an empty URL; nofetch has no
  // refspec at all.
  const std::vector<std::vector<std::string>> config = {
      {"remote.mirror.url", "https://u:p@h/mirror.git"},
      {"remote.mirror.pushurl", "ssh://h/mirror.git"},
      {"remote.mirror.fetch", "+refs/heads/other/*:refs/remotes/elsewhere/*"},
      {"remote.mirror.fetch", "+refs/heads/*:refs/remotes/mirror/*"},
      {"remote.special.pushurl", "https://h/push-only.git"},
      {"remote.special.fetch", "refs/heads/main:refs/remotes/special/x/main"},
      {"remote.Empty.url", ""},
      {"remote.nofetch.url", "https://h/nofetch.git"},
  };
  // --add is needed because remote.mirror.fetch appears twice; a plain set would replace the first
  // value with the second.
  for (const auto& kv : config) repo.git({"config", "--add", kv[0], kv[1]});
  struct Case {
    const char* branch;
    const char* remote;  // nullptr: not set
    const char* merge;
  } cases[] = {
      {"tracks-origin", "origin", "refs/heads/main"},
      {"second-refspec", "mirror", "refs/heads/main"},
      {"push-only-remote", "special", "refs/heads/main"},
      {"local", ".", "refs/heads/main"},
      {"missing-ref", "origin", "refs/heads/gone"},
      {"no-refspec-matches", "nofetch", "refs/heads/main"},
      {"unknown-remote", "nowhere", "refs/heads/main"},
      {"invalid-remote", "bad name", "refs/heads/main"},
      {"empty-remote", "", "refs/heads/main"},
      {"no-merge", "origin", nullptr},
      {"nothing", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    repo.git({"branch", "-q", c.branch});
    // A null value leaves the key out, while an empty string writes the key with an empty value.
    // These are separate cases for an upstream lookup.
    if (c.remote) repo.git({"config", std::string("branch.") + c.branch + ".remote", c.remote});
    if (c.merge) repo.git({"config", std::string("branch.") + c.branch + ".merge", c.merge});
  }
  auto s = open(repo);
  for (const auto& c : cases) {
    const auto theirs = upstream_by(s.repo(), c.branch, libgit2_upstream);
    const auto ours = upstream_by(s.repo(), c.branch, rc::branch_upstream);
    EXPECT_EQ(ours.second, theirs.second) << c.branch;
    // Other failure codes may differ from libgit2's. "Not found" must match exactly, because a
    // caller can tell a branch without an upstream from a real error by it.
    EXPECT_EQ(ours.first == 0, theirs.first == 0) << c.branch;
    if (theirs.first == GIT_ENOTFOUND) {
      EXPECT_EQ(ours.first, GIT_ENOTFOUND) << c.branch;
    }
  }
  // A fixed expected value, so the comparison cannot pass just because both sides failed in the
  // same way.
  EXPECT_EQ(upstream_by(s.repo(), "second-refspec", rc::branch_upstream).second,
            "refs/remotes/mirror/main");

  const auto listed = rc::list_remotes(s.repo());
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& r : *listed) {
    names.push_back(r.name);
    git_remote* raw = nullptr;
    // A listed remote must also be one that libgit2 can find by name. The wrapper below then frees
    // the handle, even if a later check fails.
    ASSERT_EQ(git_remote_lookup(&raw, s.repo(), r.name.c_str()), 0) << r.name;
    tessork::core::git2::Remote remote(raw);
    const char* url = git_remote_url(raw);
    const char* push = git_remote_pushurl(raw);
    // libgit2 gives a null URL for a remote that has only a push URL; the listing shows that as an
    // empty string. A missing push URL stays unset.
    EXPECT_EQ(r.url, url ? url : "") << r.name;
    EXPECT_EQ(r.push_url, push ? std::optional<std::string>(push) : std::nullopt) << r.name;
  }
  tessork::core::git2::StrArray theirs;
  ASSERT_EQ(git_remote_list(&theirs.array, s.repo()), 0);
  // Compares the order as well as the names, so callers see remotes in the same sequence as
  // before.
  EXPECT_EQ(names, std::vector<std::string>(theirs.array.strings,
                                            theirs.array.strings + theirs.array.count));

  // A URL rewrite, or a name libgit2 refuses, is left to libgit2's own lookup: the rewritten
  // URL, and the refusal of the whole listing.
  repo.git({"config", "url.https://h/.insteadOf", "h:"});
  repo.git({"config", "remote.short.url", "h:short.git"});
  {
    auto rewritten = open(repo);
    const auto all = rc::list_remotes(rewritten.repo());
    ASSERT_TRUE(all);
    const auto it =
        std::find_if(all->begin(), all->end(), [](const auto& r) { return r.name == "short"; });
    ASSERT_NE(it, all->end());
    EXPECT_EQ(it->url, "https://h/short.git");
    const auto one = rc::remote_urls(rewritten.repo(), "short");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->url, "https://h/short.git");
  }
  // The rewrite is taken out first, so that the invalid name alone has to make the listing fail.
  repo.git({"config", "--unset", "url.https://h/.insteadOf"});
  repo.git({"config", "remote.bad name.url", "https://h/x.git"});
  // One remote with a name libgit2 refuses fails the whole listing; it is not skipped.
  EXPECT_FALSE(rc::list_remotes(open(repo).repo()));
  EXPECT_FALSE(rc::remote_urls(open(repo).repo(), "missing"));
}

// The refresh of a repository with branches that track upstreams, the commands that look a
// remote up, and those that make, rename and remove remotes or make a branch track one keep
// no memory: libgit2's own remote lookup lost about 20 KiB per configuration entry on every
// call, megabytes a refresh. Counted on this thread's heap, with room for the allocator's own
// bookkeeping.
TEST(RemoteConfig, ListingRefsAndRemotesKeepsNoMemory) {
  WithOrigin w;
  // Twenty tracking branches, so that a loss on each upstream lookup is multiplied within one
  // refresh and stands out from noise.
  for (int i = 0; i < 20; ++i) {
    const std::string b = "topic" + std::to_string(i);
    w.repo.git({"branch", "-q", b});
    w.repo.git({"config", "branch." + b + ".remote", "origin"});
    w.repo.git({"config", "branch." + b + ".merge", "refs/heads/main"});
  }
  w.repo.git({"remote", "add", "hosted", "https://h/x.git"});
  w.repo.git({"update-ref", "refs/remotes/origin/main-copy", "HEAD"});
  auto s = open(w.repo);
  // A round must leave the repository as it found it, because the next one repeats the same calls:
  // the remote is added, renamed and removed, and the new branch is deleted again. A failed ASSERT
  // leaves just this lambda, not the test.
  auto round = [&] {
    ASSERT_TRUE(tessork::core::ref_lists::list_refs(s.repo()));
    ASSERT_TRUE(remote::list_remotes(s.repo()));
    ASSERT_TRUE(
        tessork::core::identity::set_remote_username(s.repo(), "hosted", std::string("me")));
    // Refused after the remote is found: the branch is not known here.
    ASSERT_FALSE(remote::delete_remote_branch(s.repo(), "origin", "unknown"));
    // A remote made, renamed and removed, and a branch made to track a remote one.
    ASSERT_TRUE(remote::add_remote(s.repo(), "extra", "https://h/extra.git"));
    // Refused calls are measured too, since memory is easily kept on the way out of an error.
    ASSERT_FALSE(remote::add_remote(s.repo(), "extra", "https://h/again.git"));
    ASSERT_TRUE(remote::rename_remote(s.repo(), "extra", "renamed"));
    ASSERT_FALSE(remote::rename_remote(s.repo(), "missing", "other"));
    ASSERT_TRUE(remote::remove_remote(s.repo(), "renamed"));
    ASSERT_FALSE(remote::remove_remote(s.repo(), "renamed"));
    ASSERT_TRUE(tessork::core::ref_updates::checkout_remote_branch(s.repo(), "origin/main-copy"));
    // Back to main first: git does not delete the branch that is checked out.
    ASSERT_TRUE(tessork::core::ref_updates::checkout_branch(s.repo(), "main"));
    w.repo.git({"branch", "-q", "-D", "main-copy"});
  };
  // The first rounds fill caches that are kept on purpose, so they run before the starting value
  // is read.
  for (int i = 0; i < 5; ++i) round();
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 50; ++i) round();
  const std::size_t after = mallinfo2().uordblks;
  // The sizes are unsigned, so a heap that shrank counts as zero instead of wrapping to a huge
  // number. The limit is 4 MiB over 50 rounds, about 84 KB a round, well below the megabytes that
  // a loss on each lookup would add.
  EXPECT_LT(after > before ? after - before : 0, std::size_t(4) << 20);
}

namespace {

/// What a command left: its error (or "ok"), the repository's own configuration (in key
/// order: git renames a section where it stands, libgit2 wrote it anew at the end) and its
/// references.
std::string outcome(const TempRepo& repo, const std::string& error) {
  std::vector<std::string> lines;
  // Read back by a separate git process, so it shows what was really written to disk, not what an
  // open session remembers.
  std::istringstream config(repo.git({"config", "--local", "--list"}).out);
  for (std::string line; std::getline(config, line);) lines.push_back(line);
  // Only the part before the first "=" is compared, and the sort is stable. Several values of one
  // key, such as two fetch refspecs, keep their order, so a change in that order still shows as a
  // difference.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  });
  std::string out = error + "\n";
  for (const auto& l : lines) out += l + "\n";
  // For a symbolic reference the target is printed too, so a rename that moves origin/HEAD but
  // leaves it pointing at the old name is noticed.
  return out + repo.git({"for-each-ref", "--format=%(refname) %(symref)"}).out;
}

std::string git2_error(int rc) {
  // Reads libgit2's stored error, so it has to be called before another libgit2 call can replace
  // the text.
  return rc < 0 ? tessork::core::last_git_error(rc).display() : std::string("ok");
}

/// A repository with the remote "origin" (default refspec, remote-tracking branches and
/// HEAD, a branch tracking it, the default push remote) and "backup" (a refspec of its own).
void remotes_fixture(TempRepo& repo) {
  // Commit ids do not appear in an outcome, so two repositories built by this function compare
  // equal even if their commits differ in time.
  repo.commit("one");
  repo.git({"remote", "add", "origin", "https://h/origin.git"});
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  repo.git({"update-ref", "refs/remotes/origin/feature/x", "HEAD"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  repo.git({"branch", "-q", "topic"});
  repo.git({"config", "branch.topic.remote", "origin"});
  repo.git({"config", "branch.topic.merge", "refs/heads/main"});
  repo.git({"config", "remote.backup.url", "https://h/backup.git"});
  // Maps main to mirror/trunk, where neither the remote's name nor the branch's appears. Code that
  // guesses tracking names instead of reading the refspec fails on it.
  repo.git({"config", "remote.backup.fetch", "+refs/heads/main:refs/remotes/mirror/trunk"});
  repo.git({"update-ref", "refs/remotes/mirror/trunk", "HEAD"});
  // A remote section with a refspec and no URL, for the case that adds a remote over such a
  // leftover.
  repo.git({"config", "remote.stale.fetch", "+refs/heads/*:refs/remotes/stale/*"});
}

}  // namespace

// Making, renaming and removing a remote give libgit2's refusals with its texts, and leave
// the configuration and references as libgit2's calls left them, case by case (where git
// does more than libgit2 did, the case says so).
TEST(RemoteConfig, RemoteCommandsAreLibgit2s) {
  // The helpers return two calls for the same action: first libgit2's, second this code's. The
  // lambdas copy the pointers, which point to string literals and so stay valid after the helper
  // returns.
  const auto add = [](const char* name, const char* url) {
    return std::pair<std::function<std::string(git_repository*)>,
                     std::function<std::string(git_repository*)>>{
        [=](git_repository* r) {
          git_remote* raw = nullptr;
          const int rc = git_remote_create(&raw, r, name, url);
          // raw stays null when the create is refused, and freeing null is allowed.
          git_remote_free(raw);
          return git2_error(rc);
        },
        [=](git_repository* r) { return error_of(remote::add_remote(r, name, url)); }};
  };
  const auto rename = [](const char* from, const char* to) {
    return std::pair<std::function<std::string(git_repository*)>,
                     std::function<std::string(git_repository*)>>{
        [=](git_repository* r) {
          // libgit2 lists here the refspecs it could not rename. The list is just released,
          // because the comparison sees such refspecs in the configuration.
          tessork::core::git2::StrArray problems;
          return git2_error(git_remote_rename(&problems.array, r, from, to));
        },
        [=](git_repository* r) { return error_of(remote::rename_remote(r, from, to)); }};
  };
  const auto remove = [](const char* name) {
    return std::pair<std::function<std::string(git_repository*)>,
                     std::function<std::string(git_repository*)>>{
        [=](git_repository* r) { return git2_error(git_remote_delete(r, name)); },
        [=](git_repository* r) { return error_of(remote::remove_remote(r, name)); }};
  };
  struct Row {
    const char* name;
    std::pair<std::function<std::string(git_repository*)>,
              std::function<std::string(git_repository*)>>
        calls;
  };
  const Row rows[] = {
      {"add a remote", add("fresh", "https://h/fresh.git")},
      {"add an existing remote", add("origin", "https://h/other.git")},
      {"add a remote with an invalid name", add("bad name", "https://h/x.git")},
      {"add a remote without a URL", add("fresh", "")},
      {"add over a fetch refspec without a URL", add("stale", "https://h/stale.git")},
      {"rename", rename("origin", "upstream")},
      {"rename a remote with a refspec of its own", rename("backup", "spare")},
      {"rename a missing remote", rename("missing", "other")},
      {"rename onto an existing remote", rename("origin", "backup")},
      {"rename to an invalid name", rename("origin", "bad name")},
      {"remove", remove("origin")},
      {"remove a remote with a refspec of its own", remove("backup")},
      {"remove a missing remote", remove("missing")},
      {"remove an invalid name", remove("bad name")},
  };
  for (const auto& row : rows) {
    // Fresh repositories for each row, since a row changes what the next would start from. The
    // fixture's URLs hold no temporary path, so the two outcomes can be compared as text.
    TempRepo theirs_repo, ours_repo;
    remotes_fixture(theirs_repo);
    remotes_fixture(ours_repo);
    std::string theirs, ours;
    {
      auto s = open(theirs_repo);
      // The command runs first, as an argument; outcome reads the repository after it.
      theirs = outcome(theirs_repo, row.calls.first(s.repo()));
    }
    {
      auto s = open(ours_repo);
      std::string e = row.calls.second(s.repo());
      // Brings this side's word for success in line with git2_error's, so that the two texts can
      // match.
      ours = outcome(ours_repo, e == "(no error)" ? "ok" : e);
    }
    EXPECT_EQ(ours, theirs) << row.name;
  }
}

// A branch made from a remote one tracks it as libgit2's git_branch_set_upstream recorded it,
// and is refused with its texts where no remote, or more than one, maps a branch to it; a
// refused one is not made.
TEST(RemoteConfig, TrackingBranchIsLibgit2s) {
  struct Case {
    const char* name;
    const char* remote_branch;
    // Applied on top of the shared fixture to both repositories, so the case differs from the
    // others in this step alone.
    std::function<void(TempRepo&)> make;
  };
  const Case cases[] = {
      {"a branch of origin", "origin/feature/x", [](TempRepo&) {}},
      {"a refspec of its own", "mirror/trunk", [](TempRepo&) {}},
      {"no remote maps to it", "orphan/x",
       [](TempRepo& r) {
         r.git({"update-ref", "refs/remotes/orphan/x", "HEAD"});
       }},
      {"two remotes map to it", "origin/feature/x",
       [](TempRepo& r) {
         r.git({"config", "remote.twin.url", "https://h/twin.git"});
         r.git({"config", "remote.twin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
       }},
      {"a rewritten URL", "origin/feature/x",
       [](TempRepo& r) {
         r.git({"config", "url.https://h/.insteadOf", "h:"});
       }},
  };
  for (const auto& c : cases) {
    TempRepo theirs_repo, ours_repo;
    for (TempRepo* r : {&theirs_repo, &ours_repo}) {
      remotes_fixture(*r);
      c.make(*r);
    }
    const std::string whole = c.remote_branch;
    // Cut at the first slash, so the rest of the name stays whole: "origin/feature/x" gives
    // "feature/x" and "mirror/trunk" gives "trunk".
    const std::string local = whole.substr(whole.find('/') + 1);
    std::string theirs;
    {
      auto s = open(theirs_repo);
      git_reference *remote_ref = nullptr, *created = nullptr;
      ASSERT_EQ(git_branch_lookup(&remote_ref, s.repo(), whole.c_str(), GIT_BRANCH_REMOTE), 0)
          << c.name;
      git_commit* commit = nullptr;
      // The target id is read directly, which works because the cases name ordinary tracking
      // references and not a symbolic one such as origin/HEAD.
      ASSERT_EQ(git_commit_lookup(&commit, s.repo(), git_reference_target(remote_ref)), 0);
      ASSERT_EQ(git_branch_create(&created, s.repo(), local.c_str(), commit, 0), 0);
      // The branch has to exist before an upstream can be set, so a refusal comes after it was
      // made. That is why it is deleted again below before the outcomes are compared.
      const int rc = git_branch_set_upstream(created, whole.c_str());
      // The text is taken at once, before the delete and the later calls can replace libgit2's
      // stored error.
      theirs = git2_error(rc);
      // A refusal leaves no branch behind here.
      if (rc < 0) git_branch_delete(created);
      // Deleting the branch removes it from the repository but does not release this handle, so it
      // is freed in both cases.
      git_reference_free(created);
      git_commit_free(commit);
      git_reference_free(remote_ref);
      theirs = outcome(theirs_repo, theirs);
    }
    std::string ours;
    {
      auto s = open(ours_repo);
      const std::string e =
          error_of(tessork::core::ref_updates::checkout_remote_branch(s.repo(), whole));
      // An outcome does not include HEAD, so it makes no difference that this call also switches
      // to the new branch while the libgit2 steps do not.
      ours = outcome(ours_repo, e == "(no error)" ? "ok" : e);
    }
    EXPECT_EQ(ours, theirs) << c.name;
  }
}

namespace {

/// Two bare servers, each with a commit of its own, and two working repositories with the same
/// remotes named out of alphabetical order ("zeta", then "alpha"): one fetched by the plan,
/// one by git's own --all, to compare.
struct TwoRemotes {
  TempRepo zeta_server{true}, alpha_server{true};
  TempRepo seed, ours, theirs;
  TwoRemotes() {
    // zeta receives the first commit; alpha receives that one and another on top. Fetching zeta
    // and then alpha therefore transfers new objects both times. With the pushes swapped, the
    // second fetch would find nothing new and show no meter.
    seed.commit("for zeta", "z.txt");
    seed.git({"push", "-q", zeta_server.str(), "main"});
    seed.commit("for alpha", "a.txt");
    seed.git({"push", "-q", alpha_server.str(), "main"});
    // Both repositories use the same two servers, so paths in git's messages are equal and whole
    // outputs can be compared.
    for (const TempRepo* repo : {&ours, &theirs}) {
      repo->git({"remote", "add", "zeta", zeta_server.str()});
      repo->git({"remote", "add", "alpha", alpha_server.str()});
    }
  }
  /// What git's own `fetch --all --prune --progress` answers in `theirs`, by the runner's rule.
  tessork::core::Result<std::string> gits_answer() const {
    // A git that ran and exited with an error still counts as finished here; collect_output turns
    // it into the error result that the failing-remote test expects.
    auto finished = tessork::core::git_runner::git_finished(
        theirs.str(), {"fetch", "--all", "--prune", "--progress"});
    EXPECT_TRUE(finished);
    return tessork::core::git_runner::collect_output(*finished);
  }
};

/// The positions of the lines that contain `part`.
std::vector<std::size_t> lines_with(const Progress& p, std::string_view part) {
  // Returns positions instead of a yes or no, so that a test can check the order in which lines
  // arrived.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i].find(part) != std::string::npos) at.push_back(i);
  return at;
}

}  // namespace

TEST(RemoteNetwork, FetchAllWithTwoRemotesShowsProgressForEachAndAnswersAsGitsAll) {
  TwoRemotes r;
  auto s = open(r.ours);
  auto plan = remote::fetch_plan(s.repo());
  ASSERT_TRUE(plan) << plan.error().display();
  // The order is that of the configuration. Sorted names would put alpha first and change the
  // order of git's text.
  EXPECT_EQ(plan->remotes, (Args{"zeta", "alpha"}));
  Progress p;
  auto out = remote::run_network(*plan, p.callback());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(rev(r.ours.path(), "zeta/main"), rev(r.zeta_server.path(), "main"));
  EXPECT_EQ(rev(r.ours.path(), "alpha/main"), rev(r.alpha_server.path(), "main"));

  // Each remote's meters come before its "From" line.
  const auto meters = lines_with(p, "objects: ");
  const auto from_zeta = lines_with(p, "From " + r.zeta_server.str());
  const auto from_alpha = lines_with(p, "From " + r.alpha_server.str());
  // Exactly one line for each remote; the checks below read the first position and would go wrong
  // on an empty list.
  ASSERT_EQ(from_zeta.size(), 1u);
  ASSERT_EQ(from_alpha.size(), 1u);
  ASSERT_FALSE(meters.empty());
  EXPECT_LT(meters.front(), from_zeta[0]);
  // A meter must also lie between the two "From" lines. Without this check, meters from zeta alone
  // would satisfy the one above.
  EXPECT_TRUE(std::any_of(meters.begin(), meters.end(),
                          [&](std::size_t i) { return i > from_zeta[0] && i < from_alpha[0]; }));

  auto gits = r.gits_answer();
  ASSERT_TRUE(gits) << gits.error().display();
  EXPECT_EQ(*out, *gits);
  // By default every git fetch starts this file anew, so separate runs have to build it up
  // together to match what a single --all leaves.
  EXPECT_EQ(r.ours.read(".git/FETCH_HEAD"), r.theirs.read(".git/FETCH_HEAD"));
}

TEST(RemoteNetwork, FetchAllGoesOnPastAFailingRemoteAndFailsWithGitsText) {
  TwoRemotes r;
  // zeta comes first in the plan, so its failure happens before alpha is tried; breaking alpha
  // would not show whether the run goes on.
  fs::remove_all(r.zeta_server.path());
  auto s = open(r.ours);
  auto plan = remote::fetch_plan(s.repo());
  ASSERT_TRUE(plan);
  Progress p;
  auto out = remote::run_network(*plan, p.callback());
  ASSERT_FALSE(out);
  // The overall result is an error, yet the reachable remote has been updated.
  EXPECT_EQ(rev(r.ours.path(), "alpha/main"), rev(r.alpha_server.path(), "main"));
  auto gits = r.gits_answer();
  ASSERT_FALSE(gits);
  // The same server is gone for both repositories, so the whole message must match, including
  // git's closing line for the remote that failed.
  EXPECT_EQ(out.error().display(), gits.error().display());
  EXPECT_NE(out.error().display().find("error: could not fetch zeta"), std::string::npos)
      << out.error().display();
  EXPECT_EQ(r.ours.read(".git/FETCH_HEAD"), r.theirs.read(".git/FETCH_HEAD"));
}

TEST(RemotePlans, FetchAllLeavesOutRemotesSkippedByTheConfiguration) {
  TwoRemotes r;
  // The URL is never contacted here, because only the plan is examined.
  r.ours.git({"remote", "add", "third", "/nowhere"});
  r.ours.git({"config", "remote.zeta.skipFetchAll", "true"});
  r.ours.git({"config", "remote.third.skipDefaultUpdate", "true"});
  r.ours.git({"config", "--add", "remote.third.skipDefaultUpdate", "false"});  // the last counts
  auto s = open(r.ours);
  auto plan = remote::fetch_plan(s.repo());
  ASSERT_TRUE(plan);
  // zeta is left out by its own key. third stays in, since its last value is false, and the
  // remaining names keep their configured order.
  EXPECT_EQ(plan->remotes, (Args{"alpha", "third"}));
  // With one remote left, git's --all fetches it in one process, with progress.
  r.ours.git({"config", "remote.third.skipFetchAll", "true"});
  // Either key alone leaves a remote out: third goes now although its skipDefaultUpdate still ends
  // in false. The session is the same as before, so the plan must pick up the changed
  // configuration.
  auto one = remote::fetch_plan(s.repo());
  ASSERT_TRUE(one);
  // An empty list means that the arguments are run once as they stand; --all then replaces the
  // names, and git applies the same skip keys itself.
  EXPECT_TRUE(one->remotes.empty());
  EXPECT_EQ(one->args, (Args{"fetch", "--all", "--prune", "--progress"}));
}
