/*
 * Exercises the add, list, update, sync and status handling of git submodules against real
 * repositories built in temporary directories. Most tests create a small library repository, add
 * it to a superproject with the git command line, open that superproject as a session and check
 * what the core functions or the app commands answer. Two table-driven tests go further: they put
 * a prepared superproject into one state after another, render both the program's answer and
 * libgit2's own answer as text, and require the two to be equal. Local paths serve as submodule
 * URLs, so the fixture has to switch on git's file protocol before a test and off after it.
 */
#include "core/submodules.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/git2.hpp"
#include "core/json.hpp"
#include "core/session.hpp"
#include "core/types.hpp"
#include "core/working_tree.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::types::SubmoduleInfo;
using tessork::test::Answer;
using tessork::test::open;
using tessork::test::rev;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
using tessork::test::trimmed;
namespace fs = std::filesystem;
namespace json = tessork::core::json;

namespace {

/// A bare repository with one commit, as the source of submodules.
struct Source {
  // The commit is made in `work` and pushed to `bare`. Submodules clone from the bare path, while
  // `head()` asks the working repository, so the two agree only as long as nothing is committed to
  // `work` after the constructor.
  TempRepo work;
  TempRepo bare{true};
  Source() {
    work.commit("library", "lib.txt", "lib\n");
    work.git({"push", "-q", bare.str(), "main"});
  }
  std::string url() const { return bare.str(); }
  std::string head() const { return work.head(); }
};

/// git refuses local-path submodules unless the user's configuration allows the file
/// protocol. These tests allow it in their own global configuration, as a user would; the
/// program never does.
class Submodules : public testing::Test {
 protected:
  void SetUp() override { allow_file_protocol(true); }
  void TearDown() override { allow_file_protocol(false); }
  // Turning the setting off passes a final true, which lets the git call fail: `--unset-all` exits
  // with an error when the key is not set. Turning it on replaces an existing value, so a test may
  // switch back and forth and TearDown still leaves the key unset.
  static void allow_file_protocol(bool allow) {
    if (allow)
      tessork::test::git(".", {"config", "--global", "protocol.file.allow", "always"});
    else
      tessork::test::git(".", {"config", "--global", "--unset-all", "protocol.file.allow"}, true);
  }
};

}  // namespace

// Walks one submodule through its states in order: staged only, committed, holding an ignored
// file, holding an untracked file, and finally at another commit. Each step builds on the tree the
// step before it left behind.
TEST_F(Submodules, AddCommitThenStatusFollowsTheCheckedOutCommit) {
  Source src;
  TempRepo super;
  super.commit("super");
  auto s = open(super);
  auto added = tessork::core::submodules::add_submodule(s.repo(), src.url(), "vendor/lib");
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_TRUE(fs::exists(super.path() / "vendor/lib/lib.txt"));

  // Added, not committed: nothing recorded in HEAD yet.
  auto list = tessork::core::submodules::list_submodules(s.repo());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  // Without an explicit name git names a submodule after its path, so both fields hold the same
  // text here.
  EXPECT_EQ((*list)[0].name, "vendor/lib");
  EXPECT_EQ((*list)[0].path, "vendor/lib");
  EXPECT_EQ((*list)[0].url, src.url());
  // With no commit recorded in HEAD there is nothing for the checkout to differ from, so the
  // status depends on the contents of the checkout alone and comes out clean.
  EXPECT_EQ((*list)[0].head_id, std::nullopt);
  EXPECT_EQ((*list)[0].workdir_id, src.head());
  EXPECT_EQ((*list)[0].status, "clean");

  super.git({"commit", "-q", "-m", "add lib"});
  list = tessork::core::submodules::list_submodules(s.repo());
  EXPECT_EQ((*list)[0].head_id, src.head());
  EXPECT_EQ((*list)[0].status, "clean");

  const fs::path lib = super.path() / "vendor/lib";
  std::ofstream(lib / "ignored.log") << "x\n";
  // A submodule's .git is a file that points into the superproject's .git/modules, so the exclude
  // file cannot be found under lib/.git. git is asked for its place instead. Joining the answer to
  // `lib` works for both forms: a relative path is resolved from `lib`, and an absolute one
  // replaces it.
  const std::string exclude =
      trimmed(tessork::test::git(lib, {"rev-parse", "--git-path", "info/exclude"}).out);
  std::ofstream(lib / exclude, std::ios::app) << "*.log\n";
  EXPECT_EQ((*tessork::core::submodules::list_submodules(s.repo()))[0].status, "clean");
  std::ofstream(lib / "untracked.txt") << "x\n";
  EXPECT_EQ((*tessork::core::submodules::list_submodules(s.repo()))[0].status, "dirty");
  // Removed before the commit moves, so that the next answer has a single cause.
  fs::remove(lib / "untracked.txt");

  // The submodule's commit moves: it no longer matches what the superproject records.
  tessork::test::git(lib, {"commit", "-q", "--allow-empty", "-m", "moved"});
  list = tessork::core::submodules::list_submodules(s.repo());
  EXPECT_EQ((*list)[0].status, "modified");
  EXPECT_EQ((*list)[0].head_id, src.head());
  EXPECT_EQ((*list)[0].workdir_id, rev(lib));
  EXPECT_NE((*list)[0].workdir_id, (*list)[0].head_id);
}

// A plain clone brings the gitlinks and .gitmodules but no submodule checkouts. This gives entries
// with a recorded commit and no working one, which the update then has to initialise as well as
// clone.
TEST_F(Submodules, UpdateClonesWhatACloneOfTheSuperprojectLacks) {
  Source src;
  TempRepo super;
  super.commit("super");
  super.git({"submodule", "add", "-q", src.url(), "a"});
  super.git({"submodule", "add", "-q", src.url(), "b"});
  super.git({"commit", "-q", "-m", "two submodules"});

  TempDir dir;
  const fs::path copy = dir.path() / "copy";
  tessork::test::git(dir.path(), {"clone", "-q", super.str(), copy.string()});
  auto s = tessork::core::session::RepoSession::open(copy.string());
  ASSERT_TRUE(s);
  auto list = tessork::core::submodules::list_submodules(s->repo());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const auto& m : *list) {
    EXPECT_EQ(m.status, "uninitialized") << m.path;
    EXPECT_EQ(m.workdir_id, std::nullopt) << m.path;
    EXPECT_EQ(m.head_id, src.head()) << m.path;
  }

  // One path first, then all of them.
  ASSERT_TRUE(tessork::core::submodules::update_submodules(s->repo(), std::string("b")));
  // The list is ordered by path, so index 0 is "a" and index 1 is "b". Only "b" was asked for, and
  // "a" must still be without a checkout.
  list = tessork::core::submodules::list_submodules(s->repo());
  EXPECT_EQ((*list)[0].status, "uninitialized");
  EXPECT_EQ((*list)[1].status, "clean");
  EXPECT_EQ((*list)[1].workdir_id, src.head());
  auto all = tessork::core::submodules::update_submodules(s->repo(), std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  // Held in a variable: the range of a range-for keeps only the outermost temporary alive, and
  // `*` of a temporary result is a reference into it.
  auto updated = tessork::core::submodules::list_submodules(s->repo());
  ASSERT_TRUE(updated) << updated.error().display();
  for (const auto& m : *updated) EXPECT_EQ(m.status, "clean") << m.path;

  // A path that matches no submodule is an error rather than an update of nothing, and git's own
  // message about the unmatched path reaches the caller.
  auto unknown = tessork::core::submodules::update_submodules(s->repo(), std::string("nowhere"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().display().find("did not match"), std::string::npos)
      << unknown.error().display();
}

TEST_F(Submodules, SyncCopiesTheRecordedUrl) {
  Source src;
  Source moved;
  TempRepo super;
  super.commit("super");
  super.git({"submodule", "add", "-q", src.url(), "lib"});
  // Edits only .gitmodules. The superproject's configuration and the origin remote of the checkout
  // still hold the first URL, and these are the two places checked after the sync.
  super.git({"config", "-f", ".gitmodules", "submodule.lib.url", moved.url()});
  auto s = open(super);
  auto synced = tessork::core::submodules::sync_submodules(s.repo());
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_NE(synced->find("Synchronizing submodule url for 'lib'"), std::string::npos) << *synced;
  EXPECT_EQ(trimmed(super.git({"config", "submodule.lib.url"}).out), moved.url());
  EXPECT_EQ(trimmed(tessork::test::git(super.path() / "lib", {"remote", "get-url", "origin"}).out),
            moved.url());
  EXPECT_EQ((*tessork::core::submodules::list_submodules(s.repo()))[0].url, moved.url());
}

// Uppercase letters come before lowercase ones in byte order ('L' is 0x4C, 'l' is 0x6C), so
// "Lib/c" is expected first although it was added third. An order that ignored case would put it
// last.
TEST_F(Submodules, SortedByPathBytes) {
  Source src;
  TempRepo super;
  super.commit("super");
  // The last add, "lib", is allowed to fail: the index already holds entries below lib/, and a
  // gitlink cannot share its path with a directory. Three submodules remain.
  for (const char* p : {"lib/b", "lib/a", "Lib/c", "lib"})
    super.git({"submodule", "add", "-q", src.url(), p}, p == std::string("lib"));
  auto list = tessork::core::submodules::list_submodules(open(super).repo());
  ASSERT_TRUE(list);
  std::vector<std::string> paths;
  for (const auto& m : *list) paths.push_back(m.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Lib/c", "lib/a", "lib/b"}));
}

TEST_F(Submodules, AddChecksItsTextsAndKeepsThemArguments) {
  Source src;
  TempRepo super;
  super.commit("super");
  auto s = open(super);
  // A file that exists only if one of the URLs below gets its `touch` command run. It is looked
  // for once, after the refused calls.
  const fs::path marker = super.path() / "ran";
  struct Case {
    std::string url, path, error;
  } cases[] = {
      {"  ", "lib", "submodule needs a URL and a path"},
      {src.url(), " ", "submodule needs a URL and a path"},
      {src.url(), "../outside", "invalid repository path: ../outside"},
      {src.url(), "/tmp/elsewhere", "invalid repository path: /tmp/elsewhere"},
  };
  // A text of blanks counts as missing, and a path must stay inside the repository: both a leading
  // ".." and an absolute path are refused with the path repeated in the message.
  for (const auto& c : cases) {
    auto r = tessork::core::submodules::add_submodule(s.repo(), c.url, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // As options these would run a program or pick another repository; after "--" git takes
  // them as a URL and refuses it.
  for (const std::string& url :
       {"--upload-pack=touch " + marker.string(), "--reference=" + src.url()}) {
    auto r = tessork::core::submodules::add_submodule(s.repo(), url, "lib");
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().display().find("must be absolute"), std::string::npos)
        << r.error().display();
  }
  // The ext transport would run a command: refused before git runs.
  auto ext = tessork::core::submodules::add_submodule(
      s.repo(), "ext::sh -c touch% " + marker.string(), "lib");
  // In an ext:: URL "% " stands for a literal space inside an argument, so the command would be
  // `sh` with the single script "touch <marker>".
  ASSERT_FALSE(ext);
  EXPECT_NE(ext.error().display().find("the fd:: and ext:: transports are not allowed"),
            std::string::npos)
      << ext.error().display();
  EXPECT_FALSE(fs::exists(marker));
  // The refused calls must also leave nothing behind: no entry may have reached .gitmodules or the
  // index.
  EXPECT_TRUE(tessork::core::submodules::list_submodules(s.repo())->empty());

  TempRepo bare(true);
  auto b = open(bare);
  // The texts are checked before the working tree: a blank URL in a bare repository is answered
  // with the text error, not with NoWorkdir.
  EXPECT_EQ(tessork::core::submodules::add_submodule(b.repo(), " ", "x").error().display(),
            "submodule needs a URL and a path");
  // The three functions return the same result type, which is what lets their answers stand in one
  // braced list.
  for (auto r : {tessork::core::submodules::add_submodule(b.repo(), src.url(), "x"),
                 tessork::core::submodules::update_submodules(b.repo(), std::nullopt),
                 tessork::core::submodules::sync_submodules(b.repo())})
    EXPECT_EQ(r.error().kind, ErrorKind::NoWorkdir);
  // libgit2 lists no submodules without a working tree, and says so.
  EXPECT_EQ(tessork::core::submodules::list_submodules(b.repo()).error().display(),
            "cannot get submodules without a working tree; class=Submodule (17)");
}

// The setting is switched off to see git's refusal come through as an error, then on again for the
// same path. The second add succeeds only if the refused one left nothing at "lib" that stands in
// its way. TearDown expects to find the setting on or absent, and copes with both.
TEST_F(Submodules, LocalSourceNeedsTheUsersFileProtocolAllowance) {
  Source src;
  TempRepo super;
  super.commit("super");
  allow_file_protocol(false);
  auto s = open(super);
  auto r = tessork::core::submodules::add_submodule(s.repo(), src.url(), "lib");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("transport 'file' not allowed"), std::string::npos)
      << r.error().display();
  allow_file_protocol(true);
  EXPECT_TRUE(tessork::core::submodules::add_submodule(s.repo(), src.url(), "lib"));
}

TEST_F(Submodules, CommandsPickThePathAndIgnoreTheFlags) {
  Source src;
  TempRepo super;
  super.commit("super");
  TestApp app;
  // The part of the arguments that the calls share, a "path" member without braces. Each call
  // wraps it in an object and appends its own members.
  const std::string p = "\"path\":" + json::to_json(super.str());
  auto added = app.call(
      "add_submodule", "{" + p + ",\"url\":" + json::to_json(src.url()) + R"(,"submodule":"lib"})");
  ASSERT_TRUE(added.ok) << added.text;
  auto listed = app.call("list_submodules", "{" + p + "}");
  // The whole JSON text is compared, which fixes the member names, their order and the form of an
  // absent id: headId is null while the submodule is added but not committed.
  EXPECT_EQ(listed, (Answer{true, R"([{"name":"lib","path":"lib","url":)" +
                                      json::to_json(src.url()) + R"(,"headId":null,"workdirId":")" +
                                      src.head() + R"(","status":"clean"}])"}));
  // "submodulePath" wins over "submodule"; the flags are checked and have no effect.
  EXPECT_EQ(
      app.call(
          "update_submodules",
          "{" + p +
              R"(,"recursive":false,"init":false,"submodule":"nowhere","submodulePath":"lib"})"),
      (Answer{true, "\"\""}));
  // A flag without effect is still checked for its type, so a string in place of a boolean is
  // refused and the message names the argument.
  EXPECT_EQ(app.call("update_submodules", "{" + p + R"(,"recursive":"yes"})"),
            (Answer{false,
                    "invalid args `recursive` for command `update_submodules`: invalid type: "
                    "string \"yes\", expected a boolean"}));
  EXPECT_TRUE(app.call("sync_submodules", "{" + p + "}").ok);
  // With neither spelling of the submodule argument given, the error names "submodule".
  EXPECT_EQ(app.call("add_submodule", "{" + p + R"(,"url":"x"})"),
            (Answer{false,
                    "invalid args `submodule` for command `add_submodule`: command add_submodule "
                    "missing required key submodule"}));
}

namespace {

namespace types = tessork::core::types;
namespace working_tree = tessork::core::working_tree;

/// libgit2's own status with its look into submodules, as the status read before gitlinks got
/// entries of their own: the answer the new reading is held to.
std::string libgit2_status(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  // Untracked directories are opened up into their files. Renames are looked for only between HEAD
  // and the index, so a file moved without staging shows as one deleted and one added.
  // EXCLUDE_SUBMODULES is not set, which is what makes libgit2 look into them.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc < 0)
    return "error: " + tessork::core::last_git_error(rc).display();
  tessork::core::git2::Status list(raw);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < git_status_list_entrycount(raw); ++i) {
    const git_status_entry* e = git_status_byindex(raw, i);
    const unsigned f = e->status;
    // Turns one side's flag bits into a single word, and the first match wins. An entry with both
    // the renamed and the modified bit is therefore "modified", not "renamed". The two calls below
    // pass the index bits and the working tree bits in the same order.
    auto kind = [](unsigned f, unsigned n, unsigned m, unsigned d, unsigned r,
                   unsigned t) -> std::string {
      using types::FileStatus;
      if (f & n) return types::to_string(FileStatus::Added);
      if (f & m) return types::to_string(FileStatus::Modified);
      if (f & d) return types::to_string(FileStatus::Deleted);
      if (f & r) return types::to_string(FileStatus::Renamed);
      if (f & t) return types::to_string(FileStatus::TypeChange);
      return "-";
    };
    const std::string staged =
        kind(f, GIT_STATUS_INDEX_NEW, GIT_STATUS_INDEX_MODIFIED, GIT_STATUS_INDEX_DELETED,
             GIT_STATUS_INDEX_RENAMED, GIT_STATUS_INDEX_TYPECHANGE);
    const std::string unstaged =
        kind(f, GIT_STATUS_WT_NEW, GIT_STATUS_WT_MODIFIED, GIT_STATUS_WT_DELETED,
             GIT_STATUS_WT_RENAMED, GIT_STATUS_WT_TYPECHANGE);
    const bool conflicted = (f & GIT_STATUS_CONFLICTED) != 0;
    // Entries whose bits belong to neither side and that are not conflicted are left out, so both
    // descriptions list only changes.
    if (staged == "-" && unstaged == "-" && !conflicted) continue;
    // An entry can lack either delta: a purely unstaged change has no head_to_index. The staged
    // delta is preferred when both exist.
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    // Either side of a delta may be the gitlink. For a submodule deleted in the index only the old
    // side still has the commit mode, so looking at the new side alone would lose the mark.
    auto link = [](const git_diff_delta* x) {
      return x &&
             (x->new_file.mode == GIT_FILEMODE_COMMIT || x->old_file.mode == GIT_FILEMODE_COMMIT);
    };
    lines.push_back(std::string(path) + " staged=" + staged + " unstaged=" + unstaged +
                    (conflicted ? " conflicted" : "") +
                    (link(e->head_to_index) || link(e->index_to_workdir) ? " submodule" : ""));
  }
  // Compares the text before the first blank, which is the path as long as the paths hold no
  // blanks, as in these tests. "sub" sorts before "sub/" because a prefix comes first, and entries
  // with equal paths keep libgit2's order.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
  });
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Writes entries in the same line format as `libgit2_status`, errors included, so that plain
// string equality compares the two. The entries are not sorted here, which means the comparison
// also checks the order the program returns.
std::string described(const tessork::core::Result<std::vector<types::StatusEntry>>& r) {
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (const auto& e : *r) {
    out += e.path + " staged=" + (e.staged ? types::to_string(*e.staged) : std::string("-")) +
           " unstaged=" + (e.unstaged ? types::to_string(*e.unstaged) : std::string("-")) +
           (e.is_conflicted ? " conflicted" : "") + (e.is_submodule ? " submodule" : "") + "\n";
  }
  return out;
}

/// A superproject with the submodule "sub" committed and checked out, and a second one
/// "deep/other" whose checkout holds a submodule of its own ("inner").
struct Superproject {
  // Only a reference, so the Source must outlive this object and its copies.
  const Source& src;
  TempRepo super;
  // These paths are built from `super`, so they have to be declared after it. The copy constructor
  // names only `src`, and so a copy gets a temporary directory of its own and paths inside that,
  // not the paths of the original.
  fs::path sub = super.path() / "sub";
  fs::path other = super.path() / "deep/other";
  /// A copy of `made`, for the next case: git links every checkout to its repository by relative
  /// paths, so the copy stands on its own, and it costs none of the hundred-odd processes that
  /// adding and cloning the submodules takes (the cases ran for minutes on a loaded machine).
  Superproject(const Superproject& made) : src(made.src) {
    // The new repository's own .git has to go first: the recursive copy is not told to overwrite
    // and would fail on the first file that already exists.
    fs::remove_all(super.path() / ".git");
    fs::copy(made.super.path(), super.path(), fs::copy_options::recursive);
  }
  explicit Superproject(const Source& source) : src(source) {
    super.commit("super", "top.txt", "top\n");
    super.git({"submodule", "add", "-q", src.url(), "sub"});
    // `nested` and `nested_bare` last only until the constructor ends, so what is needed from them
    // must be cloned before that. The cases that add a further submodule later take it from `src`.
    TempRepo nested;
    nested.commit("nested", "n.txt", "n\n");
    nested.git({"submodule", "add", "-q", src.url(), "inner"});
    nested.git({"commit", "-q", "-m", "inner"});
    TempRepo nested_bare{true};
    nested.git({"push", "-q", nested_bare.str(), "main"});
    super.git({"submodule", "add", "-q", nested_bare.str(), "deep/other"});
    // Adding "deep/other" clones it without its own submodule. The recursive update is what checks
    // out "inner", which the nested cases need.
    super.git({"submodule", "update", "-q", "--init", "--recursive"});
    super.git({"commit", "-q", "-m", "submodules"});
  }
  void in_sub(std::vector<std::string> args) const { tessork::test::git(sub, std::move(args)); }
};

}  // namespace

// The status's own reading of gitlinks gives what libgit2's look into submodules gave, state
// by state, through the whole walk and through the walk in parts.
TEST_F(Submodules, StatusOfGitlinksIsLibgit2s) {
  // A null `expect` means that no fixed text is held against libgit2's answer. The case then
  // requires only that the program gives the same answer, which may also be the same error.
  struct Case {
    const char* name;
    std::function<void(Superproject&)> make;
    const char* expect;  // the submodule lines of the answer
  };
  const auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
  };
  const Case cases[] = {
      {"clean", [](Superproject&) {}, ""},
      {"new commits",
       [](Superproject& p) {
         // An empty commit moves the submodule's HEAD without touching a file, so the commit id is
         // the only difference.
         p.in_sub({"commit", "-q", "--allow-empty", "-m", "moved"});
       },
       "sub staged=- unstaged=modified submodule\n"},
      {"modified content", [&](Superproject& p) { write(p.sub / "lib.txt", "changed\n"); },
       "sub staged=- unstaged=modified submodule\n"},
      {"staged content",
       [&](Superproject& p) {
         // Once staged, the file matches the submodule's index and differs only from its HEAD.
         // That still has to count as modified content.
         write(p.sub / "lib.txt", "changed\n");
         p.in_sub({"add", "lib.txt"});
       },
       "sub staged=- unstaged=modified submodule\n"},
      {"untracked content", [&](Superproject& p) { write(p.sub / "new.txt", "x\n"); },
       "sub staged=- unstaged=modified submodule\n"},
      {"ignored content",
       [&](Superproject& p) {
         write(p.sub / "x.log", "x\n");
         const std::string exclude =
             trimmed(tessork::test::git(p.sub, {"rev-parse", "--git-path", "info/exclude"}).out);
         std::ofstream(p.sub / exclude, std::ios::app) << "*.log\n";
       },
       ""},
      {"ignore=all, modified",
       [&](Superproject& p) {
         // Setting the value with `config -f` edits .gitmodules itself, which is why that file
         // appears as modified in the expected text of this and the following cases. "all" hides
         // both kinds of change made here: new content and a new commit.
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "all"});
         write(p.sub / "lib.txt", "changed\n");
         p.in_sub({"commit", "-q", "-am", "moved"});
       },
       ".gitmodules staged=- unstaged=modified\n"},
      {"ignore=dirty, modified content",
       [&](Superproject& p) {
         // "dirty" hides changes inside the checkout but not a moved commit. This case and the
         // next show the two halves.
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "dirty"});
         write(p.sub / "lib.txt", "changed\n");
       },
       ".gitmodules staged=- unstaged=modified\n"},
      {"ignore=dirty, new commits",
       [&](Superproject& p) {
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "dirty"});
         p.in_sub({"commit", "-q", "--allow-empty", "-m", "moved"});
       },
       ".gitmodules staged=- unstaged=modified\nsub staged=- unstaged=modified submodule\n"},
      {"ignore=untracked, untracked content",
       [&](Superproject& p) {
         // "untracked" hides new files only. The next case changes a tracked file under the same
         // setting, and the submodule shows again.
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "untracked"});
         write(p.sub / "new.txt", "x\n");
       },
       ".gitmodules staged=- unstaged=modified\n"},
      {"ignore=untracked, modified content",
       [&](Superproject& p) {
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "untracked"});
         write(p.sub / "lib.txt", "changed\n");
       },
       ".gitmodules staged=- unstaged=modified\nsub staged=- unstaged=modified submodule\n"},
      {"ignore=all only in the configuration",
       [&](Superproject& p) {
         // The value is set in the repository's configuration and not in .gitmodules, and the
         // expected answer still reports the submodule: there the setting has no effect on
         // libgit2's status.
         p.super.git({"config", "submodule.sub.ignore", "all"});
         write(p.sub / "lib.txt", "changed\n");
       },
       "sub staged=- unstaged=modified submodule\n"},
      {"diff.ignoreSubmodules=all",
       [&](Superproject& p) {
         p.super.git({"config", "diff.ignoreSubmodules", "all"});
         write(p.sub / "lib.txt", "changed\n");
       },
       ""},
      {"diff.ignoreSubmodules=dirty",
       [&](Superproject& p) {
         p.super.git({"config", "diff.ignoreSubmodules", "dirty"});
         // "sub" gets only changed content, which the setting hides. "deep/other" has its change
         // committed, so its commit has moved and it remains the one line expected.
         write(p.sub / "lib.txt", "changed\n");
         write(p.other / "n.txt", "changed\n");
         tessork::test::git(p.other, {"commit", "-q", "-am", "moved"});
       },
       "deep/other staged=- unstaged=modified submodule\n"},
      {"diff.ignoreSubmodules=none over ignore=dirty",
       [&](Superproject& p) {
         // The two settings disagree, and diff.ignoreSubmodules wins: with "none" the changed
         // content shows although .gitmodules says "dirty".
         p.super.git({"config", "diff.ignoreSubmodules", "none"});
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "dirty"});
         write(p.sub / "lib.txt", "changed\n");
       },
       ".gitmodules staged=- unstaged=modified\nsub staged=- unstaged=modified submodule\n"},
      {"uninitialised",
       [&](Superproject& p) {
         // Deinit empties the directory but leaves it in place, and an empty directory at a
         // gitlink is no change. The next case removes the directory too, and then the gitlink
         // counts as deleted.
         p.super.git({"submodule", "deinit", "-q", "-f", "sub"});
       },
       ""},
      {"missing from the working tree",
       [&](Superproject& p) {
         p.super.git({"submodule", "deinit", "-q", "-f", "sub"});
         fs::remove_all(p.sub);
       },
       "sub staged=- unstaged=deleted submodule\n"},
      {"checkout without a commit",
       [&](Superproject& p) {
         // The link to the real repository is replaced by a fresh one without commits. The
         // directory is a repository, but it has no HEAD commit that could equal the recorded one,
         // so it is reported as modified.
         fs::remove(p.sub / ".git");
         fs::remove_all(p.sub / "lib.txt");
         tessork::test::git(p.sub, {"init", "-q"});
       },
       "sub staged=- unstaged=modified submodule\n"},
      {"staged gitlink change",
       [&](Superproject& p) {
         // `git add sub` records the submodule's present HEAD in the index. HEAD and index then
         // differ while index and checkout agree, so only the staged side is set. The next case
         // commits once more after staging and sets both sides.
         p.in_sub({"commit", "-q", "--allow-empty", "-m", "moved"});
         p.super.git({"add", "sub"});
       },
       "sub staged=modified unstaged=- submodule\n"},
      {"staged change, then moved again",
       [&](Superproject& p) {
         p.in_sub({"commit", "-q", "--allow-empty", "-m", "moved"});
         p.super.git({"add", "sub"});
         p.in_sub({"commit", "-q", "--allow-empty", "-m", "again"});
       },
       "sub staged=modified unstaged=modified submodule\n"},
      {"deleted in the index",
       [&](Superproject& p) {
         // The checkout stays on disk without a gitlink. It appears a second time as an untracked
         // repository, with a trailing slash and without the submodule mark.
         p.super.git({"rm", "-q", "--cached", "sub"});
       },
       "sub staged=deleted unstaged=- submodule\nsub/ staged=- unstaged=added\n"},
      {"removed",
       [&](Superproject& p) {
         // `git rm` also takes the submodule's section out of .gitmodules and stages that file,
         // hence the second expected line.
         p.super.git({"rm", "-q", "sub"});
       },
       ".gitmodules staged=modified unstaged=-\nsub staged=deleted unstaged=- submodule\n"},
      {"added, not committed",
       [&](Superproject& p) {
         p.super.git({"submodule", "add", "-q", p.src.url(), "fresh"});
       },
       ".gitmodules staged=modified unstaged=-\nfresh staged=added unstaged=- submodule\n"},
      {"nested submodule moved",
       [&](Superproject& p) {
         // The change lies two levels down: "inner" no longer matches what "deep/other" records,
         // which makes "deep/other" itself modified in the superproject.
         tessork::test::git(p.other / "inner", {"commit", "-q", "--allow-empty", "-m", "moved"});
       },
       "deep/other staged=- unstaged=modified submodule\n"},
      {"nested submodule with untracked content",
       [&](Superproject& p) { write(p.other / "inner/new.txt", "x\n"); },
       "deep/other staged=- unstaged=modified submodule\n"},
      {"name other than the path, ignore=all under the name",
       [&](Superproject& p) {
         // Name and path differ here: the section is "lib", the checkout is "named". The expected
         // text still reports "named" as modified, although its section says ignore=all.
         p.super.git({"submodule", "add", "-q", "--name", "lib", p.src.url(), "named"});
         p.super.git({"commit", "-q", "-m", "named"});
         p.super.git({"config", "-f", ".gitmodules", "submodule.lib.ignore", "all"});
         write(p.super.path() / "named/lib.txt", "changed\n");
       },
       ".gitmodules staged=- unstaged=modified\nnamed staged=- unstaged=modified submodule\n"},
      {"no .gitmodules",
       [&](Superproject& p) {
         // The gitlink is in the index and not in .gitmodules, so the submodule is still looked
         // into when that file is gone.
         fs::remove(p.super.path() / ".gitmodules");
         write(p.sub / "lib.txt", "changed\n");
       },
       ".gitmodules staged=- unstaged=deleted\nsub staged=- unstaged=modified submodule\n"},
      {"a gitlink without a section",
       [&](Superproject& p) {
         // 160000 is the mode of a gitlink. The index gets an entry for "lonely" with neither a
         // section in .gitmodules nor a directory on disk.
         p.super.git(
             {"update-index", "--add", "--cacheinfo", "160000," + p.src.head() + ",lonely"});
       },
       nullptr},
      {"replaced by a file",
       [&](Superproject& p) {
         p.super.git({"submodule", "deinit", "-q", "-f", "sub"});
         fs::remove_all(p.sub);
         write(p.sub, "file\n");
       },
       nullptr},
      {"a file staged in its place",
       [&](Superproject& p) {
         p.super.git({"rm", "-q", "--cached", "sub"});
         fs::remove_all(p.sub);
         write(p.sub, "file\n");
         p.super.git({"add", "sub"});
       },
       nullptr},
      {"invalid ignore value",
       [&](Superproject& p) {
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "sometimes"});
       },
       nullptr},
  };
  // `made` keeps a reference to `src`, so `src` has to be declared first. The costly setup runs
  // once, and each case changes a copy, so no state carries over to the next.
  const Source src;
  const Superproject made(src);
  for (const auto& c : cases) {
    Superproject p(made);
    c.make(p);
    // Opened after the case has made its changes, so that the session starts from the final files
    // and configuration.
    auto s = open(p.super);
    const std::string theirs = libgit2_status(s.repo());
    if (c.expect != nullptr) {
      // The table says what libgit2 answers, so that a case that stopped showing its state
      // would be seen.
      std::string links;
      // Narrows libgit2's answer to the lines the table speaks of. The prefix "sub" also lets
      // "sub/" through, which the case with the index deletion expects.
      std::istringstream lines(theirs);
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with("sub") || line.starts_with("fresh") || line.starts_with("named") ||
            line.starts_with("deep") || line.starts_with(".gitmodules"))
          links += line + "\n";
      EXPECT_EQ(links, c.expect) << c.name;
    }
    EXPECT_EQ(described(working_tree::status_single(s.repo())), theirs) << c.name;
    // Splitting from one entry on forces even this small tree to be walked in parts. The check of
    // `last_parts` proves that it happened; without it the second comparison could be a repeat of
    // the first.
    working_tree::StatusWorkers parts;
    parts.split_from = 1;
    EXPECT_EQ(described(working_tree::status(s.repo(), &parts)), theirs) << c.name;
    EXPECT_GT(parts.last_parts, 1u) << c.name;
  }
}

namespace {

/// libgit2's own listing, read as the list was read before it was read here.
std::string libgit2_list(git_repository* repo) {
  struct Row {
    std::string path, line;
  };
  std::vector<Row> rows;
  // It captures nothing, so it converts to the plain function pointer libgit2 calls; the rows
  // travel through `payload`. The text is copied into the row because the submodule is lent only
  // for the duration of the call.
  const auto visit = [](git_submodule* sm, const char* name, void* payload) -> int {
    auto hex = [](const git_oid* id) {
      return id ? tessork::core::git2::oid_hex(*id) : std::string("-");
    };
    const git_oid* head = git_submodule_head_id(sm);
    const git_oid* wd = git_submodule_wd_id(sm);
    std::string word;
    git_repository* raw = nullptr;
    // Without a commit in the checkout, the word depends on whether a repository can be opened
    // there: "uninitialized" if not, "missing" if one opens but has no commit.
    if (wd == nullptr) {
      word = git_submodule_open(&raw, sm) < 0 ? "uninitialized" : "missing";
    } else if (head != nullptr && !git_oid_equal(head, wd)) {
      // A moved commit is decided first and its contents are not looked at, so a submodule that is
      // both moved and changed is "modified", never "dirty".
      word = "modified";
    } else if (git_submodule_open(&raw, sm) < 0) {
      word = "clean";
    } else {
      git_status_options opts = GIT_STATUS_OPTIONS_INIT;
      // Submodules inside this one are left out, so a change in "inner" does not make "deep/other"
      // dirty in the list, unlike in the status. Untracked directories are not opened up, since
      // one entry is enough for the answer.
      opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
      git_status_list* list = nullptr;
      // A status that cannot be read counts as clean. `list` is then still null, which the free
      // call accepts, as the repository's free does for the branches that opened nothing.
      const bool dirty =
          git_status_list_new(&list, raw, &opts) == 0 && git_status_list_entrycount(list) > 0;
      git_status_list_free(list);
      word = dirty ? "dirty" : "clean";
    }
    git_repository_free(raw);
    // A failed open leaves its message in libgit2's error state. It is cleared so that a later
    // error is not described with it.
    git_error_clear();
    const char* url = git_submodule_url(sm);
    static_cast<std::vector<Row>*>(payload)->push_back(
        {git_submodule_path(sm), std::string(git_submodule_path(sm)) + " name=" + name +
                                     " url=" + (url ? url : "-") + " head=" + hex(head) +
                                     " wd=" + hex(wd) + " " + word});
    return 0;
  };
  if (int rc = git_submodule_foreach(repo, visit, &rows); rc < 0)
    return "error: " + tessork::core::last_git_error(rc).display();
  // Sorts by the bytes of the path, and rows with the same path keep the order in which libgit2
  // visited them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.path < b.path; });
  std::string out;
  for (const auto& r : rows) out += r.line + "\n";
  return out;
}

// Writes the program's list in the line format of `libgit2_list`, with "-" for an absent value.
// The order is kept as returned, so a different order fails the comparison.
std::string listed(const tessork::core::Result<std::vector<SubmoduleInfo>>& r) {
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (const auto& i : *r)
    out += i.path + " name=" + i.name + " url=" + i.url.value_or("-") +
           " head=" + i.head_id.value_or("-") + " wd=" + i.workdir_id.value_or("-") + " " +
           i.status + "\n";
  return out;
}

}  // namespace

// The list read here gives what libgit2's listing gave, case by case.
TEST_F(Submodules, ListIsLibgit2s) {
  const auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
  };
  // No expected text here: libgit2's listing is the only measure, and an error on one side must be
  // met by the same error text on the other.
  struct Case {
    const char* name;
    std::function<void(Superproject&)> make;
  };
  const Case cases[] = {
      {"clean", [](Superproject&) {}},
      {"dirty", [&](Superproject& p) { write(p.sub / "new.txt", "x\n"); }},
      {"new commits",
       [](Superproject& p) {
         p.in_sub({"commit", "-q", "--allow-empty", "-m", "moved"});
       }},
      {"uninitialised",
       [](Superproject& p) {
         p.super.git({"submodule", "deinit", "-q", "-f", "sub"});
       }},
      {"missing",
       [](Superproject& p) {
         p.super.git({"submodule", "deinit", "-q", "-f", "sub"});
         fs::remove_all(p.sub);
       }},
      {"checkout without a commit",
       [](Superproject& p) {
         fs::remove(p.sub / ".git");
         tessork::test::git(p.sub, {"init", "-q"});
       }},
      {"added, not committed",
       [](Superproject& p) {
         p.super.git({"submodule", "add", "-q", p.src.url(), "fresh"});
       }},
      {"name other than the path",
       [](Superproject& p) {
         p.super.git({"submodule", "add", "-q", "--name", "lib", p.src.url(), "named"});
         p.super.git({"commit", "-q", "-m", "named"});
       }},
      {"gitlink without a section",
       [](Superproject& p) {
         p.super.git(
             {"update-index", "--add", "--cacheinfo", "160000," + p.src.head() + ",lonely"});
       }},
      {"no .gitmodules", [](Superproject& p) { fs::remove(p.super.path() / ".gitmodules"); }},
      {"a section without a path",
       [](Superproject& p) {
         // Adds a section with a URL and no path, and no gitlink belongs to it.
         p.super.git({"config", "-f", ".gitmodules", "submodule.elsewhere.url", "https://h/x.git"});
       }},
      {"an option-like URL and path",
       [](Superproject& p) {
         // Values that begin with a dash have to be read from the file as they are. Nothing exists
         // at this path in the index or on disk.
         p.super.git({"config", "-f", ".gitmodules", "submodule.odd.url", "-u"});
         p.super.git({"config", "-f", ".gitmodules", "submodule.odd.path", "-p"});
       }},
      {"an invalid name",
       [](Superproject& p) {
         // The key splits at its first and last dot, so the submodule's name is "../x".
         p.super.git({"config", "-f", ".gitmodules", "submodule.../x.url", "https://h/x.git"});
       }},
      {"an invalid update value",
       [](Superproject& p) {
         p.super.git({"config", "-f", ".gitmodules", "submodule.sub.update", "sometimes"});
       }},
      {"a duplicated path",
       [](Superproject& p) {
         // Two sections, "sub" and "twin", now claim the same path while the index holds one
         // gitlink there.
         p.super.git({"config", "-f", ".gitmodules", "submodule.twin.path", "sub"});
       }},
      {"deleted in the index",
       [](Superproject& p) {
         p.super.git({"rm", "-q", "--cached", "sub"});
       }},
      {"removed",
       [](Superproject& p) {
         p.super.git({"rm", "-q", "sub"});
       }},
  };
  const Source src;
  const Superproject made(src);
  for (const auto& c : cases) {
    Superproject p(made);
    c.make(p);
    auto s = open(p.super);
    EXPECT_EQ(listed(tessork::core::submodules::list_submodules(s.repo())), libgit2_list(s.repo()))
        << c.name;
  }
}

// A status of a tree with submodules, and the list of them, keep no memory: libgit2's own look
// into submodules lost about 40 KiB per submodule on each status and each listing, and every
// refresh runs both. Counted on this thread's heap, with room for the allocator's own
// bookkeeping.
TEST_F(Submodules, StatusAndListKeepNoMemory) {
  Source src;
  TempRepo super;
  super.commit("super");
  for (int i = 0; i < 6; ++i)
    super.git({"submodule", "add", "-q", src.url(), "m" + std::to_string(i)});
  super.git({"commit", "-q", "-m", "submodules"});
  // One checkout moved and one with changes of its own, so that each is looked into.
  tessork::test::git(super.path() / "m0", {"commit", "-q", "--allow-empty", "-m", "moved"});
  std::ofstream(super.path() / "m1/lib.txt") << "changed\n";
  auto s = open(super);
  // The assertions need a function that returns void, which this lambda is. A failed one leaves
  // only the current round. Two status entries are expected, m0 with its new commit and m1 with
  // its changed file, out of six submodules in the list.
  auto round = [&] {
    const auto status = working_tree::status_single(s.repo());
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), 2u);
    const auto list = tessork::core::submodules::list_submodules(s.repo());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 6u);
  };
  // Warms up first: caches that fill on the first rounds and then stay would otherwise be counted
  // as growth.
  for (int i = 0; i < 5; ++i) round();
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 50; ++i) round();
  const std::size_t after = mallinfo2().uordblks;
  // The sizes are unsigned, so a heap that shrank is taken as zero growth instead of wrapping to a
  // huge number. The limit is 2 MiB. A loss of 40 KiB for each of 6 submodules in both readings
  // over 50 rounds would come to 24000 KiB, more than ten times that.
  EXPECT_LT(after > before ? after - before : 0, std::size_t(2) << 20);
}
