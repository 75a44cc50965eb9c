/*
 * Runs the stash functions on throwaway repositories and compares their answers with what git
 * itself reports. A test commits files, opens a session, edits the tree and stashes, either
 * through the functions or with plain git. It then checks three things that must agree: the
 * returned value or error text, the list of entries, and the files left in the tree. Entries are
 * addressed by index, which moves as entries come and go, so several tests also pass the entry's
 * commit id. StashCommands and one route of the nested-repository test send JSON commands through
 * TestApp instead of calling the core.
 */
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
  // Without a message the entry is listed with "WIP". The two flags are, in order, taking
  // untracked files along and keeping the index.
  ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::nullopt, false, false));
  EXPECT_EQ(status(repo), "");
  repo.write("a.txt", "again\n");
  ASSERT_TRUE(
      tessork::core::stash::stash_save_with_options(s.repo(), std::string("named"), false, false));

  auto list = tessork::core::stash::stashes(s.repo());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  // The newest entry comes first: "named" was saved second and has index 0, which pushed the
  // unnamed one to index 1.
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
  // b.txt exists in the repository and in entry 1, but entry 0 did not change it. The lookup goes
  // by the entry's own changes, so this is an error and not an empty diff.
  auto missing = tessork::core::stash::stash_file_diff(s.repo(), 0, "b.txt", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::FileNotInCommit);

  auto past = tessork::core::stash::stash_files(s.repo(), 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "stash entry not found: stash@{5}");
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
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
  // The entry is made by git itself, so the reading functions are tested on git's own layout,
  // independent of the save functions.
  repo.git({"stash", "push", "-u"});
  ASSERT_EQ(status(repo), "");

  auto files = tessork::core::stash::stash_files(s.repo(), 0);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "a.txt");
  EXPECT_EQ((*files)[1].path, "new.txt");
  EXPECT_EQ((*files)[1].status, tessork::core::types::FileStatus::Added);
  // The file is new and has the two lines "one" and "two", so both count as additions.
  EXPECT_EQ((*files)[1].additions, 2u);

  auto diff = tessork::core::stash::stash_file_diff(s.repo(), 0, "new.txt", false);
  ASSERT_TRUE(diff) << diff.error().display();
  ASSERT_EQ(diff->hunks.size(), 1u);
  EXPECT_EQ(diff->hunks[0].lines.size(), 2u);
  // A path found neither among the tracked changes nor among the untracked files gets the same
  // error kind as in an entry without untracked files.
  EXPECT_EQ(tessork::core::stash::stash_file_diff(s.repo(), 0, "absent.txt", false).error().kind,
            ErrorKind::FileNotInCommit);
}

// With a clean tree the whole-tree save fails with kind Git and leaves the list empty. An empty
// list is itself a success, which is why the result can be dereferenced directly.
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
  // `^3:new.txt` reads the file out of the entry's third parent, which shows that the content was
  // saved and not just removed from the tree.
  EXPECT_EQ(repo.git({"show", "stash@{0}^3:new.txt"}).out, "untracked\n");
}

// One call takes a tracked change and an untracked file together, while the change in b.txt, which
// was not chosen, must stay in the tree.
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
  // b.txt is still modified here, so an empty list read as "everything" would have made a second
  // entry.
  EXPECT_EQ(tessork::core::stash::stashes(s.repo())->size(), 1u);
}

TEST(Stash, SelectedPathsWithoutChangesIsAnError) {
  TempRepo repo;
  repo.commit("first", "a.txt", "a\n");
  repo.commit("second", "b.txt", "b\n");
  auto s = open(repo);
  // The only change lies outside the chosen path. If the selection were ignored, the save would
  // succeed and take b.txt along.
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
  // A second change serves as a witness: if the file name were read as git's option, no path would
  // remain, git would stash the whole tree, and a.txt would vanish from the status below.
  repo.write("a.txt", "changed\n");
  ASSERT_TRUE(tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false,
                                                     {"--keep-index"}));
  EXPECT_EQ(status(repo), " M a.txt\n");

  // In a bare repository the refusal comes from the missing working tree; "a" is a well-formed
  // path, so it is not the path check that answers.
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
  // The three actions share one signature, so a table of function pointers puts them through the
  // same steps. The name labels failures and selects the final check.
  struct Case {
    const char* name;
    Action action;
  } cases[] = {{"apply", &tessork::core::stash::stash_apply},
               {"pop", &tessork::core::stash::stash_pop},
               {"drop", &tessork::core::stash::stash_drop}};
  for (const auto& c : cases) {
    // A fresh repository for each action, because the last step changes the list or the tree.
    TempRepo repo;
    repo.commit("first", "a.txt", "a\n");
    auto s = open(repo);
    repo.write("a.txt", "chosen\n");
    ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::string("chosen"),
                                                              false, false));
    // The id is noted while "chosen" is at index 0. The next save moves it to index 1 and puts
    // "newer" in its place.
    const std::string chosen = (*tessork::core::stash::stashes(s.repo()))[0].id;
    repo.write("a.txt", "newer\n");
    ASSERT_TRUE(tessork::core::stash::stash_save_with_options(s.repo(), std::string("newer"), false,
                                                              false));
    const std::string newer = (*tessork::core::stash::stashes(s.repo()))[0].id;

    // This is the stale request: index 0 with the id of the entry that used to be there.
    auto r = c.action(s.repo(), 0, chosen);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(),
              "stash@{0} is no longer the stash entry you chose (the stash list changed); "
              "nothing was done: refresh the list and choose again")
        << c.name;
    // Two entries and a clean tree together show that the refusal came before anything was applied
    // or removed.
    ASSERT_EQ(tessork::core::stash::stashes(s.repo())->size(), 2u) << c.name;
    EXPECT_EQ(status(repo), "") << c.name;
    // An index past the end with an id is refused the same way.
    EXPECT_EQ(c.action(s.repo(), 7, chosen).error().kind, ErrorKind::Message) << c.name;

    // At its new index the chosen entry is the one acted on.
    ASSERT_TRUE(c.action(s.repo(), 1, chosen)) << c.name;
    // A drop leaves the files alone, so its proof is the entry that remains. Apply and pop are
    // judged by the content they bring back, "chosen" and not "newer".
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
  // Malformed ids are refused with their own message, before they count as a changed list. Among
  // them are one that is too short, one with 41 digits, and one of the right 40 characters whose
  // last, "g", is not a hex digit.
  for (const std::string& bad :
       std::vector<std::string>{"", "abc", id + "0", id.substr(0, 39) + "g"})
    EXPECT_EQ(tessork::core::stash::stash_drop(s.repo(), 0, bad).error().display(),
              "invalid stash id: " + bad)
        << bad;
  // The same id in capitals must be accepted, so the comparison is by value and not by the letters
  // as typed.
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(tessork::core::stash::stash_apply(s.repo(), 0, upper));
  // The apply above kept its entry, so there is still one to drop; without an id the index is
  // enough.
  ASSERT_TRUE(tessork::core::stash::stash_drop(s.repo(), 0, std::nullopt));
  EXPECT_TRUE(tessork::core::stash::stashes(s.repo())->empty());
}

TEST(StashCommands, ActionsCarryTheChosenEntrysId) {
  using tessork::test::Answer;
  TempRepo repo;
  repo.commit("one");
  tessork::test::TestApp app;
  // Builds the JSON request around the repository's path, which to_json quotes and escapes. `rest`
  // holds further members and must begin with its own comma.
  auto call = [&](const std::string& name, const std::string& rest) {
    return app.call(name, "{\"path\":" + tessork::core::json::to_json(repo.str()) + rest + "}");
  };
  repo.write("file.txt", "chosen\n");
  ASSERT_TRUE(call("stash_save", R"(,"message":"chosen")").ok);
  const std::string chosen = rev(repo, "stash@{0}");
  repo.write("file.txt", "newer\n");
  ASSERT_TRUE(call("stash_save", R"(,"message":"newer")").ok);
  const std::string id = ",\"id\":\"" + chosen + "\"";
  EXPECT_EQ(call("stash_drop", ",\"index\":0" + id),
            (Answer{false,
                    "stash@{0} is no longer the stash entry you chose (the stash list changed); "
                    "nothing was done: refresh the list and choose again"}));
  // The same id succeeds at the entry's new index 1. An action without a result answers with JSON
  // null.
  EXPECT_EQ(call("stash_drop", ",\"index\":1" + id), (Answer{true, "null"}));
  EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"}).out), "On main: newer");
  // Without an id the index alone decides, as before.
  EXPECT_EQ(call("stash_drop", R"(,"index":0,"id":null)"), (Answer{true, "null"}));
  EXPECT_EQ(call("stash_pop", R"(,"index":0,"id":5)").ok, false);
}

TEST(Stash, SelectedPathsAreLiteral) {
  TempRepo repo;
  repo.commit("first", "f0.txt", "f\n");
  // Read as a pattern, "[f]0.txt" matches "f0.txt", because the brackets stand for the one letter
  // f. Having both files makes a literal name distinguishable from a pattern.
  repo.commit("second", "[f]0.txt", "brackets\n");
  repo.commit("third", "g.txt", "g\n");
  auto s = open(repo);
  // Status lists paths in byte order, where "[" comes before "f".
  const std::string all = " M [f]0.txt\n M f0.txt\n M g.txt\n";
  auto change_all = [&] {
    for (const char* f : {"f0.txt", "[f]0.txt", "g.txt"}) repo.write(f, "changed\n");
  };
  change_all();
  ASSERT_EQ(status(repo), all);
  // Patterns and magic signatures name files of those names only, and there are none.
  for (const char* pattern : {":/", "*", ":!f0.txt", "*.txt", ":(glob)*"}) {
    // As git pathspecs these would select changed files and the save would succeed, so a failure
    // shows that they were taken as plain names.
    EXPECT_FALSE(
        tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {pattern}))
        << pattern;
    EXPECT_EQ(status(repo), all) << pattern;
  }
  EXPECT_TRUE(tessork::core::stash::stashes(s.repo())->empty());

  ASSERT_TRUE(
      tessork::core::stash::stash_save_paths(s.repo(), std::nullopt, false, false, {"[f]0.txt"}));
  // f0.txt is still modified: as a pattern the same argument would have taken it too.
  EXPECT_EQ(status(repo), " M f0.txt\n M g.txt\n");
  EXPECT_EQ(repo.git({"stash", "show", "--name-only", "stash@{0}"}).out, "[f]0.txt\n");
}

namespace {

/// A repository of its own inside the working tree, untracked there: a commit that exists
/// nowhere else and an uncommitted file.
std::string nested_repository(const TempRepo& repo, const std::string& rel) {
  const fs::path dir = repo.path() / rel;
  fs::create_directories(dir);
  tessork::test::git(dir, {"init", "-q", "-b", "main"});
  repo.write(rel + "/kept.txt", "kept\n");
  tessork::test::git(dir, {"add", "kept.txt"});
  tessork::test::git(dir, {"commit", "-q", "-m", "only here"});
  repo.write(rel + "/wip.txt", "work in progress\n");
  // The caller compares this id with the folder's id after the stash, to see that the inner
  // history is still there.
  return rev(dir);
}

}  // namespace

// git's `stash push -u` leaves an untracked repository where it is ("Ignoring path …/"): its
// history and its uncommitted files are nowhere else. Every untracked file it does take goes
// into the entry, and the pop brings those back.
TEST(Stash, UntrackedNestedRepositoriesStayWholeBesideTheStash) {
  // The same scenario runs through the core function and through the JSON command, and both must
  // give the same outcome.
  enum class Route { Core, Command };
  for (const Route route : {Route::Core, Route::Command}) {
    TempRepo repo;
    repo.commit("first", "a.txt", "a\n");
    repo.write("a.txt", "changed\n");
    const std::string top = nested_repository(repo, "nested");
    const std::string deep = nested_repository(repo, "tools/myrepo");
    // An ordinary untracked file beside the repository in tools/: the folder must be searched and
    // not skipped or taken as a whole.
    repo.write("tools/u.txt", "untracked beside it\n");
    repo.write("top.txt", "untracked\n");
    std::string answer;
    if (route == Route::Core) {
      auto s = open(repo);
      auto saved =
          tessork::core::stash::stash_save_with_options(s.repo(), std::nullopt, true, false);
      ASSERT_TRUE(saved) << saved.error().display();
      answer = saved->value_or("");
    } else {
      tessork::test::TestApp app;
      // Only the path is sent, yet the untracked files are expected in the entry below, so the
      // command includes them by default.
      auto saved =
          app.call("stash_save", "{\"path\":" + tessork::core::json::to_json(repo.str()) + "}");
      ASSERT_TRUE(saved.ok) << saved.text;
      answer = saved.text;
    }
    // git's notices about what it left behind must reach the caller, since the save counts as a
    // success even though these folders stay.
    EXPECT_NE(answer.find("Ignoring path nested/"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Ignoring path tools/myrepo/"), std::string::npos) << answer;
    for (const auto& [rel, id] : {std::pair{std::string("nested"), top}, {"tools/myrepo", deep}}) {
      EXPECT_EQ(rev(repo.path() / rel), id) << rel;
      EXPECT_EQ(repo.read(rel + "/wip.txt"), "work in progress\n") << rel;
      EXPECT_EQ(repo.read(rel + "/kept.txt"), "kept\n") << rel;
    }
    EXPECT_EQ(repo.read("a.txt"), "a\n");
    EXPECT_FALSE(fs::exists(repo.path() / "top.txt"));
    EXPECT_FALSE(fs::exists(repo.path() / "tools/u.txt"));
    // The third parent holds exactly the two loose files, with nothing from inside either
    // repository.
    EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", "stash@{0}^3"}).out,
              "tools/u.txt\ntop.txt\n");

    auto s = open(repo);
    ASSERT_TRUE(tessork::core::stash::stash_pop(s.repo(), 0));
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
    EXPECT_EQ(repo.read("top.txt"), "untracked\n");
    EXPECT_EQ(repo.read("tools/u.txt"), "untracked beside it\n");
    EXPECT_EQ(rev(repo.path() / "tools/myrepo"), deep);
    EXPECT_EQ(status(repo), " M a.txt\n?? nested/\n?? tools/\n?? top.txt\n");
  }
}

// A conflicted apply did not succeed: the pop keeps its entry, as git keeps it, and both answer
// with git's words for the files left to resolve, which hold the conflict for the page.
TEST(Stash, AConflictingPopKeepsItsEntryAndNamesTheFiles) {
  // `said` is the full expected error text. Pop adds the line about the kept entry; apply does
  // not, as it would have kept the entry anyway.
  struct Case {
    const char* what;
    tessork::core::Result<void> (*act)(git_repository*, std::uint32_t,
                                       const std::optional<std::string>&);
    std::string said;
  } cases[] = {
      {"pop", &tessork::core::stash::stash_pop,
       "CONFLICT (content): Merge conflict in n.txt\n"
       "The stash entry is kept in case you need it again."},
      {"apply", &tessork::core::stash::stash_apply, "CONFLICT (content): Merge conflict in n.txt"}};
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit("first", "n.txt", "one\n");
    repo.commit("second", "o.txt", "o\n");
    repo.write("n.txt", "stashed\n");
    // A second file without a conflict, to see what happens to the rest of the entry when n.txt
    // fails to merge.
    repo.write("o.txt", "o stashed\n");
    repo.git({"stash", "-q"});
    const std::string entry = rev(repo, "stash@{0}");
    // Both sides now change the same line from "one", the entry to "stashed" and the commit to
    // "committed", so the merge cannot choose.
    repo.commit("conflicting", "n.txt", "committed\n");
    auto s = open(repo);
    auto r = c.act(s.repo(), 0, entry);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.said) << c.what;
    EXPECT_EQ(rev(repo, "stash@{0}"), entry) << c.what;
    // The filter U lists unmerged paths: the conflict is recorded in the index for n.txt alone,
    // besides the markers in the file.
    EXPECT_EQ(repo.git({"diff", "--name-only", "--diff-filter=U"}).out, "n.txt\n") << c.what;
    EXPECT_NE(repo.read("n.txt").find("<<<<<<<"), std::string::npos) << c.what;
    // The part that merges cleanly is still applied, so an error here does not mean an untouched
    // tree, unlike the refusal of a moved entry.
    EXPECT_EQ(repo.read("o.txt"), "o stashed\n") << c.what;
  }
}
