/*
 * Runs the worktree functions and their JSON commands against real git repositories, and compares
 * their answers with the folders on disk and with git's own view. Most tests build a Sandbox, open
 * a session on it, change worktrees through that session and list them again, so the listing has
 * to follow each change without a new session. Order matters within a test: a worktree is unlocked
 * before its removal is tried, and a folder is deleted before pruning.
 */
#include "core/linked_worktrees.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::types::WorktreeInfo;
using tessork::test::Answer;
using tessork::test::open;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace fs = std::filesystem;
namespace json = tessork::core::json;

namespace {

/// A repository with one commit inside a temporary folder of its own, so that worktrees made
/// beside it ("../x") go away with the test.
struct Sandbox {
  // Has to be declared before repo_dir, whose initialiser reads its path.
  TempDir root;
  fs::path repo_dir = root.path() / "repo";

  Sandbox() {
    fs::create_directories(repo_dir);
    // The branch is named here so that the tests can expect "main" whatever default the machine's
    // git is set to.
    git({"init", "-q", "-b", "main"});
    fs::path f = repo_dir / "file.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // git adds the file.
    std::ofstream(f) << "one\n";
    git({"add", "-A"});
    git({"commit", "-q", "-m", "one"});
  }
  tessork::test::Run git(const std::vector<std::string>& args, bool may_fail = false) const {
    return tessork::test::git(repo_dir, args, may_fail);
  }
  // Each call opens a new session. A failure is thrown, so callers can use the result without a
  // check.
  tessork::core::session::RepoSession session() const {
    auto s = tessork::core::session::RepoSession::open(repo_dir.string());
    if (!s) throw std::runtime_error(s.error().display());
    return std::move(*s);
  }
  std::string head() const { return tessork::test::trimmed(git({"rev-parse", "HEAD"}).out); }
};

// The pointer leads into the list passed in and is valid only as long as that list. A call on a
// fresh listing is therefore used within one expression. The main working tree is passed over even
// when its path matches, and the result is null when nothing is found.
const WorktreeInfo* find(const std::vector<WorktreeInfo>& list, const std::string& path) {
  for (const auto& w : list)
    if (w.path == path && !w.is_main) return &w;
  return nullptr;
}

// Gives the text as a JSON string, with its quotes and escapes, ready to be put into arguments or
// compared with an answer.
std::string q(const std::string& s) {
  return json::to_json(s);
}

}  // namespace

TEST(Worktrees, RelativePathMeansOneFolderBesideTheRepository) {
  Sandbox box;
  auto s = box.session();
  const std::string expected = (box.root.path() / "wt").string();
  // The process runs elsewhere: only the repository decides what "../wt" names.
  auto added = tessork::core::linked_worktrees::add_worktree(s.repo(), "../wt", std::nullopt,
                                                             std::string("topic"));
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, expected);
  EXPECT_TRUE(fs::exists(box.root.path() / "wt" / "file.txt"));

  // The path is resolved as text: "sub" does not exist, yet "./sub/../wt2/" comes out as "wt2" in
  // the repository folder, with the trailing slash gone. So a relative path starts at the
  // repository folder itself, and "../" is what leads beside it.
  auto second = tessork::core::linked_worktrees::add_worktree(s.repo(), "./sub/../wt2/",
                                                              std::nullopt, std::string("other"));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, (box.repo_dir / "wt2").string());

  auto list = tessork::core::linked_worktrees::list_worktrees(s.repo());
  ASSERT_TRUE(list) << list.error().display();
  // The main working tree comes first under a fixed name, followed by the two made above.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "(main)");
  EXPECT_TRUE((*list)[0].is_main && (*list)[0].is_current);
  EXPECT_EQ((*list)[0].path, box.repo_dir.string());
  EXPECT_EQ((*list)[0].branch, "main");
  const WorktreeInfo* wt = find(*list, expected);
  ASSERT_NE(wt, nullptr);
  // The name comes from the folder, not from the branch, which is "topic" here.
  EXPECT_EQ(wt->name, "wt");
  EXPECT_EQ(wt->branch, "topic");
  EXPECT_EQ(wt->head_id, box.head());
  EXPECT_FALSE(wt->is_current || wt->is_locked || wt->is_prunable || wt->is_detached);
}

TEST(Worktrees, BranchAndNewBranchAndBlankTexts) {
  Sandbox box;
  box.git({"branch", "base"});
  auto s = box.session();
  // A new branch made at an existing branch's commit.
  ASSERT_TRUE(tessork::core::linked_worktrees::add_worktree(s.repo(), "../a", std::string("base"),
                                                            std::string("fresh")));
  // The repository has a single commit, so "base" and HEAD are the same id.
  EXPECT_EQ(tessork::test::trimmed(box.git({"rev-parse", "fresh"}).out), box.head());
  // Blank branch texts count as none: git makes a branch named after the folder.
  ASSERT_TRUE(tessork::core::linked_worktrees::add_worktree(s.repo(), "../b", std::string("  "),
                                                            std::string(" ")));
  // A failure is allowed here so that a missing branch shows as an exit code in the expectation.
  EXPECT_EQ(box.git({"rev-parse", "--verify", "-q", "b"}, true).exit_code, 0);

  // A blank path is refused by the function itself, with its own message, even though a branch
  // name is given.
  for (const char* blank : {"", "  "}) {
    auto r = tessork::core::linked_worktrees::add_worktree(s.repo(), blank, std::nullopt,
                                                           std::string("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "worktree needs a path");
  }
  // git's own refusals come through unchanged.
  auto taken = tessork::core::linked_worktrees::add_worktree(s.repo(), "../c", std::string("main"),
                                                             std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().display().find("already checked out"), std::string::npos)
      << taken.error().display();
}

TEST(Worktrees, LockUnlockRemoveAndPrune) {
  Sandbox box;
  auto s = box.session();
  const std::string wt = (box.root.path() / "wt").string();
  ASSERT_TRUE(tessork::core::linked_worktrees::add_worktree(s.repo(), "../wt", std::nullopt,
                                                            std::string("topic")));

  // The newline at the end of the reason is cut off, as the listing below shows.
  auto locked = tessork::core::linked_worktrees::lock_worktree(
      s.repo(), wt, std::string("on a removable disk\n"));
  ASSERT_TRUE(locked) << locked.error().display();
  auto list = tessork::core::linked_worktrees::list_worktrees(s.repo());
  ASSERT_TRUE(list);
  ASSERT_NE(find(*list, wt), nullptr);
  EXPECT_TRUE(find(*list, wt)->is_locked);
  EXPECT_EQ(find(*list, wt)->lock_reason, "on a removable disk");
  // A locked worktree is not removed, even with force given once.
  EXPECT_FALSE(tessork::core::linked_worktrees::remove_worktree(s.repo(), wt, false));
  ASSERT_TRUE(tessork::core::linked_worktrees::unlock_worktree(
      s.repo(), "../wt"));  // relative, as the page may send it
  EXPECT_FALSE(find(*tessork::core::linked_worktrees::list_worktrees(s.repo()), wt)->is_locked);
  // Unlocking is not repeatable: a second call is an error from git, not a silent success.
  auto again = tessork::core::linked_worktrees::unlock_worktree(s.repo(), wt);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().display().find("is not locked"), std::string::npos)
      << again.error().display();

  // Locked with a blank reason: locked, no reason.
  ASSERT_TRUE(tessork::core::linked_worktrees::lock_worktree(s.repo(), wt, std::string("   ")));
  EXPECT_TRUE(find(*tessork::core::linked_worktrees::list_worktrees(s.repo()), wt)->is_locked);
  EXPECT_EQ(find(*tessork::core::linked_worktrees::list_worktrees(s.repo()), wt)->lock_reason,
            std::nullopt);
  // Needed before the next step: a lock left in place would refuse the removal as well, and the
  // test could not tell that from a refusal over local changes.
  ASSERT_TRUE(tessork::core::linked_worktrees::unlock_worktree(s.repo(), wt));

  // Local changes: refused without force, removed with it.
  std::ofstream(fs::path(wt) / "file.txt") << "changed\n";
  EXPECT_FALSE(tessork::core::linked_worktrees::remove_worktree(s.repo(), wt, false));
  EXPECT_TRUE(fs::exists(wt));
  // The forced removal goes through the command, since the graph held for the repository has to be
  // dropped with it. The page is requested first so that there is a graph to drop.
  tessork::test::CommandRepo c(box.repo_dir.string());
  ASSERT_TRUE(c.call("graph_page", R"("start":0,"count":1)").ok);
  ASSERT_TRUE(c.has_graph());
  auto removed =
      c.call("remove_worktree", R"("worktreePath":)" + tessork::test::js(wt) + R"(,"force":true)");
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_FALSE(c.has_graph());
  EXPECT_FALSE(fs::exists(wt));
  // The session opened at the start sees a removal made through the app.
  EXPECT_EQ(tessork::core::linked_worktrees::list_worktrees(s.repo())->size(), 1u);

  // A worktree whose folder vanished is prunable, with no HEAD to read; pruning forgets it.
  ASSERT_TRUE(tessork::core::linked_worktrees::add_worktree(s.repo(), "../gone", std::nullopt,
                                                            std::string("gone")));
  const std::string gone = (box.root.path() / "gone").string();
  // Only the folder goes; git keeps its record of the worktree, which is what makes the entry
  // prunable.
  fs::remove_all(gone);
  list = tessork::core::linked_worktrees::list_worktrees(s.repo());
  ASSERT_TRUE(list);
  // Points into list, so list must not be assigned again until the checks on it are done.
  const WorktreeInfo* stale = find(*list, gone);
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(stale->is_prunable);
  EXPECT_EQ(stale->branch, std::nullopt);
  EXPECT_EQ(stale->head_id, std::nullopt);
  // With no HEAD to read, the state is unknown, and a missing branch alone must not be taken for a
  // detached HEAD.
  EXPECT_FALSE(stale->is_detached);
  auto pruned = tessork::core::linked_worktrees::prune_worktrees(s.repo());
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, "");
  EXPECT_EQ(tessork::core::linked_worktrees::list_worktrees(s.repo())->size(), 1u);
}

TEST(Worktrees, DetachedHeadAndBareRepository) {
  Sandbox box;
  const std::string detached = (box.root.path() / "detached").string();
  // Made with git directly, since the calls to add_worktree in these tests check out or create a
  // branch.
  box.git({"worktree", "add", "-q", "--detach", detached});
  auto s = box.session();
  auto list = tessork::core::linked_worktrees::list_worktrees(s.repo());
  ASSERT_TRUE(list);
  const WorktreeInfo* d = find(*list, detached);
  ASSERT_NE(d, nullptr);
  // A detached worktree has no branch but does have a commit, unlike the vanished one, which has
  // neither.
  EXPECT_TRUE(d->is_detached);
  EXPECT_EQ(d->branch, std::nullopt);
  EXPECT_EQ(d->head_id, box.head());

  // A session opened on the linked worktree still lists the main working tree as "(main)",
  // and the linked one, once, as current.
  auto inside = tessork::core::session::RepoSession::open(detached);
  ASSERT_TRUE(inside);
  auto from_inside = tessork::core::linked_worktrees::list_worktrees(inside->repo());
  ASSERT_TRUE(from_inside);
  // Two entries, although the session's own folder is a linked worktree: it must not be listed a
  // second time as the main one. Being main and being current are separate marks, and here they
  // fall on different entries.
  ASSERT_EQ(from_inside->size(), 2u);
  EXPECT_EQ((*from_inside)[0].name, "(main)");
  EXPECT_EQ((*from_inside)[0].path, (*list)[0].path);
  EXPECT_EQ((*from_inside)[0].head_id, box.head());
  EXPECT_TRUE((*from_inside)[0].is_main);
  EXPECT_FALSE((*from_inside)[0].is_current);
  EXPECT_EQ((*from_inside)[1].path, detached);
  EXPECT_TRUE((*from_inside)[1].is_current);

  TempRepo bare(true);
  auto b = open(bare);
  auto none = tessork::core::linked_worktrees::list_worktrees(b.repo());
  ASSERT_TRUE(none) << none.error().display();
  // Listing a bare repository succeeds with nothing, so a viewer needs no special case; the calls
  // that change something fail instead.
  EXPECT_TRUE(none->empty());
  // The five calls return the same type, so one loop can check them. They have run by the time the
  // first result is looked at. The kind is compared rather than the text, and force makes no
  // difference to it.
  for (auto r : {tessork::core::linked_worktrees::add_worktree(b.repo(), "/tmp/x", std::nullopt,
                                                               std::nullopt),
                 tessork::core::linked_worktrees::prune_worktrees(b.repo()),
                 tessork::core::linked_worktrees::lock_worktree(b.repo(), "/tmp/x", std::nullopt),
                 tessork::core::linked_worktrees::unlock_worktree(b.repo(), "/tmp/x"),
                 tessork::core::linked_worktrees::remove_worktree(b.repo(), "/tmp/x", true)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::NoWorkdir);
  }
}

TEST(Worktrees, OptionLikeTextsStayArguments) {
  Sandbox box;
  auto s = box.session();
  const std::string wt = (box.root.path() / "wt").string();
  ASSERT_TRUE(tessork::core::linked_worktrees::add_worktree(s.repo(), wt, std::nullopt,
                                                            std::string("topic")));
  // With a changed file the worktree can be removed only by force, so its survival at the end
  // shows that no force slipped in.
  std::ofstream(fs::path(wt) / "file.txt") << "changed\n";
  // Read as options, these would force a removal or a checkout; as arguments they name
  // nothing git knows.
  struct Case {
    const char* what;
    tessork::core::Result<std::string> result;
  } cases[] = {
      {"branch --force", tessork::core::linked_worktrees::add_worktree(
                             s.repo(), "../x", std::string("--force"), std::nullopt)},
      {"branch -f", tessork::core::linked_worktrees::add_worktree(s.repo(), "../y",
                                                                  std::string("-f"), std::nullopt)},
      {"path --force",
       tessork::core::linked_worktrees::remove_worktree(s.repo(), "--force", false)},
      {"path -f", tessork::core::linked_worktrees::lock_worktree(s.repo(), "-f", std::nullopt)},
  };
  // The calls ran while the table was built; the loop only reads their results. The checks after
  // it make sure that the refusals also left nothing behind: no new folder, no lock and no lost
  // file.
  for (const auto& c : cases) EXPECT_FALSE(c.result) << c.what;
  EXPECT_TRUE(fs::exists(fs::path(wt) / "file.txt"));
  EXPECT_FALSE(fs::exists(box.root.path() / "x"));
  EXPECT_FALSE(fs::exists(box.root.path() / "y"));
  EXPECT_FALSE(find(*tessork::core::linked_worktrees::list_worktrees(s.repo()), wt)->is_locked);
}

TEST(WorktreeCommands, PathUnderEitherKeyAndRequiredArguments) {
  Sandbox box;
  TestApp app;
  const std::string p = "\"path\":" + q(box.repo_dir.string());
  const std::string a = (box.root.path() / "a").string();
  // "worktreePath" wins over "worktree"; the answer is the folder made.
  EXPECT_EQ(app.call("add_worktree",
                     "{" + p + R"(,"worktree":"../nope","worktreePath":"../a","newBranch":"a"})"),
            (Answer{true, q(a)}));
  EXPECT_FALSE(fs::exists(box.root.path() / "nope"));
  EXPECT_EQ(app.call("add_worktree", "{" + p + R"(,"worktree":"../b","newBranch":"b"})"),
            (Answer{true, q((box.root.path() / "b").string())}));
  // The choice goes by which key is present, not by its content: a blank "worktreePath" is an
  // error and does not fall back to "../c".
  EXPECT_EQ(app.call("add_worktree", "{" + p + R"(,"worktreePath":"  ","worktree":"../c"})"),
            (Answer{false, "worktree needs a path"}));
  EXPECT_EQ(app.call("add_worktree", "{" + p + "}"), (Answer{false, "worktree needs a path"}));
  // Both keys are checked for their type before one is chosen, so a number under "worktree" fails
  // the command although "worktreePath" is usable.
  EXPECT_EQ(app.call("add_worktree", "{" + p + R"(,"worktree":3,"worktreePath":"../d"})"),
            (Answer{false,
                    "invalid args `worktree` for command `add_worktree`: invalid type: integer "
                    "`3`, expected a string"}));

  // On success git prints nothing for a lock, and the command passes that on as an empty JSON
  // string.
  EXPECT_EQ(app.call("lock_worktree",
                     "{" + p + ",\"worktreePath\":" + q(a) + R"(,"reason":"two words"})"),
            (Answer{true, "\"\""}));
  auto listed = app.call("list_worktrees", "{" + p + "}");
  ASSERT_TRUE(listed.ok);
  // Searched for as a part of the answer, because the list also holds the main working tree and
  // "b". It fixes the key names and their order as well.
  EXPECT_NE(listed.text.find(R"("isLocked":true,"lockReason":"two words","isPrunable":false)"),
            std::string::npos)
      << listed.text;
  // Locking twice is an error, also when the path comes under the other key.
  EXPECT_FALSE(app.call("lock_worktree", "{" + p + ",\"worktree\":" + q(a) + "}").ok);
  EXPECT_EQ(app.call("unlock_worktree", "{" + p + ",\"worktreePath\":" + q(a) + "}"),
            (Answer{true, "\"\""}));
  // Unlike the path, force has no default: leaving it out is refused before anything is removed,
  // so the folder is still there for the next call.
  EXPECT_EQ(app.call("remove_worktree", "{" + p + ",\"worktree\":" + q(a) + "}"),
            (Answer{false,
                    "invalid args `force` for command `remove_worktree`: command remove_worktree "
                    "missing required key force"}));
  // Goes through without force, as the lock was taken off above and the files are unchanged.
  EXPECT_EQ(app.call("remove_worktree", "{" + p + ",\"worktree\":" + q(a) + R"(,"force":false})"),
            (Answer{true, "\"\""}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(app.call("prune_worktrees", "{" + p + "}"), (Answer{true, "\"\""}));
}
