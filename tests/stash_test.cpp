#include "core/stash.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::test::TempRepo;
namespace fs = std::filesystem;

using tessork::test::open;

using tessork::test::rev;
using tessork::test::trimmed;

namespace {

std::string status(const TempRepo& repo) {
  return repo.git({"status", "--porcelain"}).out;
}

}  // namespace

TEST(Stash, WholeTreeListFilesAndDiff) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.commit("second", "b.txt", "b\n");
  auto s = open(repo);
  repo.write("a.txt", "a changed\n");
  repo.write("b.txt", "b changed\n");
  ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::nullopt, false, false));
  EXPECT_EQ(status(repo), "");
  repo.write("a.txt", "again\n");
  ASSERT_TRUE(
      tessork::core::stash::stash_save_with_options(s.repo(), std::string("named"), false, false));

  auto list = tessork::core::stash::stashes(s.repo());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].index, 0u);
  EXPECT_EQ((*list)[0].message, "On main: named");
  EXPECT_EQ((*list)[0].id, rev(repo, "stash@{0}"));
  EXPECT_EQ((*list)[1].index, 1u);
  EXPECT_EQ((*list)[1].message, "On main: WIP");

  auto files = tessork::core::stash::stash_files(s.repo(), 1);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "a.txt");
  EXPECT_EQ((*files)[1].path, "b.txt");

  auto diff = tessork::core::stash::stash_file_diff(s.repo(), 1, "b.txt", false);
  ASSERT_TRUE(diff) << diff.error().display();
  ASSERT_EQ(diff->hunks.size(), 1u);
  auto missing = tessork::core::stash::stash_file_diff(s.repo(), 0, "b.txt", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::FileNotInCommit);

  auto past = tessork::core::stash::stash_files(s.repo(), 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "stash entry not found: stash@{5}");
  EXPECT_EQ(tessork::core::stash::stash_file_diff(s.repo(), 2, "a.txt", false).error().display(),
            "stash entry not found: stash@{2}");
}

// git keeps the untracked files of `stash -u` in a third parent: they are listed too.
TEST(Stash, UntrackedFilesSavedWithTheEntryAreListedAsAdded) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  auto s = open(repo);
  repo.write("a.txt", "a changed\n");
  repo.write("new.txt", "one\ntwo\n");
  repo.git({"stash", "push", "-u"});
  ASSERT_EQ(status(repo), "");

  auto files = tessork::core::stash::stash_files(s.repo(), 0);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "a.txt");
  EXPECT_EQ((*files)[1].path, "new.txt");
  EXPECT_EQ((*files)[1].status, tessork::core::types::FileStatus::Added);
  EXPECT_EQ((*files)[1].additions, 2u);

  auto diff = tessork::core::stash::stash_file_diff(s.repo(), 0, "new.txt", false);
  ASSERT_TRUE(diff) << diff.error().display();
  ASSERT_EQ(diff->hunks.size(), 1u);
  EXPECT_EQ(diff->hunks[0].lines.size(), 2u);
  EXPECT_EQ(tessork::core::stash::stash_file_diff(s.repo(), 0, "absent.txt", false).error().kind,
            ErrorKind::FileNotInCommit);
}

TEST(Stash, NothingToStashIsLibgit2sError) {
  TempRepo repo;
  repo.commit("first");
  auto s = open(repo);
  auto r = tessork::core::stash::stash_save_with_options(s.repo(), std::nullopt, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Git);
  EXPECT_TRUE(tessork::core::stash::stashes(s.repo())->empty());
}

TEST(Stash, KeepIndexAndUntracked) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  auto s = open(repo);
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("new.txt", "untracked\n");
  ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::nullopt, true, true));
  // The staged change stays staged (and in the tree); the untracked file went into the stash.
  EXPECT_EQ(status(repo), "M  a.txt\n");
  EXPECT_FALSE(fs::exists(repo.path() / "new.txt"));
  EXPECT_EQ(repo.git({"show", "stash@{0}^3:new.txt"}).out, "untracked\n");
}

TEST(Stash, SelectedPaths) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.commit("second", "b.txt", "b\n");
  auto s = open(repo);
  repo.write("a.txt", "a changed\n");
  repo.write("b.txt", "b changed\n");
  repo.write("u.txt", "untracked\n");
  ASSERT_TRUE(tessork::core::stash::stash_save_paths(s.repo(), std::string("just a"), true, false,
                                                     {"a.txt", "u.txt"}));
  EXPECT_EQ(status(repo), " M b.txt\n");
  auto list = tessork::core::stash::stashes(s.repo());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].message, "On main: just a");
  EXPECT_EQ(repo.git({"show", "stash@{0}^3:u.txt"}).out, "untracked\n");

  // An empty list runs nothing.
  ASSERT_TRUE(tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {}));
  EXPECT_EQ(tessork::core::stash::stashes(s.repo())->size(), 1u);
}

TEST(Stash, SelectedPathsWithoutChangesIsAnError) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.commit("second", "b.txt", "b\n");
  auto s = open(repo);
  repo.write("b.txt", "b changed\n");
  // git says "No local changes to save" and succeeds; no entry was made, so it is an error.
  auto r = tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {"a.txt"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "No local changes to save");
  EXPECT_TRUE(tessork::core::stash::stashes(s.repo())->empty());
  EXPECT_EQ(status(repo), " M b.txt\n");
}

TEST(Stash, SelectedPathsStayInsideTheTreeAndNeverBecomeOptions) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  auto s = open(repo);
  for (const char* bad : {"../x", "/etc/passwd", ""}) {
    auto r = tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), std::string("invalid repository path: ") + bad);
  }
  // A file whose name reads like an option is stashed as a path.
  repo.commit("dash", "--keep-index", "x\n");
  repo.write("--keep-index", "y\n");
  repo.write("a.txt", "changed\n");
  ASSERT_TRUE(tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false,
                                                     {"--keep-index"}));
  EXPECT_EQ(status(repo), " M a.txt\n");

  TempRepo bare(true);
  auto b = open(bare);
  EXPECT_EQ(tessork::core::stash::stash_save_paths(b.repo(), std::nullopt, false, false, {"a"})
                .error()
                .kind,
            ErrorKind::NoWorkdir);
}

// The page holds a stash's index while the list may change under it: a stash made meanwhile
// shifts every index by one, and the action must not land on the neighbour.
TEST(Stash, ActionOnAnEntryThatMovedIsRefused) {
  using Action = tessork::core::Result<void> (*)(git_repository*, std::uint32_t,
                                                 const std::optional<std::string>&);
  struct Case {
    const char* name;
    Action action;
  } cases[] = {{"apply", &tessork::core::stash::stash_apply},
               {"pop", &tessork::core::stash::stash_pop},
               {"drop", &tessork::core::stash::stash_drop}};
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit("first", "a.txt", "a\n");
    auto s = open(repo);
    repo.write("a.txt", "chosen\n");
    ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::string("chosen"),
                                                              false, false));
    const std::string chosen = (*tessork::core::stash::stashes(s.repo()))[0].id;
    repo.write("a.txt", "newer\n");
    ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::string("newer"), false,
                                                              false));
    const std::string newer = (*tessork::core::stash::stashes(s.repo()))[0].id;

    auto r = c.action(s.repo(), 0, chosen);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(),
              "stash@{0} is no longer the stash entry you chose (the stash list changed); "
              "nothing was done: refresh the list and choose again")
        << c.name;
    ASSERT_EQ(tessork::core::stash::stashes(s.repo())->size(), 2u) << c.name;
    EXPECT_EQ(status(repo), "") << c.name;
    // An index past the end with an id is refused the same way.
    EXPECT_EQ(c.action(s.repo(), 7, chosen).error().kind, ErrorKind::Message) << c.name;

    // At its new index the chosen entry is the one acted on.
    ASSERT_TRUE(c.action(s.repo(), 1, chosen)) << c.name;
    if (std::string(c.name) == "drop") {
      ASSERT_EQ(tessork::core::stash::stashes(s.repo())->size(), 1u);
      EXPECT_EQ((*tessork::core::stash::stashes(s.repo()))[0].id, newer);
    } else {
      EXPECT_EQ(repo.read("a.txt"), "chosen\n") << c.name;
    }
  }
}

TEST(Stash, ChosenIdIsCheckedOnlyWhenGiven) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  auto s = open(repo);
  repo.write("a.txt", "one\n");
  ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::nullopt, false, false));
  const std::string id = (*tessork::core::stash::stashes(s.repo()))[0].id;
  for (const std::string& bad :
       std::vector<std::string>{"", "abc", id + "0", id.substr(0, 39) + "g"})
    EXPECT_EQ(tessork::core::stash::stash_drop(s.repo(), 0, bad).error().display(),
              "invalid stash id: " + bad)
        << bad;
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(tessork::core::stash::stash_apply(s.repo(), 0, upper));
  ASSERT_TRUE(tessork::core::stash::stash_drop(s.repo(), 0, std::nullopt));
  EXPECT_TRUE(tessork::core::stash::stashes(s.repo())->empty());
}

TEST(StashCommands, ActionsCarryTheChosenEntrysId) {
  using tessork::test::Answer;
  TempRepo repo;
  repo.commit("one");
  tessork::test::TestApp app;
  auto call = [&](const std::string& name, const std::string& rest) {
    return app.call(name, "{\"path\":" + tessork::core::json::to_json(repo.str()) + rest + "}");
  };
  repo.write("file.txt", "chosen\n");
  ASSERT_EQ(call("stash_save", R"(,"message":"chosen")"), (Answer{true, "null"}));
  const std::string chosen = rev(repo, "stash@{0}");
  repo.write("file.txt", "newer\n");
  ASSERT_EQ(call("stash_save", R"(,"message":"newer")"), (Answer{true, "null"}));
  const std::string id = ",\"id\":\"" + chosen + "\"";
  EXPECT_EQ(call("stash_drop", ",\"index\":0" + id),
            (Answer{false,
                    "stash@{0} is no longer the stash entry you chose (the stash list changed); "
                    "nothing was done: refresh the list and choose again"}));
  EXPECT_EQ(call("stash_drop", ",\"index\":1" + id), (Answer{true, "null"}));
  EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"}).out), "On main: newer");
  // Without an id the index alone decides, as before.
  EXPECT_EQ(call("stash_drop", R"(,"index":0,"id":null)"), (Answer{true, "null"}));
  EXPECT_EQ(call("stash_pop", R"(,"index":0,"id":5)").ok, false);
}

TEST(Stash, SelectedPathsAreLiteral) {
  TempRepo repo;
  repo.commit("first", "f0.txt", "f\n");
  repo.commit("second", "[f]0.txt", "brackets\n");
  repo.commit("third", "g.txt", "g\n");
  auto s = open(repo);
  const std::string all = " M [f]0.txt\n M f0.txt\n M g.txt\n";
  auto change_all = [&] {
    for (const char* f : {"f0.txt", "[f]0.txt", "g.txt"}) repo.write(f, "changed\n");
  };
  change_all();
  ASSERT_EQ(status(repo), all);
  // Patterns and magic signatures name files of those names only, and there are none.
  for (const char* pattern : {":/", "*", ":!f0.txt", "*.txt", ":(glob)*"}) {
    EXPECT_FALSE(
        tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {pattern}))
        << pattern;
    EXPECT_EQ(status(repo), all) << pattern;
  }
  EXPECT_TRUE(tessork::core::stash::stashes(s.repo())->empty());

  ASSERT_TRUE(
      tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {"[f]0.txt"}));
  EXPECT_EQ(status(repo), " M f0.txt\n M g.txt\n");
  EXPECT_EQ(repo.git({"stash", "show", "--name-only", "stash@{0}"}).out, "[f]0.txt\n");
}
