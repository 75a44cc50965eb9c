/*
 * Builds small throwaway repositories and compares what the diff functions return for them with
 * fixed expectations or with the output of git itself. A typical test writes and commits files
 * through the fixture, opens a session on the repository, asks for a file list or a one-file diff,
 * and then looks at status, paths, hunks and Git LFS pointers. Changes made by running git after
 * the session is open are part of some tests, so the order of those steps matters. The helpers at
 * the top turn hunks and git's patch text into one shape, so that the two can be compared as plain
 * strings.
 */
#include "core/diff.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/session.hpp"
#include "core/stash.hpp"
#include "fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace diff = tessork::core::diff;
namespace types = tessork::core::types;
using types::DiffLineKind;
using types::FileStatus;

using tessork::test::open;

namespace {

// The text has the three lines of a pointer in the usual order, each closed by a newline. A change
// of hash and size therefore leaves the version line untouched, which the tests with little
// context depend on.
std::string pointer(const std::string& hash, std::uint64_t size) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + hash + "\nsize " +
         std::to_string(size) + "\n";
}

// Comparing the whole list of kinds checks the number of lines and their order in one assertion.
std::vector<DiffLineKind> kinds(const types::DiffHunk& h) {
  std::vector<DiffLineKind> out;
  for (const auto& l : h.lines) out.push_back(l.kind);
  return out;
}

/// The hunks as git prints them: each header, then each line behind its sign.
std::string as_git_prints(const types::FileDiff& d) {
  // The content of a line carries no line end, so one is added for each. The result matches git's
  // text only for files with LF line ends.
  std::string out;
  for (const auto& h : d.hunks) {
    out += h.header + "\n";
    for (const auto& l : h.lines)
      out += (l.kind == DiffLineKind::Addition   ? "+"
              : l.kind == DiffLineKind::Deletion ? "-"
                                                 : " ") +
             l.content + "\n";
  }
  return out;
}

/// git's patch text from its first hunk on, without the end-of-file marks.
std::string git_hunks(const std::string& patch) {
  std::string out;
  bool in_hunks = false;
  std::istringstream in(patch);
  for (std::string line; std::getline(in, line);) {
    // Once the first hunk header is met the flag stays set, so the "diff", "index", "---" and
    // "+++" lines before it are dropped. Lines of file content inside a hunk begin with a space,
    // "+" or "-", so the test for a leading backslash can only remove end-of-file marks.
    in_hunks = in_hunks || line.starts_with("@@ ");
    if (in_hunks && !line.starts_with("\\ ")) out += line + "\n";
  }
  return out;
}

// The result points into the given vector and is good only as long as that vector lives unchanged.
// A path that is not listed gives null, which the tests also use to check that a file is absent.
const types::DiffFile* find(const std::vector<types::DiffFile>& files, const std::string& path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace

TEST(DiffCommit, RootCommitListsEveryFileAsAdded) {
  TempRepo repo;
  repo.write("a.txt", "one\ntwo\n");
  // The file written just before goes into this commit too, which is why two entries are expected
  // below.
  std::string id = repo.commit("root", "b.txt", "x\n");
  auto s = open(repo);
  auto files = tessork::core::diff::commit_files(s.repo(), id);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "a.txt");
  EXPECT_EQ((*files)[0].status, FileStatus::Added);
  EXPECT_EQ((*files)[0].additions, 2u);
  EXPECT_EQ((*files)[0].deletions, 0u);
  EXPECT_EQ((*files)[1].path, "b.txt");
  EXPECT_FALSE((*files)[1].is_binary);
  EXPECT_FALSE((*files)[1].old_path);
}

TEST(DiffCommit, RenameIsListedOnceAndItsOneFileDiffIsAnAddition) {
  TempRepo repo;
  repo.commit("one", "old.txt", "l1\nl2\nl3\nl4\nl5\n");
  repo.git({"mv", "old.txt", "new.txt"});
  std::string id = repo.commit("move", "other.txt", "o\n");
  auto s = open(repo);
  auto files = tessork::core::diff::commit_files(s.repo(), id);
  ASSERT_TRUE(files) << files.error().display();
  const auto* moved = find(*files, "new.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->status, FileStatus::Renamed);
  EXPECT_EQ(moved->old_path, "old.txt");
  EXPECT_EQ(find(*files, "old.txt"), nullptr);

  // Narrowed to the new path, the diff has no old file to pair it with, so the five lines that
  // moved unchanged all read as additions. The rename shows only when the whole commit is listed.
  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "new.txt", false);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->status, FileStatus::Added);
  EXPECT_FALSE(one->old_path);
  ASSERT_EQ(one->hunks.size(), 1u);
  EXPECT_EQ(kinds(one->hunks[0]), std::vector<DiffLineKind>(5, DiffLineKind::Addition));

  // The same pair compared as two commits also finds the rename.
  auto cmp = tessork::core::diff::compare_commits_files(
      s.repo(), repo.git({"rev-parse", "HEAD~1"}).out.substr(0, 40), id);
  ASSERT_TRUE(cmp) << cmp.error().display();
  ASSERT_NE(find(*cmp, "new.txt"), nullptr);
  EXPECT_EQ(find(*cmp, "new.txt")->status, FileStatus::Renamed);
}

TEST(DiffCommit, DeletedFileIsFoundByItsOldPath) {
  TempRepo repo;
  repo.commit("one", "gone.txt", "a\nb\n");
  repo.git({"rm", "-q", "gone.txt"});
  std::string id = repo.commit("rm", "keep.txt", "k\n");
  auto s = open(repo);
  // The path exists only on the parent's side of this commit, so the lookup has to work from the
  // old name.
  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "gone.txt", false);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->status, FileStatus::Deleted);
  EXPECT_EQ(one->path, "gone.txt");
  ASSERT_EQ(one->hunks.size(), 1u);
  EXPECT_EQ(kinds(one->hunks[0]), std::vector<DiffLineKind>(2, DiffLineKind::Deletion));
  // Line numbers start at 1, and a deleted line has a number on the old side only.
  EXPECT_EQ(one->hunks[0].lines[0].old_lineno, 1u);
  EXPECT_FALSE(one->hunks[0].lines[0].new_lineno);
}

TEST(DiffCommit, BinaryFileHasNoHunksNoCountsAndNoPointers) {
  TempRepo repo;
  // The length is passed explicitly because the text holds NUL bytes, which would otherwise end
  // the string early. Those same bytes make git treat the file as binary.
  repo.commit("one", "img.bin", std::string("\x89PNG\0\0\x01", 7));
  std::string id = repo.commit("two", "img.bin", std::string("\x89PNG\0\0\x02\x03", 8));
  auto s = open(repo);
  auto files = tessork::core::diff::commit_files(s.repo(), id);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_TRUE((*files)[0].is_binary);
  EXPECT_EQ((*files)[0].additions, 0u);
  EXPECT_EQ((*files)[0].deletions, 0u);
  EXPECT_FALSE((*files)[0].is_lfs);

  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "img.bin", false);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_TRUE(one->is_binary);
  EXPECT_TRUE(one->hunks.empty());
  EXPECT_FALSE(one->lfs_old);
  EXPECT_FALSE(one->lfs_new);

  // This changes the file in the working tree only, so the unstaged comparison gets a binary
  // change of its own to report.
  repo.write("img.bin", std::string("\0\0\0", 3));
  auto wd = tessork::core::diff::workdir_file_diff_opts(s.repo(), "img.bin", false, false);
  ASSERT_TRUE(wd) << wd.error().display();
  EXPECT_TRUE(wd->is_binary);
  EXPECT_TRUE(wd->hunks.empty());
}

TEST(DiffCommit, LinesLoseTheirLineEndsAndHeadersKeepFunctionContext) {
  TempRepo repo;
  std::string body = "int main(void)\r\n{\r\n";
  for (int i = 0; i < 10; ++i) body += "  step" + std::to_string(i) + "();\r\n";
  repo.commit("one", "m.c", body + "}\r\n");
  std::string changed = body;
  changed.replace(changed.find("step7"), 5, "abc");
  std::string id = repo.commit("two", "m.c", changed + "}\r\n");
  auto s = open(repo);
  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "m.c", false);
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_EQ(one->hunks.size(), 1u);
  EXPECT_EQ(one->hunks[0].header, "@@ -7,7 +7,7 @@ int main(void)");
  bool seen = false;
  for (const auto& l : one->hunks[0].lines)
    if (l.kind == DiffLineKind::Addition) {
      EXPECT_EQ(l.content, "  abc();");
      seen = true;
    }
  EXPECT_TRUE(seen);
}

TEST(DiffCommit, NoNewlineMarkerIsNotAHunkLine) {
  TempRepo repo;
  // Neither version ends in a newline, so git prints a mark after the removed line and another
  // after the added one. Counting those as lines would give five kinds instead of the three
  // expected here.
  repo.commit("one", "f.txt", "a\nb");
  std::string id = repo.commit("two", "f.txt", "a\nc");
  auto s = open(repo);
  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "f.txt", false);
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_EQ(one->hunks.size(), 1u);
  EXPECT_EQ(kinds(one->hunks[0]),
            (std::vector<DiffLineKind>{DiffLineKind::Context, DiffLineKind::Deletion,
                                       DiffLineKind::Addition}));
  EXPECT_EQ(one->hunks[0].lines[2].content, "c");
}

TEST(DiffCommit, GitLfsPointerChangesCarryBothPointers) {
  TempRepo repo;
  // A SHA-256 hash is 64 hex digits, so repeated letters make well-formed hashes that are easy to
  // tell apart.
  const std::string h1(64, 'a'), h2(64, 'b');
  std::string first = repo.commit("add", "big.psd", pointer(h1, 1234));
  std::string second = repo.commit("change", "big.psd", pointer(h2, 99));
  auto s = open(repo);

  auto files = tessork::core::diff::commit_files(s.repo(), second);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_TRUE((*files)[0].is_lfs);

  auto one = tessork::core::diff::file_diff_opts(s.repo(), second, "big.psd", false);
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_TRUE(one->lfs_old && one->lfs_new);
  EXPECT_EQ(one->lfs_old->oid, "sha256:" + h1);
  EXPECT_EQ(one->lfs_old->size, 1234u);
  EXPECT_EQ(one->lfs_new->oid, "sha256:" + h2);
  EXPECT_EQ(one->lfs_new->size, 99u);

  auto added = tessork::core::diff::file_diff_opts(s.repo(), first, "big.psd", false);
  ASSERT_TRUE(added) << added.error().display();
  // The first commit has no parent, so there is no old text that a pointer could come from.
  EXPECT_FALSE(added->lfs_old);
  ASSERT_TRUE(added->lfs_new);
  EXPECT_EQ(added->lfs_new->size, 1234u);

  // A text file of more lines is never looked at as a pointer.
  std::string text = repo.commit("text", "notes.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  auto plain = tessork::core::diff::commit_files(s.repo(), text);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)[0].is_lfs);
}

TEST(DiffCommit, GitLinkIsMarkedAsASubmodule) {
  TempRepo repo;
  std::string base = repo.commit("one");
  // Mode 160000 is git's mode for a link to a commit. Writing the entry straight into the index
  // needs no nested repository on disk, and the base commit's id serves as the target.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + base + ",sub"});
  // Committing from the index alone keeps the link even though the working tree has no "sub"
  // directory.
  repo.git({"commit", "-q", "-m", "link"});
  auto s = open(repo);
  std::string id = repo.head();
  auto files = tessork::core::diff::commit_files(s.repo(), id);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_TRUE((*files)[0].is_submodule);
  EXPECT_EQ((*files)[0].status, FileStatus::Added);
  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "sub", false);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_TRUE(one->is_submodule);
}

TEST(DiffLfs, ParsePointer) {
  const std::string v = "version https://git-lfs.github.com/spec/v1";
  // A case without a size is one the parser must reject. Blank lines before the version line are
  // skipped, the order of the fields is free, spaces around an oid are trimmed and a plus sign
  // before the size is allowed. The version line itself must not be indented or follow other text.
  // Of two oids the later one counts, while a bad second size spoils a good first one. Twenty
  // nines are more than 64 bits can hold, so that size is refused rather than wrapped.
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::uint64_t> size;
    std::string oid;
  } cases[] = {
      {{v, "oid sha256:abc", "size 12"}, 12, "sha256:abc"},
      {{"", "  ", v, "oid sha256:abc", "size 12"}, 12, "sha256:abc"},
      {{v, "size 12", "oid  sha256:abc  "}, 12, "sha256:abc"},
      {{v, "oid sha256:abc", "size +12"}, 12, "sha256:abc"},
      {{v, "oid sha256:abc", "size 12abc"}, std::nullopt, ""},
      {{v, "oid sha256:abc", "size -1"}, std::nullopt, ""},
      {{v, "oid sha256:abc", "size 99999999999999999999"}, std::nullopt, ""},
      {{v, "oid sha256:abc", "size 5", "size x"}, std::nullopt, ""},
      {{v, "oid sha256:old", "oid sha256:new", "size 5"}, 5, "sha256:new"},
      {{v, "size 5"}, std::nullopt, ""},
      {{" " + v, "oid sha256:abc", "size 12"}, std::nullopt, ""},
      {{"hello", v, "oid sha256:abc", "size 12"}, std::nullopt, ""},
      {{"version https://git-lfs.github.com/spec/", "oid x", "size 1"}, 1, "x"},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto p = diff::parse_lfs_pointer(c.lines);
    ASSERT_EQ(p.has_value(), c.size.has_value()) << c.lines.size() << " " << c.lines.back();
    if (p) {
      EXPECT_EQ(p->size, *c.size);
      EXPECT_EQ(p->oid, c.oid);
    }
  }
}

TEST(DiffCommit, PathsWithBackslashesAndPathspecCharactersAreLiteral) {
  TempRepo repo;
  // Each odd name has neighbours that a pattern reading would confuse it with: "[ab].txt" would
  // match a.txt and b.txt, and a leading "!" can negate a pattern. All of them change in the
  // second commit, so a wrong match would have something to find.
  repo.write("a/b.txt", "1\n");
  repo.write("a.txt", "1\n");
  repo.write("b.txt", "1\n");
  repo.write("[ab].txt", "1\n");
  repo.write("note.txt", "1\n");
  repo.write("!note.txt", "1\n");
  repo.commit("one", "x", "x\n");
  repo.write("a/b.txt", "2\n");
  repo.write("a.txt", "2\n");
  repo.write("b.txt", "2\n");
  repo.write("[ab].txt", "2\n");
  repo.write("note.txt", "2\n");
  repo.write("!note.txt", "2\n");
  std::string id = repo.commit("two", "x", "y\n");
  auto s = open(repo);

  for (std::string path : {"a\\b.txt", "[ab].txt", "!note.txt"}) {
    auto one = tessork::core::diff::file_diff_opts(s.repo(), id, path, false);
    ASSERT_TRUE(one) << path << ": " << one.error().display();
    // A backslash in the requested path is taken as a separator, and the result names the file
    // with forward slashes. The other names come back as they were given.
    EXPECT_EQ(one->path, path == "a\\b.txt" ? "a/b.txt" : path);
    auto wd = tessork::core::diff::workdir_file_diff_opts(s.repo(), path, false, false);
    EXPECT_FALSE(wd) << path;  // nothing changed in the working tree
    if (!wd) {
      EXPECT_EQ(wd.error().kind, ErrorKind::FileNotInCommit);
    }
  }
  // The loop above expects an error for an unchanged file, which a misread name would also give.
  // With a real change in place, the lookup has to succeed by the literal name.
  repo.write("!note.txt", "3\n");
  auto wd = tessork::core::diff::workdir_file_diff_opts(s.repo(), "!note.txt", false, false);
  ASSERT_TRUE(wd) << wd.error().display();
  EXPECT_EQ(wd->path, "!note.txt");

  auto missing = tessork::core::diff::file_diff_opts(s.repo(), id, "c\\d.txt", false);
  ASSERT_FALSE(missing);
  // The message shows the path after its separators were turned, not as the caller wrote it.
  EXPECT_EQ(missing.error().display(), "file not changed in this commit: c/d.txt");
}

TEST(DiffCommit, WildcardNameDoesNotPullInTheFilesItWouldMatch) {
  TempRepo repo;
  // Both files hold the same text, so if the two were ever compared together they would be a
  // perfect rename match.
  const std::string content = "one\ntwo\nthree\nfour\n";
  std::string first = repo.commit("one", "[ab].txt", content);
  repo.git({"rm", "-q", "[ab].txt"});
  std::string id = repo.commit("two", "a.txt", content);
  auto s = open(repo);
  // As a pattern the name would also select a.txt, and the pair would read as a rename.
  auto one = tessork::core::diff::file_diff_opts(s.repo(), id, "[ab].txt", false);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->status, FileStatus::Deleted);
  EXPECT_EQ(one->path, "[ab].txt");
  auto cmp = tessork::core::diff::compare_commits_file_diff(s.repo(), first, id, "[ab].txt", false);
  ASSERT_TRUE(cmp) << cmp.error().display();
  EXPECT_EQ(cmp->status, FileStatus::Deleted);
}

TEST(DiffCommit, IgnoreWhitespaceDropsIndentationOnlyChanges) {
  TempRepo repo;
  repo.commit("one", "f.txt", "a\nb\nc\n");
  // The middle line gains leading spaces and a trailing tab and nothing else, so it is equal to
  // the old one once whitespace is ignored.
  std::string id = repo.commit("two", "f.txt", "a\n    b\t\nc\n");
  auto s = open(repo);
  auto exact = tessork::core::diff::file_diff_opts(s.repo(), id, "f.txt", false);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->hunks.size(), 1u);
  auto loose = tessork::core::diff::file_diff_opts(s.repo(), id, "f.txt", true);
  ASSERT_TRUE(loose) << loose.error().display();
  // A file whose only changes are ignored still yields a successful result with no hunks, not the
  // error for a file that did not change.
  EXPECT_TRUE(loose->hunks.empty());
}

TEST(DiffSession, MalformedIdsFailBeforeAnythingRuns) {
  TempRepo repo;
  std::string id = repo.commit("one");
  auto s = open(repo);
  // The ids tried include text that is not hexadecimal and a full id with one digit too many. A
  // comparison takes two ids, so a bad one is tried in the second place for the file list and in
  // the first place for the one-file diff.
  for (const std::string& bad : std::vector<std::string>{"", "xyz", id + "0"}) {
    auto a = tessork::core::diff::commit_files(s.repo(), bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_EQ(a.error().kind, ErrorKind::Git);
    auto b = tessork::core::diff::file_diff_opts(s.repo(), bad, "file.txt", false);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, ErrorKind::Git);
    auto c = tessork::core::diff::compare_commits_files(s.repo(), id, bad);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ErrorKind::Git);
    auto d = tessork::core::diff::compare_commits_file_diff(s.repo(), bad, id, "file.txt", false);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ErrorKind::Git);
  }
  // A well-formed id of no object fails in libgit2's lookup.
  auto none = tessork::core::diff::commit_files(s.repo(), std::string(40, '0'));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::Git);
}

TEST(DiffWorkdir, UnstagedUntrackedAndStagedSides) {
  TempRepo repo;
  repo.commit("one", "f.txt", "a\nb\n");
  repo.write("f.txt", "a\nB\n");
  // The file sits in a directory that is itself untracked, so the diff must look inside the
  // directory to find it.
  repo.write("dir/new.txt", "n1\nn2\n");
  auto s = open(repo);

  auto untracked =
      tessork::core::diff::workdir_file_diff_opts(s.repo(), "dir/new.txt", false, false);
  ASSERT_TRUE(untracked) << untracked.error().display();
  EXPECT_EQ(untracked->status, FileStatus::Added);
  ASSERT_EQ(untracked->hunks.size(), 1u);
  EXPECT_EQ(kinds(untracked->hunks[0]), std::vector<DiffLineKind>(2, DiffLineKind::Addition));

  // At this point the edit exists only in the working tree and the index still equals HEAD, so the
  // staged side has nothing to show for this path.
  auto staged = tessork::core::diff::workdir_file_diff_opts(s.repo(), "f.txt", true, false);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, ErrorKind::FileNotInCommit);

  // git writes the index behind libgit2's back; the diff must see it.
  repo.git({"add", "f.txt"});
  staged = tessork::core::diff::workdir_file_diff_opts(s.repo(), "f.txt", true, false);
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ(staged->status, FileStatus::Modified);
  auto unstaged = tessork::core::diff::workdir_file_diff_opts(s.repo(), "f.txt", false, false);
  // After the add, the index and the working tree agree, so the change has moved from one side to
  // the other and the unstaged request fails.
  ASSERT_FALSE(unstaged);
}

TEST(DiffWorkdir, StagedDiffOnAnUnbornBranchComparesWithTheEmptyTree) {
  TempRepo repo;
  repo.write("first.txt", "x\ny\n");
  repo.git({"add", "first.txt"});
  auto s = open(repo);
  auto staged = tessork::core::diff::workdir_file_diff_opts(s.repo(), "first.txt", true, false);
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ(staged->status, FileStatus::Added);
  ASSERT_EQ(staged->hunks.size(), 1u);
  EXPECT_EQ(staged->hunks[0].header, "@@ -0,0 +1,2 @@");
  EXPECT_EQ(kinds(staged->hunks[0]), std::vector<DiffLineKind>(2, DiffLineKind::Addition));
}

TEST(DiffWorkdir, RawLinesKeepTheirOwnEndings) {
  TempRepo repo;
  repo.commit("one", "f.txt", "a\r\nb\r\nc");
  repo.write("f.txt", "a\r\nB\r\nc");
  auto s = open(repo);
  auto raw = diff::workdir_raw_diff(s.repo(), "f.txt", false);
  ASSERT_TRUE(raw) << raw.error().display();
  ASSERT_EQ(raw->hunks.size(), 1u);
  std::vector<std::string> bytes;
  for (const auto& l : raw->hunks[0].lines) bytes.push_back(l.bytes);
  // Each line keeps exactly the bytes it has in the file, so the first three end in CR LF and the
  // last has no ending. The removed line comes before the added one.
  EXPECT_EQ(bytes, (std::vector<std::string>{"a\r\n", "b\r\n", "B\r\n", "c"}));
  // The shown lines are the same lines, one to one.
  auto shown = tessork::core::diff::workdir_file_diff_opts(s.repo(), "f.txt", false, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->hunks[0].lines.size(), 4u);
  EXPECT_EQ(shown->hunks[0].lines[3].content, "c");
}

/// A commit's changed files read as git's own `git diff-tree -M --name-status` lists them: a
/// re-indented file under a new name is a deletion and an addition (git scores it a few percent
/// alike), an edited rename is a rename, and a file that became a link is one type change.
TEST(DiffCommit, RenamesAndTypeChangesReadAsGitListsThem) {
  std::string c_code, reindented, edited;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "check(vec, \"item " + std::to_string(i) + "\", NULL);\n";
    c_code += "\t" + line;
    reindented += "        " + line;
    // Every fourth line is replaced, 10 of the 40, so most of the text survives and the pair stays
    // well above the 50% likeness that git asks for by default. The re-indented text differs from
    // the original in all 40 lines.
    edited += i % 4 == 0 ? "\tchanged(" + std::to_string(i) + ");\n" : "\t" + line;
  }
  TempRepo repo;
  repo.write("t-old.c", c_code);
  // Both old files have the same text, but a source is used up by one rename. One of them pairs
  // with renamed.c and the other has to remain a deletion.
  repo.write("moved.c", c_code);
  repo.write("link", "a file\n");
  repo.commit("base", "keep.txt", "k\n");
  repo.git({"rm", "-q", "t-old.c", "moved.c", "link"});
  repo.write("new.c", reindented);
  repo.write("renamed.c", edited);
  std::filesystem::create_symlink("keep.txt", repo.path() / "link");
  const std::string id = repo.commit("change", "keep.txt", "k\n");

  // git's list, as "S path" or "R old -> new" lines.
  std::string want;
  std::istringstream lines(repo.git({"diff-tree", "-r", "-M", "--name-status", id}).out);
  for (std::string line; std::getline(lines, line);) {
    // For a single commit, diff-tree prints the commit's id on a line of its own before the list.
    // That line is recognised by its first seven digits and skipped.
    if (line.size() < 3 || line.starts_with(id.substr(0, 7))) continue;
    const std::size_t tab = line.find('\t');
    const std::string rest = line.substr(tab + 1);
    const std::size_t second = rest.find('\t');
    // A rename line reads "R", a score, a tab, the old path, a tab and the new path, so the second
    // tab splits the two names. Other lines have one path, and the score is left out of the
    // comparison.
    want += line[0] == 'R' ? "R " + rest.substr(0, second) + " -> " + rest.substr(second + 1)
                           : std::string(1, line[0]) + " " + rest;
    want += "\n";
  }
  auto s = open(repo);
  auto files = tessork::core::diff::commit_files(s.repo(), id);
  ASSERT_TRUE(files) << files.error().display();
  std::map<std::string, std::string> got;  // by the new path, as git sorts its list
  for (const auto& f : *files) {
    const char letter = f.status == FileStatus::Renamed      ? 'R'
                        : f.status == FileStatus::TypeChange ? 'T'
                        : f.status == FileStatus::Added      ? 'A'
                        : f.status == FileStatus::Deleted    ? 'D'
                                                             : 'M';
    got[f.path] =
        letter == 'R' ? "R " + f.old_path.value_or("") + " -> " + f.path : letter + (" " + f.path);
  }
  std::string ours;
  for (const auto& [_, line] : got) ours += line + "\n";
  // git's own list is pinned first. If the fixture stopped producing one of the four cases, the
  // comparison below could agree with git and still prove nothing.
  EXPECT_EQ(want, "T link\nA new.c\nR moved.c -> renamed.c\nD t-old.c\n")
      << "the fixture no longer shows the cases";
  // git sorts a rename by its source; compare as sets of lines.
  auto sorted = [](const std::string& text) {
    // A multiset keeps repeated lines, so an entry listed twice would still show as a difference.
    std::multiset<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  };
  EXPECT_EQ(sorted(ours), sorted(want)) << ours;
}

TEST(DiffContext, EveryOneFileDiffHasTheContextGitGivesIt) {
  // Lines 1 to 30, changed by a stash entry, a commit, the index and the working tree in
  // places that are one, a few and many lines apart.
  std::string base;
  for (int i = 1; i <= 30; ++i) base += std::to_string(i) + "\n";
  auto changed = [](std::string text, std::initializer_list<std::pair<int, const char*>> edits) {
    for (const auto& [line, to] : edits) {
      const std::string from = "\n" + std::to_string(line) + "\n";
      text.replace(text.find(from), from.size(), "\n" + std::string(to) + "\n");
    }
    return text;
  };
  TempRepo repo;
  const std::string first = repo.commit("one", "f.txt", base);
  repo.write("f.txt", changed(base, {{8, "t8"}, {22, "t22"}}));
  // Stashing puts the file back to its first version, so the entry's parent is the first commit
  // and its edits do not mix with those committed next.
  repo.git({"stash", "-q"});
  const std::string second = repo.commit(
      "two", "f.txt", changed(base, {{5, "c5"}, {12, "c12"}, {20, "c20\nn20"}, {26, "c26"}}));
  repo.write("f.txt", changed(repo.read("f.txt"), {{2, "s2"}, {28, "s28"}}));
  repo.git({"add", "f.txt"});
  repo.write("f.txt", changed(repo.read("f.txt"), {{15, "u15"}, {16, "u16"}, {29, "u29"}}));
  auto s = open(repo);

  // These values decide which changes share a hunk. In the commit, six unchanged lines lie between
  // 5 and 12 and seven between 12 and 20. With three lines of context the first pair joins, since
  // 6 is not more than twice 3, and the second pair stays apart. With ten lines all four changes
  // share one hunk, and with none each stands alone.
  for (std::uint32_t context : {0u, 1u, 3u, 10u}) {
    const std::string u = "-U" + std::to_string(context);
    struct Read {
      const char* what;
      tessork::core::Result<types::FileDiff> ours;
      std::vector<std::string> git;
    } reads[] = {
        {"a commit",
         diff::file_diff_opts(s.repo(), second, "f.txt", false, context),
         {"show", u, "--format=", second, "--", "f.txt"}},
        {"a comparison",
         diff::compare_commits_file_diff(s.repo(), first, second, "f.txt", false, context),
         {"diff", u, first, second, "--", "f.txt"}},
        {"the staged changes",
         diff::workdir_file_diff_opts(s.repo(), "f.txt", true, false, context),
         {"diff", u, "--cached", "--", "f.txt"}},
        {"the unstaged changes",
         diff::workdir_file_diff_opts(s.repo(), "f.txt", false, false, context),
         {"diff", u, "--", "f.txt"}},
        {"a stash entry",
         tessork::core::stash::stash_file_diff(s.repo(), 0, "f.txt", false, context),
         {"diff", u, "stash@{0}^1", "stash@{0}", "--", "f.txt"}},
    };
    for (auto& r : reads) {
      SCOPED_TRACE(std::string(r.what) + " with " + std::to_string(context) + " context lines");
      ASSERT_TRUE(r.ours) << r.ours.error().display();
      // The headers are part of both strings, so the line ranges and any text after the second
      // "@@" must agree with git as well as the lines.
      EXPECT_EQ(as_git_prints(*r.ours), git_hunks(repo.git(r.git).out));
    }
  }
}

TEST(DiffContext, APointerChangeReadWithLittleContextStillCarriesBothPointers) {
  // The version line stays as it was, so with no context it is not in the hunk; a pointer
  // with an extension line loses it with one line of context too.
  const std::string h1(64, 'a'), h2(64, 'b');
  const std::string ext = "ext-0-foo sha256:" + std::string(64, 'c') + "\n";
  auto with_ext = [&](const std::string& p) {
    // The position just past the first newline puts the extension between the version line and the
    // oid, so the line next to the changed oid is no longer the version line.
    const std::size_t at = p.find('\n') + 1;
    return p.substr(0, at) + ext + p.substr(at);
  };
  struct Case {
    std::string before, after;
  } cases[] = {{pointer(h1, 1234), pointer(h2, 99)},
               {with_ext(pointer(h1, 1234)), with_ext(pointer(h2, 99))}};
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit("add", "big.psd", c.before);
    const std::string id = repo.commit("change", "big.psd", c.after);
    // The index still holds the later pointer, so the unstaged diff runs the other way and its old
    // and new hashes are swapped.
    repo.write("big.psd", c.before);
    auto s = open(repo);
    for (std::uint32_t context : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::to_string(context) + " context lines" +
                   (c.before.find("ext-") != std::string::npos ? ", with an extension" : ""));
      // The commit changed the pointer from h1 to h2; the working tree changes it back.
      struct Read {
        tessork::core::Result<types::FileDiff> one;
        std::string old_hash, new_hash;
      } reads[] = {
          {diff::file_diff_opts(s.repo(), id, "big.psd", false, context), h1, h2},
          {diff::workdir_file_diff_opts(s.repo(), "big.psd", false, false, context), h2, h1},
      };
      for (const auto& r : reads) {
        ASSERT_TRUE(r.one) << r.one.error().display();
        ASSERT_TRUE(r.one->lfs_old && r.one->lfs_new);
        EXPECT_EQ(r.one->lfs_old->oid, "sha256:" + r.old_hash);
        EXPECT_EQ(r.one->lfs_new->oid, "sha256:" + r.new_hash);
      }
    }
  }
}

TEST(DiffCommit, EachSideIsMarkedWhereGitSaysItHasNoNewlineAtTheEnd) {
  struct Case {
    const char* what;
    std::string before, after;
    std::uint32_t context;
    bool old_mark, new_mark;
  } cases[] = {
      {"both last lines changed", "a\nb", "a\nc", 3, true, true},
      {"a final newline taken away", "a\nb\n", "a\nb", 3, false, true},
      {"a final newline given", "a\nb", "a\nb\nc\n", 3, true, false},
      {"a last line without one in the context", "a\nb\nc", "A\nb\nc", 3, true, true},
      {"the same, out of a hunk without context", "a\nb\nc", "A\nb\nc", 0, false, false},
      {"both with newlines", "a\nb\n", "a\nc\n", 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    repo.commit("one", "f.txt", c.before);
    const std::string id = repo.commit("two", "f.txt", c.after);
    auto s = open(repo);
    auto one = diff::file_diff_opts(s.repo(), id, "f.txt", false, c.context);
    ASSERT_TRUE(one) << one.error().display();
    EXPECT_EQ(one->old_no_newline, c.old_mark);
    EXPECT_EQ(one->new_no_newline, c.new_mark);
    // git's mark follows the line it is about: one of the old side, the new side or both.
    bool git_old = false, git_new = false;
    std::istringstream in(
        repo.git({"show", "-U" + std::to_string(c.context), "--format=", id}).out);
    // This holds the sign of the latest line that is not a mark. After "-" the mark belongs to the
    // old side only, after "+" to the new side only, and after a context line to both. For "b"
    // changed to "c", the mark behind "-b" sets the first flag and the one behind "+c" sets the
    // second.
    char last = ' ';
    for (std::string line; std::getline(in, line);) {
      if (line == "\\ No newline at end of file") {
        git_old = git_old || last != '+';
        git_new = git_new || last != '-';
      } else if (!line.empty()) {
        last = line[0];
      }
    }
    // The result is checked against git as well as the table, so a wrong expectation in the table
    // cannot pass unnoticed.
    EXPECT_EQ(one->old_no_newline, git_old);
    EXPECT_EQ(one->new_no_newline, git_new);
  }
}
