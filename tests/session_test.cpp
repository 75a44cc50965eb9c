/*
 * Exercises `RepoSession` and the operations that work on its repository, using temporary
 * repositories driven by the git command line. Git puts a repository into some state, a session is
 * opened on it, and the test compares what the session or operation reports, or asks git again
 * what changed on disk. Two tests are tables of lambdas: one sets up repository states for
 * `info()`, the other provokes long error texts. Failures come back as results whose
 * `error().display()` gives the text under test.
 */
#include "core/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/commit_ops.hpp"
#include "core/ref_lists.hpp"
#include "core/ref_updates.hpp"
#include "core/remote.hpp"
#include "core/stash.hpp"
#include "core/working_tree.hpp"
#include "fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace types = tessork::core::types;
namespace fs = std::filesystem;

// Opening searches upwards from `sub/dir`, and `info()` then reports the root that was found, not
// the path that was passed in. No graph is built by opening; that waits until something needs it.
TEST(Session, OpenFindsTheRepositoryAboveAPath) {
  TempRepo repo;
  repo.commit("one", "sub/dir/f.txt");
  auto s = RepoSession::open(repo.str() + "/sub/dir");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->info()->path, repo.str());
  EXPECT_EQ(s->graph_scope(), types::GraphScope::All);
  EXPECT_FALSE(s->has_graph());
}

TEST(Session, OpenOutsideAnyRepository) {
  tessork::test::TempDir dir;
  // The path does not exist and contains `..`, which shows that the message repeats the argument
  // as given, without normalising it.
  const std::string path = dir.str() + "/missing/../x";
  auto s = RepoSession::open(path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "not a git repository: " + path);
}

TEST(Session, OpenKeepsLibgit2ReasonForARefusedRepository) {
  TempRepo repo;
  repo.commit("one");
  // Format version 1 makes the `extensions.*` settings binding: a reader that does not know one of
  // them has to refuse the repository. Both settings are therefore needed here.
  repo.git({"config", "core.repositoryformatversion", "1"});
  repo.git({"config", "extensions.preciousObjects", "true"});
  auto s = RepoSession::open(repo.str());
  ASSERT_FALSE(s);
  // The repository was found but refused, so the message must carry that reason instead of
  // claiming that there is no repository.
  EXPECT_NE(s.error().display().find("unsupported extension"), std::string::npos)
      << s.error().display();
}

namespace {

/// The fields of RepoInfo that describe the state, as one comparable text.
std::string describe(const types::RepoInfo& i) {
  return "head=" + i.head + " detached=" + (i.is_detached ? "1" : "0") +
         " empty=" + (i.is_empty ? "1" : "0") + " merging=" + (i.is_merging ? "1" : "0") +
         " msg=" + i.merge_message.value_or("<null>") +
         " op=" + i.op_in_progress.value_or("<null>");
}

// Leaves `main` checked out with `f.txt` changed from "base" to "ours", while `other` changes the
// same line to "theirs". Merging, picking or rebasing one onto the other therefore stops in a
// conflict.
void conflict(TempRepo& repo, const std::string& branch_cmd) {
  repo.commit("base", "f.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit("theirs", "f.txt", "theirs\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("ours", "f.txt", "ours\n");
  (void)branch_cmd;
}

}  // namespace

TEST(Session, InfoDescribesTheRepositoryState) {
  // Each setup runs on a fresh repository, and the session is opened only afterwards, so `info()`
  // sees the finished state. Commands that pass `true` to `git` are those meant to stop in a
  // conflict, where git exits with a failure.
  struct Case {
    const char* name;
    void (*setup)(TempRepo&);
    std::string expected;  // a `{short}` in it stands for HEAD's abbreviated id
  } cases[] = {
      {"empty", [](TempRepo&) {},
       "head=(no commits yet) detached=0 empty=1 merging=0 msg=<null> op=<null>"},
      {"branch", [](TempRepo& r) { r.commit("one"); },
       "head=main detached=0 empty=0 merging=0 msg=<null> op=<null>"},
      {"detached",
       [](TempRepo& r) {
         r.commit("one");
         r.commit("two");
         r.git({"checkout", "-q", "HEAD~1"});
       },
       "head={short} detached=1 empty=0 merging=0 msg=<null> op=<null>"},
      {"orphan",
       [](TempRepo& r) {
         r.commit("one");
         // HEAD now names a branch without a commit, just as in a new repository. Because other
         // commits exist, `empty` stays 0 and the branch name is shown instead of "(no commits
         // yet)".
         r.git({"checkout", "-q", "--orphan", "fresh"});
       },
       "head=fresh detached=0 empty=0 merging=0 msg=<null> op=<null>"},
      {"merging",
       [](TempRepo& r) {
         conflict(r, "merge");
         // The expected message keeps git's commented list of conflicts but not the line break at
         // its end.
         r.git({"merge", "other"}, true);
       },
       "head=main detached=0 empty=0 merging=1 msg=Merge branch 'other'\n\n# Conflicts:\n#\tf.txt "
       "op=merge"},
      {"cherry-pick sequence",
       [](TempRepo& r) {
         conflict(r, "");
         // `main~1` is "base", so the range holds the single commit "theirs". Git prepares a
         // message here too, but `msg` stays null because it is reported for merges alone.
         r.git({"cherry-pick", "main~1..other"}, true);
       },
       "head=main detached=0 empty=0 merging=0 msg=<null> op=cherry-pick"},
      {"revert",
       [](TempRepo& r) {
         r.commit("one", "f.txt", "1\n");
         r.commit("two", "f.txt", "2\n");
         r.commit("three", "f.txt", "3\n");
         // Undoing "two" means turning 2 back into 1, but the file already holds 3, so the revert
         // stops.
         r.git({"revert", "--no-edit", "HEAD~1"}, true);
       },
       "head=main detached=0 empty=0 merging=0 msg=<null> op=revert"},
      {"rebase",
       [](TempRepo& r) {
         conflict(r, "");
         // A rebase detaches HEAD at the tip of `other` before replaying "ours", hence the short
         // id in place of a branch name.
         r.git({"rebase", "other"}, true);
       },
       "head={short} detached=1 empty=0 merging=0 msg=<null> op=rebase"},
      {"bisect",
       [](TempRepo& r) {
         r.commit("one");
         r.commit("two");
         r.commit("three");
         // HEAD is marked bad and HEAD~2 good, so git checks out the commit between them. The
         // session shows the detached HEAD but does not count a bisect as an operation in
         // progress.
         r.git({"bisect", "start", "HEAD", "HEAD~2"});
       },
       "head={short} detached=1 empty=0 merging=0 msg=<null> op=<null>"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    c.setup(repo);
    auto s = RepoSession::open(repo.str());
    ASSERT_TRUE(s) << c.name << ": " << s.error().display();
    auto info = s->info();
    ASSERT_TRUE(info) << c.name << ": " << info.error().display();
    std::string expected = c.expected;
    // Commit ids are known only after the setup has run, so the seven-character placeholder is
    // filled in here. Taking seven characters also cuts off the line break that git prints.
    if (auto at = expected.find("{short}"); at != std::string::npos)
      expected.replace(at, 7, repo.git({"rev-parse", "--short", "HEAD"}).out.substr(0, 7));
    EXPECT_EQ(describe(*info), expected) << c.name;
    EXPECT_EQ(info->path, repo.str()) << c.name;
  }
}

TEST(Session, InfoOfABareRepositoryShowsItsGitDirectory) {
  // `true` asks for a bare repository. Having no working directory, it reports its git directory
  // as its path and runs git there, while `require_workdir` gives an error that callers can pass
  // on.
  TempRepo bare(true);
  auto s = RepoSession::open(bare.str());
  ASSERT_TRUE(s) << s.error().display();
  auto info = s->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, bare.str());
  EXPECT_TRUE(info->is_empty);
  EXPECT_EQ(s->require_workdir().error().display(), "this repository has no working directory");
  EXPECT_EQ(s->git_run_dir(), bare.str());
}

TEST(Session, ShortIdFallsBackWhenAbbrevIsAuto) {
  TempRepo repo;
  repo.commit("one");
  // With a branch checked out `info()` would show its name; detaching forces it to abbreviate the
  // commit id, the step that reads `core.abbrev`. The value "auto" is not a number, and the result
  // is then the first seven digits.
  repo.git({"checkout", "-q", "--detach"});
  repo.git({"config", "core.abbrev", "auto"});
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto info = s->info();
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->head, repo.head().substr(0, 7));
}

TEST(Session, LibgitOneLinersPassFailuresOn) {
  TempRepo repo;
  repo.commit("one");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  EXPECT_TRUE(tessork::core::remote::add_remote(s->repo(), "origin", "https://example.com/a.git"));
  // The name alone decides: a second "origin" is refused even though its URL differs.
  EXPECT_NE(tessork::core::remote::add_remote(s->repo(), "origin", "https://example.com/b.git")
                .error()
                .display()
                .find("already exists"),
            std::string::npos);
  // Surrounding blanks and the line break are trimmed before the URL is stored.
  EXPECT_TRUE(tessork::core::remote::set_remote_push_url(s->repo(), "origin",
                                                         "  git@example.com:a.git \n"));
  EXPECT_EQ(repo.git({"config", "remote.origin.pushurl"}).out, "git@example.com:a.git\n");
  EXPECT_TRUE(tessork::core::remote::set_remote_push_url(s->repo(), "origin", "   "));
  // A blank push URL removes the setting instead of storing an empty one; `git config` exits with
  // 1 when the key is absent.
  EXPECT_EQ(repo.git({"config", "remote.origin.pushurl"}, true).exit_code, 1);
  EXPECT_TRUE(
      tessork::core::remote::set_remote_url(s->repo(), "origin", "https://example.com/c.git"));
  EXPECT_EQ(repo.git({"config", "remote.origin.url"}).out, "https://example.com/c.git\n");
  EXPECT_TRUE(tessork::core::remote::remove_remote(s->repo(), "origin"));
  EXPECT_FALSE(tessork::core::remote::remove_remote(s->repo(), "origin"));

  repo.git({"tag", "v1"});
  EXPECT_TRUE(tessork::core::ref_updates::delete_tag(s->repo(), "v1"));
  // The second deletion fails, and libgit2's message arrives complete with its class and code.
  EXPECT_EQ(tessork::core::ref_updates::delete_tag(s->repo(), "v1").error().display(),
            "reference 'refs/tags/v1' not found; class=Reference (4); code=NotFound (-3)");

  EXPECT_FALSE(tessork::core::stash::stash_drop(s->repo(), 0));
  // `git stash` takes tracked files, so this relies on the commit above having added `file.txt`.
  repo.write("file.txt", "changed\n");
  repo.git({"stash"});
  EXPECT_TRUE(tessork::core::stash::stash_apply(s->repo(), 0));
  EXPECT_EQ(repo.read("file.txt"), "changed\n");
  // Applying leaves the entry in the list. The file is restored first so that the pop meets an
  // unmodified file.
  repo.git({"checkout", "--", "file.txt"});
  EXPECT_TRUE(tessork::core::stash::stash_pop(s->repo(), 0));
  // The pop removed the only entry, so index 0 is out of range again.
  EXPECT_FALSE(tessork::core::stash::stash_drop(s->repo(), 0));
}

TEST(Session, ErrorsEchoAtMostAFewHundredBytesOfAnArgument) {
  TempRepo repo;
  repo.commit("one");
  auto s = tessork::test::open(repo);
  const std::string huge(100000, 'x');
  // Generic because the operations return different result types. An unexpected success turns into
  // a text without "bytes)", which fails the check in the loop below.
  auto shown = [](const auto& r) { return r ? std::string("(no error)") : r.error().display(); };
  // `starts` pins the beginning of the message where the argument is echoed early; it is empty
  // where the opening words are left open, and then matches anything.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string starts;
  } cases[] = {
      {"open", [&] { return shown(RepoSession::open("/nowhere/" + huge)); }, ""},
      {"path",
       [&] { return shown(tessork::core::working_tree::stage_file(s.repo(), "../" + huge)); },
       "invalid repository path: ../xxx"},
      {"reflog",
       [&] {
         return shown(tessork::core::ref_lists::reflog_for(s.repo(), "refs/heads/x..y" + huge, 5));
       },
       "invalid reference name: refs/heads/x..y"},
      {"reset mode",
       [&] {
         // The commit is a valid one, so the mode is what gets refused and echoed.
         return shown(tessork::core::ref_updates::reset_to_commit(s.repo(), repo.head(), huge));
       },
       "unknown reset mode: xxx"},
      {"libgit2",
       [&] {
         return shown(tessork::core::ref_updates::create_tag(s.repo(), "bad..tag" + huge,
                                                             std::nullopt, std::nullopt));
       },
       ""},
      {"git",
       [&] {
         return shown(tessork::core::commit_ops::merge_branch(s.repo(), huge.substr(0, 60000)));
       },
       ""},
      {"rename",
       [&] {
         return shown(tessork::core::ref_updates::rename_branch(s.repo(), "main", "-" + huge));
       },
       "'-xxx"},
  };
  for (const auto& c : cases) {
    const std::string text = c.run();
    // The bound covers the whole message, fixed words included, while the arguments run to 60000
    // bytes or more. The "bytes)" check makes sure that the shortening is announced in the text
    // and not done silently.
    EXPECT_LT(text.size(), 600u) << c.what << ": " << text.substr(0, 100);
    EXPECT_TRUE(text.starts_with(c.starts)) << c.what << ": " << text.substr(0, 100);
    EXPECT_NE(text.find("bytes)"), std::string::npos) << c.what << ": " << text.substr(0, 100);
  }
}
