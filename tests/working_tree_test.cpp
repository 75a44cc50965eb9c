/*
 * Checks reading the status, staging, unstaging, discarding and ignore rules against real
 * repositories built in temporary folders. A typical test writes files and runs git to reach a
 * state, opens a session, calls a working_tree operation through the session's handle, then
 * compares a text form of the status, git's own output or the bytes on disk. The status helper
 * opens a session of its own for every reading, so what it reports has gone through the repository
 * on disk and not through the session under test. Order matters inside a test: later expectations
 * often build on the index and files that earlier calls left.
 */
#include "core/working_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/session.hpp"
#include "core/types.hpp"
#include "fixture.hpp"

using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace types = tessork::core::types;
namespace working_tree = tessork::core::working_tree;
namespace fs = std::filesystem;

using tessork::test::open;
using tessork::test::trimmed;

namespace {

/// One line per entry: "path staged/unstaged" with "<-old", " conflicted", " submodule".
std::string describe(const std::vector<types::StatusEntry>& entries) {
  // Entries are joined in the order given, so comparing the text checks the order as well. A side
  // without a change prints as "-": a file staged and then edited gives "n.txt added/modified".
  std::string out;
  for (const auto& e : entries) {
    // The parentheses are needed: + binds tighter than ?:, so without them the path would become
    // part of the condition.
    out += e.path + " " + (e.staged ? types::to_string(*e.staged) : "-") + "/" +
           (e.unstaged ? types::to_string(*e.unstaged) : "-");
    if (e.old_path) out += " <-" + *e.old_path;
    if (e.is_conflicted) out += " conflicted";
    if (e.is_submodule) out += " submodule";
    out += "\n";
  }
  return out;
}

// A failed reading comes back as text starting with "error: ", so the caller's comparison fails
// and prints the reason.
std::string status_of(const TempRepo& repo) {
  auto s = open(repo);
  auto st = s.status();
  if (!st) return "error: " + st.error().display();
  return describe(*st);
}

/// `git ls-files -s` of one path: "mode id stage\tpath", empty when not in the index.
std::string index_line(const TempRepo& repo, const std::string& path) {
  // The literal prefix makes git match brackets and stars in a name as plain characters; without
  // it "[ab].txt" would be a pattern.
  return repo.git({"ls-files", "-s", "--", ":(literal)" + path}).out;
}

// Both branches change the one line of f.txt, so git cannot merge them and leaves the file
// conflicted, with main checked out and HEAD at "ours". The last argument lets the merge command
// fail, as it does on a conflict.
void make_conflict(TempRepo& repo) {
  repo.commit("base", "f.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit("theirs", "f.txt", "theirs\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("ours", "f.txt", "ours\n");
  repo.git({"merge", "other"}, true);
}

}  // namespace

// --- status -------------------------------------------------------------------------------

TEST(WorktreeStatus, KindsOrderAndPaths) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the setup lambdas capture nothing.
    void (*setup)(TempRepo&);
    std::string expected;
  } cases[] = {
      {"clean, ignored file not listed",
       [](TempRepo& r) {
         r.commit("one", ".gitignore", "*.log\n");
         r.write("x.log", "noise\n");
       },
       ""},
      {"staged then edited is one entry",
       [](TempRepo& r) {
         // The index differs from HEAD and the file differs from the index, so both sides of the
         // single entry are filled.
         r.commit("one");
         r.write("n.txt", "a\n");
         r.git({"add", "n.txt"});
         r.write("n.txt", "b\n");
       },
       "n.txt added/modified\n"},
      {"staged rename",
       [](TempRepo& r) {
         r.commit("one", "a.txt", "some content that is long enough\n");
         r.git({"mv", "a.txt", "b.txt"});
       },
       "b.txt renamed/- <-a.txt\n"},
      {"rename in the working tree only is two entries",
       [](TempRepo& r) {
         // The index still holds a.txt and b.txt is untracked. The two are not paired even though
         // their content is the same, unlike the staged move in the case before.
         r.commit("one", "a.txt", "some content that is long enough\n");
         fs::rename(r.path() / "a.txt", r.path() / "b.txt");
       },
       "a.txt -/deleted\nb.txt -/added\n"},
      {"untracked folder listed file by file",
       [](TempRepo& r) {
         r.commit("one");
         r.write("d/x.txt", "x");
         r.write("d/y.txt", "y");
       },
       "d/x.txt -/added\nd/y.txt -/added\n"},
      {"deleted, staged deletion, type change",
       [](TempRepo& r) {
         // The commit below takes in the files written before it, so gone.txt and staged-gone.txt
         // are tracked when they are removed.
         r.write("gone.txt", "g\n");
         r.write("staged-gone.txt", "s\n");
         r.commit("one", "link-me.txt", "l\n");
         fs::remove(r.path() / "gone.txt");
         r.git({"rm", "-q", "staged-gone.txt"});
         fs::remove(r.path() / "link-me.txt");
         // The link's target was removed three lines up. The entry must still read as a type
         // change, which holds only if the link itself is looked at and not what it points to.
         fs::create_symlink("gone.txt", r.path() / "link-me.txt");
       },
       "gone.txt -/deleted\nlink-me.txt -/typeChange\nstaged-gone.txt deleted/-\n"},
      {"conflicted", [](TempRepo& r) { make_conflict(r); }, "f.txt -/- conflicted\n"},
      {"unborn branch",
       [](TempRepo& r) {
         // Without a commit there is no HEAD tree to compare with, so a staged file counts as
         // added.
         r.write("s.txt", "s\n");
         r.git({"add", "s.txt"});
         r.write("u.txt", "u\n");
       },
       "s.txt added/-\nu.txt -/added\n"},
  };
  // Each case gets a fresh repository, so no state passes from one to the next.
  for (auto& c : cases) {
    TempRepo repo;
    c.setup(repo);
    EXPECT_EQ(status_of(repo), c.expected) << c.name;
  }

  // Byte order: upper case before lower, "a-b" before "a/b", non-ASCII last.
  TempRepo repo;
  repo.commit("one");
  // The three names starting with "a" are told apart by their second byte: "-" is 0x2d, "." is
  // 0x2e and "/" is 0x2f, which puts a.txt between a-b and a/b. "B" is 0x42, below "a" at 0x61,
  // and the last name starts with 0xc3.
  for (const char* p : {"a/b", "a-b", "B", "a.txt", "\xc3\xa9.txt"}) repo.write(p, "x");
  EXPECT_EQ(status_of(repo),
            "B -/added\na-b -/added\na.txt -/added\na/b -/added\n\xc3\xa9.txt -/added\n");
}

TEST(WorktreeStatus, ContentKindsReadAsPlainChanges) {
  TempRepo repo;
  // The repository's own setting wins over a wider one, so the CRLF bytes are stored unconverted
  // however the machine is set up.
  repo.git({"config", "core.autocrlf", "false"});
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  // The length is passed because the content starts with a NUL byte; built from the literal alone
  // the string would be empty.
  repo.write("bin.dat", std::string("\x00\x01\x02\xff", 4));
  repo.write(".gitattributes", "*.big filter=lfs diff=lfs merge=lfs -text\n");
  repo.write("asset.big",
             "version https://git-lfs.github.com/spec/v1\n"
             "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
             "size 12345\n");
  repo.commit("content kinds");
  EXPECT_EQ(status_of(repo), "") << "unchanged CRLF, binary and pointer files are clean";

  repo.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  repo.write("bin.dat", std::string("\x00\x01\x03\xff", 4));
  repo.write("asset.big", "version https://git-lfs.github.com/spec/v1\nsize 1\n");
  EXPECT_EQ(status_of(repo), "asset.big -/modified\nbin.dat -/modified\ncrlf.txt -/modified\n");

  // With autocrlf a CRLF copy of an LF file counts as changed, as git status says too.
  TempRepo converted;
  converted.git({"config", "core.autocrlf", "true"});
  converted.commit("lf", "lf.txt", "a\nb\n");
  // The committed file has 4 bytes and this one 6. Converted to LF the two would be equal, so the
  // expected entry pins that the difference on disk is what gets reported.
  converted.write("lf.txt", "a\r\nb\r\n");
  EXPECT_EQ(status_of(converted), "lf.txt -/modified\n");
}

TEST(WorktreeStatus, SubmoduleWithMovedCommit) {
  TempRepo sub;
  sub.commit("sub one");
  TempRepo repo;
  repo.commit("one");
  // Git refuses local paths as submodule sources by default, so the permission is given for this
  // one command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.str(), "sm"});
  repo.commit("add submodule");
  // The empty commit changes no file in the submodule. Only its HEAD moves off the commit recorded
  // in the outer index, so the entry can come from nothing else.
  tessork::test::git(repo.path() / "sm", {"commit", "-q", "--allow-empty", "-m", "moved"});
  EXPECT_EQ(status_of(repo), "sm -/modified submodule\n");
}

// --- staging ------------------------------------------------------------------------------

TEST(WorktreeStage, FileModifiedNewDeletedAndDanglingLink) {
  TempRepo repo;
  repo.write("keep.txt", "k\n");
  repo.commit("one", "del.txt", "d\n");
  repo.write("keep.txt", "changed\n");
  repo.write("new.txt", "n\n");
  fs::remove(repo.path() / "del.txt");
  // The target does not exist, so a check that followed the link would find nothing and could take
  // the path for a deleted file.
  fs::create_symlink("nowhere", repo.path() / "dangling");
  auto s = open(repo);
  for (const char* p : {"keep.txt", "new.txt", "del.txt", "dangling"}) {
    auto ok = tessork::core::working_tree::stage_file(s.repo(), p);
    ASSERT_TRUE(ok) << p << ": " << ok.error().display();
  }
  EXPECT_EQ(status_of(repo),
            "dangling added/-\ndel.txt deleted/-\nkeep.txt modified/-\nnew.txt added/-\n");
  // The line starts with the six digits of the mode, and 120000 is git's mode for a symbolic link.
  EXPECT_EQ(index_line(repo, "dangling").substr(0, 6), "120000") << "staged as the link itself";
}

TEST(WorktreeStage, RefusesPathsOutsideTheTree) {
  TempRepo repo;
  repo.commit("one");
  auto s = open(repo);
  // One path of each refused kind: climbing out of the tree, absolute, empty, and inside git's own
  // folder.
  for (const char* p : {"../x", "/etc/passwd", "", ".git/config"}) {
    auto ok = tessork::core::working_tree::stage_file(s.repo(), p);
    EXPECT_FALSE(ok) << p;
  }
  EXPECT_EQ(tessork::core::working_tree::stage_file(s.repo(), "../x").error().display(),
            "invalid repository path: ../x");
}

TEST(WorktreeStage, AllStagesEveryUnstagedAndConflictedPath) {
  TempRepo repo;
  // Written before the conflict is made, so that its first commit tracks the file and the later
  // removal is a deletion to stage.
  repo.write("gone.txt", "g\n");
  make_conflict(repo);
  repo.write("new.txt", "n\n");
  repo.write("staged.txt", "s\n");
  repo.git({"add", "staged.txt"});
  fs::remove(repo.path() / "gone.txt");
  fs::create_symlink("nowhere", repo.path() / "dangling");
  auto s = open(repo);
  // After the failed merge f.txt holds conflict markers. Staging it replaces the conflict's
  // entries with one, which differs from "ours" in HEAD, so it reads as modified and no longer as
  // conflicted.
  auto ok = tessork::core::working_tree::stage_all(s.repo());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(status_of(repo),
            "dangling added/-\nf.txt modified/-\ngone.txt deleted/-\nnew.txt added/-\n"
            "staged.txt added/-\n");
}

TEST(WorktreeStage, ListStagesAndUnstagesEachPathOrNothingWhenOneIsRefused) {
  TempRepo repo;
  repo.write("src/keep.txt", "k\n");
  repo.commit("one", "src/del.txt", "d\n");
  repo.write("src/keep.txt", "changed\n");
  repo.write("src/deep/new.txt", "n\n");
  repo.write("other.txt", "o\n");
  fs::remove(repo.path() / "src" / "del.txt");
  auto s = open(repo);
  const std::vector<std::string> folder = {"src/deep/new.txt", "src/del.txt", "src/keep.txt"};
  // One refused path (outside the tree, inside .git, not a regular file) stages nothing.
  ASSERT_EQ(::mkfifo((repo.path() / "src" / "pipe").c_str(), 0600), 0);
  for (const char* bad : {"../x", ".git/config", "src/pipe"}) {
    std::vector<std::string> paths = folder;
    // The refused path goes last, after three good ones. A call that wrote the index path by path
    // would leave those staged, and the cached diff would list them.
    paths.emplace_back(bad);
    EXPECT_FALSE(working_tree::stage_files(s.repo(), paths)) << bad;
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}).out, "") << bad;
  }
  fs::remove(repo.path() / "src" / "pipe");
  ASSERT_TRUE(working_tree::stage_files(s.repo(), folder));
  EXPECT_EQ(status_of(repo),
            "other.txt -/added\nsrc/deep/new.txt added/-\nsrc/del.txt deleted/-\n"
            "src/keep.txt modified/-\n");
  EXPECT_FALSE(working_tree::unstage_files(s.repo(), {"src/keep.txt", "../x"}));
  // src/del.txt is left out of the list, so its staged deletion must still be there afterwards.
  ASSERT_TRUE(working_tree::unstage_files(s.repo(), {"src/deep/new.txt", "src/keep.txt"}));
  EXPECT_EQ(status_of(repo),
            "other.txt -/added\nsrc/deep/new.txt -/added\nsrc/del.txt deleted/-\n"
            "src/keep.txt -/modified\n");
}

TEST(WorktreeStage, AllWithNestedRepositories) {
  TempRepo repo;
  repo.commit("one");
  repo.write("plain.txt", "p\n");
  tessork::test::git(repo.path(), {"init", "-q", "nested"});
  tessork::test::git(repo.path() / "nested", {"commit", "-q", "--allow-empty", "-m", "n"});
  // This one has no commit while the other has one. Git can record a nested repository as a link
  // to its commit, but has nothing to record without a commit; neither may make staging everything
  // fail.
  tessork::test::git(repo.path(), {"init", "-q", "empty-nested"});
  auto s = open(repo);
  auto ok = tessork::core::working_tree::stage_all(s.repo());
  ASSERT_TRUE(ok) << ok.error().display();
  // libgit2 does not list untracked nested repositories, so they are left as they are.
  EXPECT_EQ(status_of(repo), "plain.txt added/-\n");
  // A nested repository taken into the index would show up here as a path of its own.
  EXPECT_EQ(repo.git({"ls-files"}).out, "file.txt\nplain.txt\n");
}

TEST(WorktreeStage, UnstageIsLiteral) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit("one", "[ab].txt", "x\n");
  // Read as a pattern, "[ab].txt" matches a.txt and b.txt but not the file of that very name. All
  // three are changed and staged so that a wrong match shows.
  for (const char* p : {"a.txt", "b.txt", "[ab].txt"}) repo.write(p, "changed\n");
  repo.git({"add", "-A"});
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::working_tree::unstage_file(s.repo(), "[ab].txt"));
  EXPECT_EQ(status_of(repo), "[ab].txt -/modified\na.txt modified/-\nb.txt modified/-\n");
}

TEST(WorktreeStage, UnstageRestoresHeadVersion) {
  TempRepo repo;
  repo.write("exec.sh", "#!/bin/sh\n");
  // The executable bit gives the committed entry mode 100755, so the test notices if unstaging
  // brings back the content but not the mode.
  fs::permissions(repo.path() / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
  repo.commit("one", "dir/f.txt", "f\n");
  repo.write("exec.sh", "#!/bin/sh\necho\n");
  repo.write("added.txt", "a\n");
  repo.git({"add", "-A"});
  repo.git({"rm", "-q", "dir/f.txt"});
  // Taken while the edited content is staged; the line must differ later, once the entry holds the
  // committed object's id again.
  const std::string before = index_line(repo, "exec.sh");
  auto s = open(repo);
  // The three paths cover the ways back to HEAD: a changed entry gets its old content and mode, an
  // added one leaves the index, a removed one returns to it.
  for (const char* p : {"exec.sh", "added.txt", "dir/f.txt"}) {
    auto ok = tessork::core::working_tree::unstage_file(s.repo(), p);
    ASSERT_TRUE(ok) << p << ": " << ok.error().display();
  }
  // Unstaging leaves the working tree alone. git rm had also deleted dir/f.txt from disk, so with
  // its entry back the file reads as deleted there.
  EXPECT_EQ(status_of(repo), "added.txt -/added\ndir/f.txt -/deleted\nexec.sh -/modified\n");
  EXPECT_EQ(index_line(repo, "exec.sh").substr(0, 6), "100755");
  EXPECT_NE(index_line(repo, "exec.sh"), before);
}

TEST(WorktreeStage, UnstageWithoutCommits) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git({"add", "-A"});
  auto s = open(repo);
  // With no HEAD version to restore, unstaging means dropping the entry. b.txt must stay staged
  // until everything is unstaged below.
  ASSERT_TRUE(tessork::core::working_tree::unstage_file(s.repo(), "a.txt"));
  EXPECT_EQ(status_of(repo), "a.txt -/added\nb.txt added/-\n");
  ASSERT_TRUE(tessork::core::working_tree::unstage_all(s.repo()));
  EXPECT_EQ(repo.git({"ls-files"}).out, "");
}

TEST(WorktreeStage, UnstageAllKeepsAMergeInProgress) {
  TempRepo repo;
  repo.commit("base", "f.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit("theirs", "g.txt", "theirs\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("ours", "f.txt", "ours\n");
  // The branches touch different files, so the merge succeeds, and --no-commit leaves it open with
  // g.txt staged.
  repo.git({"merge", "--no-commit", "--no-ff", "other"});
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::working_tree::unstage_all(s.repo()));
  EXPECT_EQ(status_of(repo), "g.txt -/added\n");
  // These files are how git knows that a merge is under way. A plain git reset would remove
  // MERGE_HEAD, and the next commit would then lose its second parent.
  for (const char* f : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"})
    EXPECT_TRUE(fs::exists(repo.path() / ".git" / f)) << f;
  repo.git({"add", "g.txt"});
  repo.git({"commit", "-q", "--no-edit"});
  // The output is the commit and its parents, each id being 40 digits plus a space or line feed. A
  // merge gives three ids, 3 * 41 = 123 characters; an ordinary commit would give 82.
  EXPECT_EQ(repo.git({"rev-list", "--parents", "-n1", "HEAD"}).out.size(), 3 * 41u);
}

// --- discarding ---------------------------------------------------------------------------

TEST(WorktreeDiscard, FileIsLiteral) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit("one", "[ab].txt", "x\n");
  for (const char* p : {"a.txt", "b.txt", "[ab].txt"}) repo.write(p, "changed\n");
  auto s = open(repo);
  ASSERT_TRUE(tessork::core::working_tree::discard_file(s.repo(), "[ab].txt"));
  EXPECT_EQ(repo.read("[ab].txt"), "x\n");
  // These two edits would be lost if the name were taken as a pattern.
  EXPECT_EQ(repo.read("a.txt"), "changed\n");
  EXPECT_EQ(repo.read("b.txt"), "changed\n");
}

TEST(WorktreeDiscard, FileCases) {
  TempRepo repo;
  repo.commit("one", "t.txt", "head\n");
  // HEAD, the index and the disk each get their own content for t.txt, so the text read back tells
  // which of them the discard restored from.
  repo.write("t.txt", "staged\n");
  repo.git({"add", "t.txt"});
  repo.write("t.txt", "unstaged\n");
  repo.write("u.txt", "u\n");
  repo.write("dir/x.txt", "x\n");
  repo.write("target.txt", "outside the link\n");
  fs::create_symlink("target.txt", repo.path() / "link-to-file");
  fs::create_symlink("nowhere", repo.path() / "dangling");
  auto s = open(repo);

  ASSERT_TRUE(tessork::core::working_tree::discard_file(s.repo(), "t.txt"));
  EXPECT_EQ(repo.read("t.txt"), "staged\n") << "the staged content comes back";
  ASSERT_TRUE(tessork::core::working_tree::discard_file(s.repo(), "u.txt"));
  EXPECT_FALSE(fs::exists(repo.path() / "u.txt"));
  // This link leads to a regular file and may be discarded; the dangling one below leads nowhere
  // and is refused.
  ASSERT_TRUE(tessork::core::working_tree::discard_file(s.repo(), "link-to-file"));
  EXPECT_FALSE(fs::is_symlink(repo.path() / "link-to-file"));
  EXPECT_EQ(repo.read("target.txt"), "outside the link\n") << "the link goes, not its target";

  auto dangling = tessork::core::working_tree::discard_file(s.repo(), "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().display(), "cannot discard dangling: not a regular file or folder");
  // is_symlink looks at the link itself. fs::exists would follow it and return false whether or
  // not the link was still there.
  EXPECT_TRUE(fs::is_symlink(repo.path() / "dangling"));

  // A path that is neither tracked nor on disk is an error, not a discard with nothing to do.
  EXPECT_FALSE(tessork::core::working_tree::discard_file(s.repo(), "never-was.txt"));
  // libgit2 cannot tell the status of a folder; the folder and its files stay.
  EXPECT_FALSE(tessork::core::working_tree::discard_file(s.repo(), "dir"));
  EXPECT_EQ(repo.read("dir/x.txt"), "x\n");
}

TEST(WorktreeDiscard, AllRestoresTrackedAndDeletesUntrackedFiles) {
  TempRepo repo;
  repo.write("gone.txt", "g\n");
  repo.commit("one", "t.txt", "head\n");
  repo.write("t.txt", "staged\n");
  repo.git({"add", "t.txt"});
  repo.write("t.txt", "unstaged\n");
  fs::remove(repo.path() / "gone.txt");
  repo.write("d/u.txt", "u\n");
  repo.write("u.txt", "u\n");
  fs::create_symlink("nowhere", repo.path() / "dangling");
  auto s = open(repo);
  // The call succeeds although the tree holds a dangling link, which discard_file refuses for a
  // single path. The link is passed over and is still listed at the end.
  auto ok = tessork::core::working_tree::discard_all(s.repo());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(repo.read("t.txt"), "staged\n");
  EXPECT_EQ(repo.read("gone.txt"), "g\n");
  EXPECT_FALSE(fs::exists(repo.path() / "u.txt"));
  EXPECT_FALSE(fs::exists(repo.path() / "d/u.txt"));
  EXPECT_TRUE(fs::is_directory(repo.path() / "d")) << "emptied folders stay";
  // t.txt is back at its staged content, which still differs from HEAD, so its staged change
  // remains.
  EXPECT_EQ(status_of(repo), "dangling -/added\nt.txt modified/-\n");
}

// --- bare repositories ----------------------------------------------------------------------

TEST(WorktreeBare, NeedsAWorkingDirectory) {
  // The flag asks for a bare repository. No file "a" exists in it, so the message shows that the
  // missing working directory is reported ahead of the missing path.
  TempRepo repo(true);
  auto s = open(repo);
  const std::string no = "this repository has no working directory";
  EXPECT_EQ(tessork::core::working_tree::stage_file(s.repo(), "a").error().display(), no);
  EXPECT_EQ(tessork::core::working_tree::stage_all(s.repo()).error().display(), no);
  EXPECT_EQ(tessork::core::working_tree::discard_file(s.repo(), "a").error().display(), no);
  EXPECT_EQ(tessork::core::working_tree::discard_all(s.repo()).error().display(), no);
  EXPECT_EQ(tessork::core::working_tree::add_to_gitignore(s.repo(), "x").error().display(), no);
}

// --- ignore rules -------------------------------------------------------------------------

TEST(WorktreeIgnore, AddToGitignore) {
  // White space around the pattern and around existing lines is ignored when comparing, and a
  // pattern already there leaves the bytes untouched. With "a" and no line end, adding "b" gives
  // "a\nb\n": the line feed put in first keeps the two from joining into "ab". The added line ends
  // in a plain line feed even in a CRLF file.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // absent: no file
    std::string pattern;
    std::optional<std::string> after;
  } cases[] = {
      {"blank pattern", std::nullopt, " \t\n", std::nullopt},
      {"line already there", "x\nbuild/\n", "  build/  ", "x\nbuild/\n"},
      {"line there with spaces", "  build/ \r\n", "build/", "  build/ \r\n"},
      {"no final line feed", "a", "b", "a\nb\n"},
      {"missing file", std::nullopt, "  *.log ", "*.log\n"},
      {"CRLF file keeps its line ends", "a\r\nb\r\n", "c", "a\r\nb\r\nc\n"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    if (c.before) repo.write(".gitignore", *c.before);
    auto s = open(repo);
    auto ok = tessork::core::working_tree::add_to_gitignore(s.repo(), c.pattern);
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().display();
    // A blank pattern succeeds without creating a file, so for that case the check is that none
    // exists.
    if (c.after)
      EXPECT_EQ(repo.read(".gitignore"), *c.after) << c.name;
    else
      EXPECT_FALSE(fs::exists(repo.path() / ".gitignore")) << c.name;
  }
}

TEST(WorktreeIgnore, AddToGitignoreErrors) {
  TempRepo repo;
  // Neither byte can occur in UTF-8 text, and the pattern must not be added to a file that cannot
  // be read.
  repo.write(".gitignore", "\xff\xfe\n");
  auto s = open(repo);
  auto bad = tessork::core::working_tree::add_to_gitignore(s.repo(), "x");
  ASSERT_FALSE(bad);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().display().rfind("failed to read .gitignore: ", 0), 0u);

  // A .gitignore linking out of the tree must not make us append to the linked file.
  tessork::test::TempDir outside;
  // The temporary stream closes at the end of the statement, so the content is on disk before
  // anything else touches the file.
  std::ofstream(outside.path() / "profile") << "keep\n";
  fs::remove(repo.path() / ".gitignore");
  fs::create_symlink(outside.path() / "profile", repo.path() / ".gitignore");
  EXPECT_FALSE(tessork::core::working_tree::add_to_gitignore(s.repo(), "x"));
  std::ifstream in(outside.path() / "profile");
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep\n");
}

TEST(WorktreeIgnore, OnePatternIsOneLine) {
  TempRepo repo;
  repo.write(".gitignore", "*.log\n");
  auto s = open(repo);
  // Written as they stand, these would add more than one rule: "build\n*" would also ignore
  // everything, and "x\r\n!keep" would stop keep from being ignored. The NUL case needs its length
  // given, or the string would end after "a".
  for (std::string pattern : {std::string("build\n*"), std::string("a\rb"), std::string("a\0b", 3),
                              std::string("x\r\n!keep")}) {
    auto r = tessork::core::working_tree::add_to_gitignore(s.repo(), pattern);
    ASSERT_FALSE(r) << pattern;
    EXPECT_EQ(r.error().display(), "an ignore pattern cannot hold a line break or a NUL byte");
  }
  // One reading after the loop is enough: had any of the four been written, the file would have
  // grown.
  EXPECT_EQ(repo.read(".gitignore"), "*.log\n");
  // Line breaks at the ends are white space around one pattern.
  ASSERT_TRUE(tessork::core::working_tree::add_to_gitignore(s.repo(), "\r\nbuild\n"));
  EXPECT_EQ(repo.read(".gitignore"), "*.log\nbuild\n");
}

TEST(WorktreeIgnore, Checker) {
  TempRepo repo;
  repo.commit("one", ".gitignore", "*.log\nbuild/\n");
  auto checker = working_tree::IgnoreChecker::open(repo.str());
  ASSERT_TRUE(checker) << checker.error().display();
  // The ignored paths do not exist on disk, so the answers come from the rules alone. "build/"
  // covers what lies beneath the folder, and "*.log" has no slash, so it matches at any depth.
  EXPECT_TRUE(checker->is_ignored("x.log"));
  EXPECT_TRUE(checker->is_ignored("build/out.o"));
  EXPECT_TRUE(checker->is_ignored("deep/er/y.log"));
  EXPECT_FALSE(checker->is_ignored("src/main.cpp"));
  EXPECT_FALSE(checker->is_ignored(".gitignore"));

  repo.write("sub/f.txt", "f");
  // The folder lies inside a repository. Opening must not search the parent folders, or it would
  // succeed with the outer one.
  const std::string sub = repo.str() + "/sub";
  auto refused = working_tree::IgnoreChecker::open(sub);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "not a git repository: " + sub);
}

TEST(WorktreeDiscard, AnUntrackedNestedRepositoryIsListedAndNeverDeleted) {
  TempRepo repo;
  repo.commit("one");
  for (const char* dir : {"nested", "tools/myrepo"}) {
    tessork::test::git(repo.path(), {"init", "-q", dir});
    tessork::test::git(repo.path() / dir, {"commit", "-q", "--allow-empty", "-m", "own"});
    // The file is committed nowhere, so deleting the folder would lose it for good.
    repo.write(std::string(dir) + "/wip.txt", "wip\n");
  }
  // git lists each as its folder: `git status --porcelain -uall` gives "?? tools/myrepo/".
  EXPECT_EQ(status_of(repo), "nested/ -/added\ntools/myrepo/ -/added\n");
  auto s = open(repo);
  // The names keep the trailing slash, just as the status lists them, since that is the form a
  // caller would hand back.
  for (const char* dir : {"nested/", "tools/myrepo/"}) {
    auto r = working_tree::discard_file(s.repo(), dir);
    ASSERT_FALSE(r) << dir;
    EXPECT_EQ(r.error().display(), std::string("cannot discard ") + dir +
                                       ": it is a repository with its own history; nothing was "
                                       "deleted (remove it yourself if you mean to)");
    EXPECT_EQ(repo.read(std::string(dir) + "wip.txt"), "wip\n");
  }
  // Reading the log shows that the nested repository's history is intact too, not only its loose
  // file.
  EXPECT_EQ(trimmed(tessork::test::git(repo.path() / "tools/myrepo", {"log", "--format=%s"}).out),
            "own");
}
