// The repository commands driven the way the page drives them: by name, with JSON arguments,
// through the dispatcher, on real repositories.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/handlers.hpp"
#include "core/json.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace json = tessork::core::json;

namespace {

// Encodes a string as a JSON literal, quotes included, so the result goes into a payload or an
// expected answer without further quoting: abc becomes "abc". Paths must go through here so that
// characters such as backslashes are escaped.
std::string q(const std::string& s) {
  return json::to_json(s);
}

/// {"path":REPO, ...rest}
std::string with_path(const TempRepo& repo, const std::string& rest = "") {
  // The extra members are spliced in as raw JSON text, so the caller passes them already encoded
  // and without a leading comma. The comma is added just when there is something to follow it,
  // because {"path":"r",} would not be valid JSON.
  return "{\"path\":" + q(repo.str()) + (rest.empty() ? "" : "," + rest) + "}";
}

// The expected answer is compared as exact text, so key order and spacing count as part of the
// contract. Commands with nothing to return are expected to answer the JSON literal null.
Answer ok(const std::string& json) {
  return {true, json};
}
// Error text is plain and not JSON encoded, so paths inside it appear without quotes or escapes.
Answer err(const std::string& text) {
  return {false, text};
}

}  // namespace

// Each case sends one payload with a missing or mistyped argument and compares the whole error
// text. The page's spelling of the key, such as contextLines, is the one the message must name.
TEST(Commands, MalformedArgumentsAreRefusedBeforeAnyWork) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  // The path member without its braces, so that each case can add its own members after it and
  // still form one object.
  const std::string p = "\"path\":" + q(repo.str());
  // Where two arguments are bad, the error names the first in the command's own order: start "x"
  // with count true reports start. The numeric cases sit on the edges of u32: -1 is below the
  // range, 4294967296 is one past the maximum of 4294967295, and 1.0 is refused because it is
  // written as a floating point number even though its value is whole.
  struct Case {
    std::string command, payload, error;
  } cases[] = {
      {"stashes", "{}",
       "invalid args `path` for command `stashes`: command stashes missing required key path"},
      {"graph_page", "{" + p + ",\"start\":0}",
       "invalid args `count` for command `graph_page`: command graph_page missing required key "
       "count"},
      {"graph_page", "{" + p + ",\"start\":-1,\"count\":5}",
       "invalid args `start` for command `graph_page`: invalid value: integer `-1`, expected u32"},
      {"graph_page", "{" + p + ",\"start\":1.0,\"count\":5}",
       "invalid args `start` for command `graph_page`: invalid type: floating point `1.0`, "
       "expected u32"},
      {"graph_page", "{" + p + ",\"start\":4294967296,\"count\":5}",
       "invalid args `start` for command `graph_page`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"graph_page", "{" + p + ",\"start\":\"x\",\"count\":true}",
       "invalid args `start` for command `graph_page`: invalid type: string \"x\", expected u32"},
      {"recent_commits", "{" + p + ",\"limit\":null}",
       "invalid args `limit` for command `recent_commits`: invalid type: null, expected u64"},
      {"set_graph_scope", "{" + p + ",\"scope\":\"Local\"}",
       "invalid args `scope` for command `set_graph_scope`: unknown variant `Local`, expected one "
       "of "
       "`all`, `current`, `local`"},
      {"create_commit", "{" + p + ",\"message\":\"m\",\"amend\":\"no\"}",
       "invalid args `amend` for command `create_commit`: invalid type: string \"no\", expected a "
       "boolean"},
      {"stage_hunk", "{" + p + ",\"file\":\"f\",\"hunk\":0,\"lines\":[1,-2]}",
       "invalid args `lines` for command `stage_hunk`: invalid value: integer `-2`, expected u32"},
      {"stage_hunk", "{" + p + ",\"file\":\"f\",\"hunk\":0,\"lines\":{}}",
       "invalid args `lines` for command `stage_hunk`: invalid type: map, expected a sequence"},
      {"stash_save", "{" + p + ",\"paths\":[\"a\",3]}",
       "invalid args `paths` for command `stash_save`: invalid type: integer `3`, expected a "
       "string"},
      {"file_diff", "{" + p + ",\"id\":\"ab\",\"file\":5}",
       "invalid args `file` for command `file_diff`: invalid type: integer `5`, expected a string"},
      // The context lines of every diff read and hunk action: a 32-bit count.
      {"file_diff", "{" + p + ",\"id\":\"ab\",\"file\":\"f\",\"contextLines\":\"3\"}",
       "invalid args `contextLines` for command `file_diff`: invalid type: string \"3\", expected "
       "u32"},
      {"compare_commits_file_diff",
       "{" + p + ",\"from\":\"a\",\"to\":\"b\",\"file\":\"f\",\"contextLines\":-1}",
       "invalid args `contextLines` for command `compare_commits_file_diff`: invalid value: "
       "integer `-1`, expected u32"},
      {"workdir_file_diff",
       "{" + p + ",\"file\":\"f\",\"staged\":false,\"contextLines\":4294967296}",
       "invalid args `contextLines` for command `workdir_file_diff`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"stash_file_diff", "{" + p + ",\"index\":0,\"file\":\"f\",\"contextLines\":2.5}",
       "invalid args `contextLines` for command `stash_file_diff`: invalid type: floating point "
       "`2.5`, expected u32"},
      {"stage_hunk", "{" + p + ",\"file\":\"f\",\"hunk\":0,\"contextLines\":-3}",
       "invalid args `contextLines` for command `stage_hunk`: invalid value: integer `-3`, "
       "expected u32"},
      {"unstage_hunk", "{" + p + ",\"file\":\"f\",\"hunk\":0,\"contextLines\":[0]}",
       "invalid args `contextLines` for command `unstage_hunk`: invalid type: sequence, expected "
       "u32"},
      {"discard_hunk", "{" + p + ",\"file\":\"f\",\"hunk\":0,\"contextLines\":1e10}",
       "invalid args `contextLines` for command `discard_hunk`: invalid type: floating point "
       "`10000000000.0`, expected u32"},
      // The hand-written handlers: keys decoded in the command's order, the first failure named.
      {"stash_save", "{" + p + ",\"message\":5,\"includeUntracked\":\"x\"}",
       "invalid args `message` for command `stash_save`: invalid type: integer `5`, expected a "
       "string"},
      {"stash_save", "{" + p + ",\"includeUntracked\":\"yes\"}",
       "invalid args `includeUntracked` for command `stash_save`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"add_worktree", "{" + p + ",\"worktree\":5,\"worktreePath\":\"w\"}",
       "invalid args `worktree` for command `add_worktree`: invalid type: integer `5`, expected a "
       "string"},
      {"update_submodules", "{" + p + ",\"submodule\":\"s\",\"submodulePath\":[]}",
       "invalid args `submodulePath` for command `update_submodules`: invalid type: sequence, "
       "expected a string"},
      {"launch_diff_tool", "{" + p + ",\"file\":\"f\",\"newCommit\":1}",
       "invalid args `cached` for command `launch_diff_tool`: command launch_diff_tool missing "
       "required key cached"},
      {"get_file_blob_base64", "{" + p + ",\"commitId\":3}",
       "invalid args `commitId` for command `get_file_blob_base64`: invalid type: integer `3`, "
       "expected a string"},
      {"search_commits", "{" + p + ",\"query\":\"q\",\"limit\":-1}",
       "invalid args `limit` for command `search_commits`: invalid value: integer `-1`, expected "
       "u32"},
      {"clone_repo", "{\"url\":\"u\"}",
       "invalid args `dest` for command `clone_repo`: command clone_repo missing required key "
       "dest"},
  };
  // The payload is printed on a mismatch because several cases share a command name and could not
  // be told apart by it.
  for (const auto& c : cases) EXPECT_EQ(app.call(c.command, c.payload), err(c.error)) << c.payload;
  // Nothing ran, so no session was opened.
  EXPECT_EQ(app.handle.state->session_count(), 0u);
}

// Follows one edit from the working tree through staging and commit to the graph and the diff. The
// steps depend on each other: the later row numbers and diff lines hold only for the two commits
// made here.
TEST(Commands, StageCommitAndReadBack) {
  TempRepo repo;
  // The id of the older commit is kept because the graph lookup further down needs it once HEAD
  // has moved on.
  const std::string first = repo.commit("first", "a.txt", "one\n");
  TestApp app;
  repo.write("a.txt", "one\ntwo\n");
  repo.write("new.txt", "new\n");
  // An untracked file is reported as unstaged "added", next to the tracked file's "modified".
  // Nothing is staged yet, so staged is null for both.
  EXPECT_EQ(
      app.call("status", with_path(repo)),
      ok(R"([{"path":"a.txt","oldPath":null,"staged":null,"unstaged":"modified","isConflicted":false,)"
         R"("isSubmodule":false},{"path":"new.txt","oldPath":null,"staged":null,"unstaged":"added",)"
         R"("isConflicted":false,"isSubmodule":false}])"));
  // Only a.txt is staged. new.txt must stay out of the commit, since the last file_diff below
  // relies on it being absent there.
  EXPECT_EQ(app.call("stage_file", with_path(repo, R"("file":"a.txt")")), ok("null"));
  auto commit = app.call("create_commit", with_path(repo, R"("message":"second","amend":false)"));
  ASSERT_TRUE(commit.ok) << commit.text;
  // The answer is the id of the new commit as a JSON string, so it must equal HEAD read after the
  // call.
  EXPECT_EQ(commit.text, q(repo.head()));

  // Two commits in a straight line need two rows and a single lane.
  EXPECT_EQ(app.call("build_graph", with_path(repo)), ok(R"({"rowCount":2,"laneCount":1})"));
  EXPECT_EQ(app.call("get_graph_scope", with_path(repo)), ok(R"("all")"));
  // Rows run from newest to oldest, so a page of one row from 0 holds "second", and the first
  // commit is found at row 1 below.
  auto page = app.call("graph_page", with_path(repo, R"("start":0,"count":1)"));
  ASSERT_TRUE(page.ok);
  EXPECT_NE(page.text.find("\"summary\":\"second\""), std::string::npos) << page.text;
  EXPECT_EQ(app.call("graph_row_of", with_path(repo, "\"id\":" + q(first))), ok("1"));
  // Both numbers are the largest u32. Their sum, 8589934590, does not fit in 32 bits and would
  // wrap to 4294967294, so the end of the page has to be worked out without wrapping. A start past
  // the last row gives an empty page, not an error.
  EXPECT_EQ(app.call("graph_page", with_path(repo, R"("start":4294967295,"count":4294967295)")),
            ok(R"({"rows":[],"incoming":[]})"));

  auto diff =
      app.call("file_diff", with_path(repo, "\"id\":" + q(repo.head()) + R"(,"file":"a.txt")"));
  ASSERT_TRUE(diff.ok) << diff.text;
  // An added line has no number on the old side. "two" is the second line of the new file, counted
  // from 1.
  EXPECT_NE(diff.text.find(R"({"kind":"addition","oldLineno":null,"newLineno":2,"content":"two"})"),
            std::string::npos)
      << diff.text;
  // new.txt exists in the working tree but was never staged, so the commit's diff does not contain
  // it and the command answers an error instead of an empty diff.
  EXPECT_EQ(
      app.call("file_diff", with_path(repo, "\"id\":" + q(repo.head()) + R"(,"file":"new.txt")")),
      err("file not changed in this commit: new.txt"));
  // The text is no commit id. Just the failure is checked here, not its wording.
  EXPECT_EQ(app.call("graph_row_of", with_path(repo, R"("id":"xyz")")).ok, false);
}

TEST(Commands, FileBlobAsDataUrl) {
  TempRepo repo;
  // The explicit length of 6 takes exactly the bytes 89 50 4E 47 0D 0A. Six bytes are two full
  // base64 groups, which gives the eight characters iVBORw0K with no padding.
  repo.write("img.PNG", std::string("\x89PNG\r\n", 6));
  repo.commit("image", "empty.gif", "");
  // Opening with trunc and closing at once leaves a file of zero bytes on disk, whatever content
  // the fixture wrote for the commit.
  std::ofstream(repo.path() / "empty.gif", std::ios::trunc).close();
  TestApp app;
  // The type comes from the extension without regard to case, so .PNG is served as image/png.
  EXPECT_EQ(app.call("get_file_blob_base64",
                     with_path(repo, R"("commitId":"HEAD","filePath":"img.PNG")")),
            ok(R"("data:image/png;base64,iVBORw0K")"));
  // An empty file still yields a data URL, just with nothing after the comma. That keeps it
  // distinct from a missing file, which answers null below.
  EXPECT_EQ(app.call("get_file_blob_base64", with_path(repo, R"("filePath":"empty.gif")")),
            ok(R"("data:image/gif;base64,")"));
  EXPECT_EQ(app.call("get_file_blob_base64", with_path(repo, R"("filePath":"missing.png")")),
            ok("null"));
  // A path that climbs out of the repository is a failure, unlike a missing file inside it, which
  // is a successful null.
  EXPECT_FALSE(app.call("get_file_blob_base64", with_path(repo, R"("filePath":"../outside")")).ok);
}

// Calls the two helpers directly, without the dispatcher, to cover padding and path shapes that
// would be awkward to set up as real files.
TEST(Commands, MimeTypesAndBase64) {
  using tessork::app::commands::base64;
  using tessork::app::commands::mime_type_for;
  // The inputs grow by one byte to cover each remainder of three: one byte left over is padded
  // with two equals signs, two bytes with one, and a full group with none. Four bytes show the
  // padding starting again after a full group.
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  // The extension is taken from the last path component. A leading dot alone is part of the name,
  // so .png has no extension; a path ending in .. has no file name at all, even after a.png; a
  // trailing slash is ignored, so a/./b.webp/ is still webp. For a.tar.gz the last extension, gz,
  // decides, and it has no image type. Whatever is not recognised falls back to
  // application/octet-stream.
  struct Case {
    std::string path, mime;
  } cases[] = {{"a/b.JPEG", "image/jpeg"},
               {"x.svg", "image/svg+xml"},
               {".png", "application/octet-stream"},
               {"dir\\icon.ico", "image/x-icon"},
               {"a.png/..", "application/octet-stream"},
               {"a.tar.gz", "application/octet-stream"},
               {"a.", "application/octet-stream"},
               {"a/./b.webp/", "image/webp"},
               {"", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(Commands, BranchesTagsAndStashes) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  EXPECT_EQ(app.call("create_branch", with_path(repo, R"("name":"feature")")), ok("null"));
  // Moving onto the branch is what makes the deletion below fail, and it also puts the name
  // feature into the stash message later on.
  EXPECT_EQ(app.call("checkout_branch", with_path(repo, R"("name":"feature")")), ok("null"));
  EXPECT_EQ(app.call("delete_branch", with_path(repo, R"("name":"feature")")),
            err("cannot delete the current branch"));
  EXPECT_EQ(app.call("create_tag", with_path(repo, R"("name":"v1","message":"release")")),
            ok("null"));
  auto refs = app.call("list_refs", with_path(repo));
  ASSERT_TRUE(refs.ok);
  EXPECT_NE(refs.text.find(R"("name":"refs/tags/v1","shortName":"v1","kind":"tag")"),
            std::string::npos)
      << refs.text;
  EXPECT_EQ(app.call("delete_tag", with_path(repo, R"("name":"v1")")), ok("null"));

  // There has to be a change to a tracked file here, because git makes no stash from a tree
  // without changes.
  repo.write("file.txt", "changed\n");
  // With untracked files (the default) git stashes, and the answer is what it said.
  EXPECT_EQ(app.call("stash_save", with_path(repo, R"("message":"wip")")),
            ok("\"Saved working directory and index state On feature: wip\""));
  auto list = app.call("stashes", with_path(repo));
  ASSERT_TRUE(list.ok);
  EXPECT_NE(list.text.find(R"("index":0)"), std::string::npos) << list.text;
  // A pop restores the change and also removes the entry. The list is then empty, which is why
  // dropping index 0 afterwards must fail.
  EXPECT_EQ(app.call("stash_pop", with_path(repo, R"("index":0)")), ok("null"));
  EXPECT_EQ(repo.read("file.txt"), "changed\n");
  EXPECT_EQ(app.call("stash_drop", with_path(repo, R"("index":0)")).ok, false);
}

TEST(Commands, WorkingTreeFilesStayInsideTheTree) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  // The raw string keeps \r\n as JSON escapes, so the command receives a real carriage return and
  // line feed. Reading the file back must give the same bytes, with no line ending conversion on
  // either side.
  EXPECT_EQ(
      app.call("write_workdir_file", with_path(repo, R"("file":"notes.txt","content":"a\r\nb")")),
      ok("null"));
  EXPECT_EQ(app.call("read_workdir_file", with_path(repo, R"("file":"notes.txt")")),
            ok(R"("a\r\nb")"));
  // Covers an absolute path, a direct climb, a climb hidden behind a folder and an empty name. In
  // a/../../x the first .. returns to the root and the second leaves it, so looking at the first
  // component alone would not catch it. The error repeats the path as it was sent.
  for (const char* bad : {"/etc/passwd", "../x", "a/../../x", ""})
    EXPECT_EQ(app.call("read_workdir_file", with_path(repo, "\"file\":" + q(bad))),
              err(std::string("invalid repository path: ") + bad))
        << bad;
}

// Access to files outside a repository is granted per path and per kind of dialog. The test
// records picks directly, in place of a real dialog, and tries each command before and after its
// own pick.
TEST(Commands, DialogFilesOnlyWhenTheUserPickedThem) {
  TestApp app;
  TempDir dir;
  const std::string file = dir.str() + "/patch.diff";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any command reads the file.
  std::ofstream(file) << "text\r\n";
  const std::string payload = "{\"path\":" + q(file) + "}";
  EXPECT_EQ(app.call("read_file_text", payload),
            err("file was not chosen in a file dialog: " + file));
  app.handle.picked->record(tessork::app::PickedPaths::Kind::Open, file);
  EXPECT_EQ(app.call("read_file_text", payload), ok(R"("text\r\n")"));
  // A pick for reading is no permission to write.
  const std::string write = "{\"path\":" + q(file) + ",\"content\":\"new\"}";
  EXPECT_EQ(app.call("write_file_text", write),
            err("file was not chosen in a file dialog: " + file));
  // With a Save pick for the same path, the very payload refused just above is accepted.
  app.handle.picked->record(tessork::app::PickedPaths::Kind::Save, file);
  EXPECT_EQ(app.call("write_file_text", write), ok("null"));
  std::ifstream in(file);
  // The whole file is compared to show that the old content was replaced. Writing over the start
  // of the old text without truncating would leave "newt\r\n".
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "new");

  // The pick is recorded so that the request passes the dialog check and reaches the next one,
  // which refuses anything but a regular file.
  app.handle.picked->record(tessork::app::PickedPaths::Kind::Open, dir.str());
  EXPECT_EQ(app.call("read_file_text", "{\"path\":" + q(dir.str()) + "}"),
            err("not a regular file: " + dir.str()));
}

TEST(Commands, PatchesRoundTrip) {
  TempRepo repo;
  repo.commit("one", "f.txt", "1\n");
  repo.commit("two", "f.txt", "1\n2\n");
  TestApp app;
  // The patch has to be taken before the reset below, while HEAD still names the second commit.
  auto patch = app.call("format_commit_patch", with_path(repo, "\"commitId\":" + q(repo.head())));
  ASSERT_TRUE(patch.ok) << patch.text;
  // Puts f.txt back to its first version, the state the patch expects to find.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  // The answer is a JSON string, so it is decoded to the plain patch text and then encoded again
  // as an argument, as a page would do. Newlines lost on the way would keep the patch from
  // applying.
  auto content = json::parse(patch.text);
  ASSERT_TRUE(content);
  const std::string args = "\"patchContent\":" + q(content->str);
  // The check comes first on purpose: the apply after it can add the second line only if the check
  // left the file as it was.
  EXPECT_EQ(app.call("check_patch", with_path(repo, args)), ok("null"));
  EXPECT_TRUE(app.call("apply_patch", with_path(repo, args + ",\"threeWay\":false")).ok);
  EXPECT_EQ(repo.read("f.txt"), "1\n2\n");
}

TEST(Commands, OpenRepoRecordsTheWorkingDirectory) {
  TempRepo repo;
  repo.commit("one", "sub/f.txt");
  TestApp app;
  TempDir config;
  // Set before the first open, so that the list of recent repositories is kept in a temporary
  // folder.
  app.handle.config_dir = config.path();
  const std::string info = R"({"path":)" + q(repo.str()) +
                           R"(,"head":"main","isDetached":false,"isEmpty":false,"isMerging":false,)"
                           R"("mergeMessage":null,"opInProgress":null})";
  // Opening a subfolder answers with the root of the repository, the same answer as opening the
  // root itself.
  EXPECT_EQ(app.call("open_repo", "{\"path\":" + q(repo.str() + "/sub") + "}"), ok(info));
  EXPECT_EQ(app.call("open_repo", with_path(repo)), ok(info));
  auto recent = app.call("list_recent_repos");
  ASSERT_TRUE(recent.ok);
  // Only the start of the list is compared, which pins the repository as the first entry and its
  // root, not the subfolder, as the recorded path.
  EXPECT_TRUE(recent.text.starts_with("[{\"path\":" + q(repo.str()))) << recent.text;
  EXPECT_EQ(app.call("open_repo", R"({"path":"/nonexistent/tessork"})"),
            err("not a git repository: /nonexistent/tessork"));
}

// The session opened before answers from the worktree's git directory, which outlives the
// folder deleted behind git's back: the open must still fail as for any missing folder.
TEST(Commands, OpenRepoFailsOnceAWorktreeFolderIsDeleted) {
  TempRepo repo;
  repo.commit("one");
  TempDir outside;
  const std::string linked = (outside.path() / "linked").string();
  repo.git({"worktree", "add", "-q", "-b", "linked", linked});
  TestApp app;
  TempDir config;
  app.handle.config_dir = config.path();
  const std::string args = "{\"path\":" + q(linked) + "}";
  // This first open has to succeed, or there would be no earlier session for the second one to
  // find.
  ASSERT_TRUE(app.call("open_repo", args).ok);
  // Removes just the checked out folder. The main repository keeps its record of the worktree,
  // because git itself was not asked to remove it.
  std::filesystem::remove_all(linked);
  EXPECT_EQ(app.call("open_repo", args), err("not a git repository: " + linked));
}

TEST(Commands, WatchAndUnwatchShareAKeyButEventsKeepThePath) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  // The trailing slash makes this spelling differ from the plain path used to unwatch. Both must
  // lead to the same watcher, while events carry the spelling given to watch_repo, since the page
  // matches them by it.
  const std::string slash = "{\"path\":" + q(repo.str() + "/") + "}";
  EXPECT_EQ(app.call("watch_repo", slash), ok("null"));
  EXPECT_EQ(app.call("watch_repo", slash), ok("null"));
  // Watching the same path twice keeps a single watcher.
  EXPECT_EQ(app.handle.state->watchers.size(), 1u);
  repo.write("changed.txt", "x\n");
  bool seen = false;
  // Events arrive from outside this thread at no fixed time, so the test polls up to 100 times
  // with 50 ms pauses, about five seconds in all, and stops early once the event is seen.
  for (int i = 0; i < 100 && !seen; ++i) {
    for (const auto& [name, payload] : app.received())
      if (name == "repo-changed" &&
          payload == "{\"path\":" + q(repo.str() + "/") + ",\"kind\":\"worktree\"}")
        seen = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  // Unwatching without the slash removes the watcher started with it. Repeating the call with
  // nothing left to remove still succeeds.
  EXPECT_EQ(app.call("unwatch_repo", with_path(repo)), ok("null"));
  EXPECT_TRUE(app.handle.state->watchers.empty());
  EXPECT_EQ(app.call("unwatch_repo", with_path(repo)), ok("null"));
  // A watch that fails to start must leave no entry behind.
  EXPECT_FALSE(app.call("watch_repo", R"({"path":"/nonexistent/tessork"})").ok);
  EXPECT_TRUE(app.handle.state->watchers.empty());
}

TEST(Commands, AnUnwatchSentWhileTheWatcherStartsLeavesNoWatcher) {
  // A tab opened and closed at once: the unwatch arrives while the watcher still walks the tree.
  TempRepo repo;
  repo.commit("one");
  // Forty folders give the watcher a tree to walk, which widens the time in which the unwatch can
  // overtake its start.
  for (int i = 0; i < 40; ++i) repo.write("d" + std::to_string(i) + "/f.txt", "x\n");
  TestApp app;
  // The outcome depends on timing, so the sequence is repeated. Whichever call gets there first in
  // a round, no watcher may remain.
  for (int round = 0; round < 10; ++round) {
    // send returns a future at once, without waiting for the answer, so the unwatch below can
    // overlap the watch.
    auto watched = app.send("watch_repo", with_path(repo));
    EXPECT_EQ(app.call("unwatch_repo", with_path(repo)), ok("null"));
    // The wait is bounded so that a stuck watch fails the test. It has to be an ASSERT, because
    // get() on a future that is not ready would block.
    ASSERT_EQ(watched.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The overtaken watch still answers null, not an error.
    EXPECT_EQ(watched.get(), ok("null"));
    EXPECT_TRUE(app.handle.state->watchers.empty()) << "round " << round;
  }
  // A watch after them all still watches.
  EXPECT_EQ(app.call("watch_repo", with_path(repo)), ok("null"));
  EXPECT_EQ(app.handle.state->watchers.size(), 1u);
}

TEST(Commands, CloneRefusesAnExistingDestinationWithoutEvents) {
  TempRepo repo;
  repo.commit("one");
  TestApp app;
  TempDir dir;
  const std::string payload = "{\"url\":" + q(repo.str()) + ",\"dest\":" + q(dir.str()) + "}";
  // The temporary folder already exists, so the clone is refused up front, and no event may have
  // been sent by then.
  EXPECT_EQ(app.call("clone_repo", payload), err("destination already exists: " + dir.str()));
  EXPECT_TRUE(app.received().empty());
  // The same source with a destination that does not exist yet. This clone does send events, which
  // shows that the empty list above came from the refusal.
  const std::string fresh =
      "{\"url\":" + q(repo.str()) + ",\"dest\":" + q(dir.str() + "/copy") + "}";
  EXPECT_TRUE(app.call("clone_repo", fresh).ok);
  EXPECT_FALSE(app.received().empty());
}

TEST(Commands, SettingsAndTabsRoundTrip) {
  TestApp app;
  TempDir config;
  app.handle.config_dir = config.path();
  auto defaults = app.call("get_settings");
  ASSERT_TRUE(defaults.ok) << defaults.text;
  EXPECT_NE(defaults.text.find("\"autoFetchIntervalMinutes\":3"), std::string::npos)
      << defaults.text;
  // Only two of the settings are sent, and the save is accepted without the others.
  EXPECT_EQ(app.call("save_settings", R"({"settings":{"editor":"vim","autoFetch":false}})"),
            ok("null"));
  auto saved = app.call("get_settings");
  EXPECT_NE(saved.text.find("\"editor\":\"vim\""), std::string::npos) << saved.text;
  EXPECT_NE(saved.text.find("\"autoFetch\":false"), std::string::npos) << saved.text;
  EXPECT_EQ(app.call("save_settings", "{}"),
            err("invalid args `settings` for command `save_settings`: command save_settings "
                "missing required key settings"));

  // The active member is left out on saving and comes back as null.
  EXPECT_EQ(app.call("save_open_tabs", R"({"tabs":{"tabs":[]}})"), ok("null"));
  EXPECT_EQ(app.call("get_open_tabs"), ok(R"({"tabs":[],"active":null})"));
  // A bare array in place of the tabs object is refused.
  EXPECT_FALSE(app.call("save_open_tabs", R"({"tabs":["/a","/b"]})").ok);
}

TEST(Commands, CancelSearchLeavesLaterSearchesAnswering) {
  TempRepo repo;
  const std::string id = repo.commit("findable");
  TestApp app;
  // No search is running at this point. The cancel still succeeds, and it must not carry over to
  // the search that follows.
  EXPECT_EQ(app.call("cancel_search", with_path(repo)), ok("null"));
  const Answer found =
      app.call("search_commits", with_path(repo, "\"query\":\"findable\",\"limit\":5"));
  ASSERT_TRUE(found.ok) << found;
  EXPECT_NE(found.text.find(id), std::string::npos) << found;
  // The path is required here as well.
  EXPECT_FALSE(app.call("cancel_search", "{}").ok);
}
