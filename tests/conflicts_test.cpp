/*
 * Checks the parsing and resolving of merge conflict markers, and the reading and writing of
 * working-tree files, mostly against real temporary git repositories. Parser tests hand text
 * straight to parse and compare its segments through a compact text form. The resolving tests
 * write a conflicted file, resolve a block by its index and compare the whole file afterwards, and
 * refusals are compared by their exact error text. Block indexes count conflicts from zero and
 * leave plain segments out; a resolved block is gone from the file, so the blocks after it move
 * down by one.
 */
#include "core/conflicts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "core/diff.hpp"
#include "core/session.hpp"
#include "core/working_tree.hpp"
#include "fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace conflicts = tessork::core::conflicts;
namespace fs = std::filesystem;

namespace {

/// Segments as one comparable text: "P[a,b]" for plain, "C[ours|theirs]" for a block.
std::string describe(const std::vector<conflicts::Segment>& segments) {
  // Joins with commas and no trailing one. No lines at all give an empty string, so an empty side
  // shows as nothing between its bar and bracket, as in "C[|t]".
  auto list = [](const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + lines[i];
    return out;
  };
  std::string out;
  // An empty plain segment would print as "P[]", so a case that expects "" demands that there be
  // no segments at all, not one without lines.
  for (const auto& s : segments) {
    if (!out.empty()) out += " ";
    out += s.is_conflict ? "C[" + list(s.ours) + "|" + list(s.theirs) + "]"
                         : "P[" + list(s.lines) + "]";
  }
  return out;
}

/// A repository with one commit, opened as a session.
struct Repo {
  // Must stay declared before the session: members are initialised in this order, and the session
  // is opened from this repository. Destruction runs the other way, so the session goes before the
  // repository it was opened on.
  TempRepo repo;
  RepoSession session;
  Repo() : session(open(repo)) {}
  // The commit comes before the opening, so the session starts on a repository that already has
  // history and one tracked file, base.txt.
  static RepoSession open(TempRepo& r) {
    r.commit("base", "base.txt");
    return std::move(*RepoSession::open(r.str()));
  }
  git_repository* git() const { return session.repo(); }
};

// Splits into six segments: top, block 0, mid, block 1, block 2, end. Blocks 1 and 2 touch, with
// no plain segment between them, and both carry a base section while block 0 has none. Block index
// and segment index differ: block 1 is segment 3 and block 2 is segment 4.
const std::string kThreeBlocks =
    "top\n"
    "<<<<<<< HEAD\nours0\n=======\ntheirs0\n>>>>>>> other\n"
    "mid\n"
    "<<<<<<< HEAD\nours1\n||||||| base\nbase1\n=======\ntheirs1\n>>>>>>> other\n"
    "<<<<<<< HEAD\nours2\n||||||| base\nbase2\n=======\ntheirs2\n>>>>>>> other\n"
    "end\n";

}  // namespace

TEST(ConflictParse, Segments) {
  // Line ends are not part of a segment's lines, so "a\nb", "a\nb\n" and the CRLF form give the
  // same segments. Whoever writes a file back has to take the line ends from the text itself.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {"a\nb\n", "P[a,b]"},
      {"a\nb", "P[a,b]"},
      {"a\r\nb\r\n", "P[a,b]"},
      {"<<<<<<< HEAD\no\n=======\nt\n>>>>>>> x\nafter\n", "C[o|t] P[after]"},
      {"<<<<<<<\no\n=======\nt\n>>>>>>>\n<<<<<<<\no2\n=======\nt2\n>>>>>>>", "C[o|t] C[o2|t2]"},
      // The base section belongs to neither side.
      {"<<<<<<< a\no\n||||||| base\nb\n=======\nt\n>>>>>>> c\n", "C[o|t]"},
      // Six characters are no marker, nor are longer runs of a marker character.
      {"<<<<<<\nx\n", "P[<<<<<<,x]"},
      {"<<<<<<<<\nx\n", "P[<<<<<<<<,x]"},
      {"<<<<<<< a\n==========\no\n=======\nt\n>>>>>>>>\n>>>>>>> b\n", "C[==========,o|t,>>>>>>>>]"},
      // A second opening marker inside a block is content of the side it stands in.
      {"<<<<<<< a\n<<<<<<< b\n=======\nt\n>>>>>>> c\n", "C[<<<<<<< b|t]"},
      // Empty sides.
      {"<<<<<<< a\n=======\n>>>>>>> b\n", "C[|]"},
  };
  for (const auto& c : cases) {
    // No marker length is passed here, so the cases rest on the default, under which seven
    // characters make a marker.
    auto r = conflicts::parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(describe(*r), c.expected) << c.text;
  }
}

TEST(ConflictParse, MarkersOfTheGivenLengthOnly) {
  // One run of ten for each kind of marker, matching the length passed to parse below.
  const std::string l(10, '<'), e(10, '='), g(10, '>');
  struct Case {
    std::string text, expected;
  } cases[] = {
      {l + " HEAD\no\n" + e + "\nt\n" + g + " x\n", "C[o|t]"},
      // Seven-character lines are content, inside a block and outside it.
      {"<<<<<<< a\n" + l + "\n<<<<<<< b\n=======\n" + e + "\nt\n>>>>>>>\n" + g + "\n",
       "P[<<<<<<< a] C[<<<<<<< b,=======|t,>>>>>>>]"},
      // So are longer runs.
      {l + "<\n", "P[" + l + "<]"},
  };
  // In the second case "<<<<<<< a" stays plain and the run of ten opens the block. "<<<<<<< b" and
  // "=======" are then our side's content, the ten equals signs switch sides, and ">>>>>>>" is
  // their content until the run of ten closes the block.
  for (const auto& c : cases) {
    auto r = conflicts::parse(c.text, 10);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(describe(*r), c.expected) << c.text;
  }
}

TEST(ConflictParse, UnterminatedBlock) {
  // The block is left open in three ways: after the separator, right after the opening marker on
  // the last line, and with a closing run of eight characters, which is one too long to count.
  // Text before the block, the "x" of the second input, does not turn the error into a partial
  // result.
  for (const char* text : {"<<<<<<< a\no\n=======\nt\n", "x\n<<<<<<<\n", "<<<<<<< a\n>>>>>>>>\n"}) {
    auto r = conflicts::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), "unterminated conflict markers in file");
  }
}

TEST(ConflictSegments, FileToPageSegments) {
  Repo r;
  r.repo.write("c.txt", kThreeBlocks);
  // Goes through the session's repository and a path inside it, unlike the parser tests, so
  // finding and reading the file is covered too.
  auto segs = tessork::core::conflicts::conflict_segments(r.session.repo(), "c.txt");
  ASSERT_TRUE(segs) << segs.error().display();
  ASSERT_EQ(segs->size(), 6u);
  EXPECT_FALSE((*segs)[0].is_conflict);
  EXPECT_EQ((*segs)[0].lines, std::vector<std::string>{"top"});
  EXPECT_TRUE((*segs)[1].is_conflict);
  // A conflict segment keeps its text in ours and theirs; lines is for plain segments.
  EXPECT_TRUE((*segs)[1].lines.empty());
  EXPECT_EQ((*segs)[1].ours, std::vector<std::string>{"ours0"});
  EXPECT_EQ((*segs)[1].theirs, std::vector<std::string>{"theirs0"});
  // Segment 4 is the third block. It directly follows the second, which shows that no empty plain
  // segment is put between neighbours.
  EXPECT_TRUE((*segs)[4].is_conflict);
  EXPECT_EQ((*segs)[4].theirs, std::vector<std::string>{"theirs2"});

  // An empty file is a success with zero segments, not an error.
  r.repo.write("empty.txt", "");
  EXPECT_TRUE(tessork::core::conflicts::conflict_segments(r.session.repo(), "empty.txt")->empty());
}

TEST(ConflictResolve, OneBlockOfThree) {
  // The middle block is the one resolved, so a wrong count in either direction would show. For
  // "both", our lines come before theirs, and the base line is dropped for every choice.
  struct Case {
    std::string choice, lines;
  } cases[] = {{"ours", "ours1\n"}, {"theirs", "theirs1\n"}, {"both", "ours1\ntheirs1\n"}};
  for (const auto& c : cases) {
    // A resolution rewrites the file, so a fresh repository and file are set up for each choice.
    Repo r;
    r.repo.write("c.txt", kThreeBlocks);
    auto ok =
        tessork::core::conflicts::resolve_conflict_block(r.session.repo(), "c.txt", 1, c.choice);
    ASSERT_TRUE(ok) << ok.error().display();
    // Blocks 0 and 2 must come back byte for byte, markers, labels and base section included.
    // Rebuilding the file from parsed segments would lose the labels and base2, since segments do
    // not carry them.
    EXPECT_EQ(
        r.repo.read("c.txt"),
        "top\n<<<<<<< HEAD\nours0\n=======\ntheirs0\n>>>>>>> other\nmid\n" + c.lines +
            "<<<<<<< HEAD\nours2\n||||||| base\nbase2\n=======\ntheirs2\n>>>>>>> other\nend\n")
        << c.choice;
  }
}

TEST(ConflictResolve, CustomText) {
  Repo r;
  const std::string file = "a\n<<<<<<< HEAD\no\n=======\nt\n>>>>>>> x\nb\n";
  r.repo.write("c.txt", file);
  // The file uses LF, so the CRLF inside the custom text becomes LF. The text has no final line
  // end, so one is added; otherwise "y" and the following "b" would run together into one line.
  ASSERT_TRUE(
      tessork::core::conflicts::resolve_conflict_custom(r.session.repo(), "c.txt", 0, "x\r\ny"));
  EXPECT_EQ(r.repo.read("c.txt"), "a\nx\ny\nb\n");

  // The first resolution removed the markers, so the conflicted text is put back before block 0
  // can be resolved again.
  r.repo.write("c.txt", file);
  // Empty custom text deletes the block outright. No blank line is left between "a" and "b".
  ASSERT_TRUE(tessork::core::conflicts::resolve_conflict_custom(r.session.repo(), "c.txt", 0, ""));
  EXPECT_EQ(r.repo.read("c.txt"), "a\nb\n");
}

TEST(ConflictResolve, KeepsLineEnds) {
  Repo r;
  // CRLF files stay CRLF, the custom text's own line ends included.
  r.repo.write("crlf.txt", "a\r\n<<<<<<< HEAD\r\no\r\n=======\r\nt\r\n>>>>>>> x\r\nb\r\n");
  ASSERT_TRUE(
      tessork::core::conflicts::resolve_conflict_custom(r.session.repo(), "crlf.txt", 0, "x\ny"));
  EXPECT_EQ(r.repo.read("crlf.txt"), "a\r\nx\r\ny\r\nb\r\n");

  // A closing marker on the last line without a line feed: the result has none either.
  r.repo.write("nofinal.txt", "a\n<<<<<<< HEAD\no\n=======\nt\n>>>>>>> x");
  // The chosen side's "t" had a line feed inside the block, but the block itself ended without one
  // at the end of the file, and it is the block's ending that decides.
  ASSERT_TRUE(tessork::core::conflicts::resolve_conflict_block(r.session.repo(), "nofinal.txt", 0,
                                                               "theirs"));
  EXPECT_EQ(r.repo.read("nofinal.txt"), "a\nt");
}

TEST(ConflictResolve, RefusalsLeaveTheFileAlone) {
  Repo r;
  const std::string file = "<<<<<<< HEAD\no\n=======\nt\n>>>>>>> x\n";
  r.repo.write("c.txt", file);
  // The third case has both a bad index and a bad choice, and the index is what gets reported. The
  // second shows that choices are case-sensitive.
  struct Case {
    std::uint32_t block;
    std::string choice, error;
  } cases[] = {{0, "mine", "unknown conflict choice: mine"},
               {0, "Ours", "unknown conflict choice: Ours"},
               {1, "mine", "conflict block 1 not found in c.txt"},
               {1, "ours", "conflict block 1 not found in c.txt"}};
  for (const auto& c : cases) {
    auto res = tessork::core::conflicts::resolve_conflict_block(r.session.repo(), "c.txt", c.block,
                                                                c.choice);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().display(), c.error);
    // Checked after each refusal, because the cases share one file and a stray write would also
    // spoil those that follow.
    EXPECT_EQ(r.repo.read("c.txt"), file);
  }
  auto custom =
      tessork::core::conflicts::resolve_conflict_custom(r.session.repo(), "c.txt", 3, "x");
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().display(), "conflict block 3 not found in c.txt");

  // Choosing a side for block 0 fails although its opening marker is there: without a closing
  // marker the extent of the block is unknown, and guessing it could swallow the rest of the file.
  r.repo.write("open.txt", "<<<<<<< HEAD\no\n");
  auto open =
      tessork::core::conflicts::resolve_conflict_block(r.session.repo(), "open.txt", 0, "ours");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), "unterminated conflict markers in file");
  EXPECT_EQ(r.repo.read("open.txt"), "<<<<<<< HEAD\no\n");
}

TEST(ConflictResolve, FailedWriteKeepsTheConflictedFile) {
  Repo r;
  const std::string file = "<<<<<<< HEAD\no\n=======\nt\n>>>>>>> x\n";
  r.repo.write("c.txt", file);
  // A file-size limit makes the write fail part-way (root ignores permissions, not limits).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Eight bytes is far below the 100 characters to be written, so the write cannot complete. Only
  // the soft limit is lowered, which lets the process raise it again without privileges.
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  auto res = tessork::core::conflicts::resolve_conflict_custom(r.session.repo(), "c.txt", 0,
                                                               std::string(100, 'x'));
  // The limit and the signal handler apply to the whole process, so both are restored before the
  // first assertion. A fatal assertion returns from the test at once and would otherwise leave
  // them set for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().display(), "failed to write c.txt: File too large (os error 27)");
  // The old content survives whole. Truncating the file in place before writing would have
  // destroyed both sides of the conflict here.
  EXPECT_EQ(r.repo.read("c.txt"), file);
  // No temporary file is left behind.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(r.repo.path()))
    entries += e.path().filename() != ".git";
  EXPECT_EQ(entries, 2u);  // base.txt and c.txt
}

TEST(ConflictResolve, KeepsModeAndWritesThroughInsideLinks) {
  Repo r;
  r.repo.write("run.sh", "<<<<<<< HEAD\no\n=======\nt\n>>>>>>> x\n");
  // The executable bits are the point: a file created anew gets default permissions unless the old
  // mode is carried over.
  fs::permissions(r.repo.path() / "run.sh", fs::perms(0755));
  ASSERT_TRUE(
      tessork::core::conflicts::resolve_conflict_block(r.session.repo(), "run.sh", 0, "ours"));
  EXPECT_EQ(fs::status(r.repo.path() / "run.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(r.repo.read("run.sh"), "o\n");

  // The target is relative to the link's own directory, so it stays inside the working tree. Links
  // that lead outside are refused, as PathsThatLeaveTheTree shows.
  fs::create_symlink("run.sh", r.repo.path() / "link.sh");
  ASSERT_TRUE(tessork::core::conflicts::write_workdir_file(r.session.repo(), "link.sh", "new\n"));
  // The link must remain a link with its target updated. Renaming a new file onto the link's own
  // path would replace the link and leave run.sh with the old text.
  EXPECT_TRUE(fs::is_symlink(r.repo.path() / "link.sh"));
  EXPECT_EQ(r.repo.read("run.sh"), "new\n");
}

TEST(WorkdirFiles, ReadAndWrite) {
  Repo r;
  // Written as "./new.txt" and read back as "new.txt": a leading "./" names the same file and is
  // accepted.
  ASSERT_TRUE(
      tessork::core::conflicts::write_workdir_file(r.session.repo(), "./new.txt", "hello\n"));
  EXPECT_EQ(*tessork::core::conflicts::read_workdir_file(r.session.repo(), "new.txt"), "hello\n");
  // Writing an empty string over an existing file empties it; it neither deletes the file nor
  // counts as nothing to do.
  ASSERT_TRUE(tessork::core::conflicts::write_workdir_file(r.session.repo(), "new.txt", ""));
  EXPECT_EQ(r.repo.read("new.txt"), "");

  struct Case {
    std::string path, error;
  } reads[] = {
      {"missing.txt", "failed to read missing.txt: No such file or directory (os error 2)"},
      {"bad.txt", "failed to read bad.txt: stream did not contain valid UTF-8"}};
  // Neither of these bytes can occur in UTF-8, so the read is refused instead of returning text
  // with replaced characters.
  r.repo.write("bad.txt", "\xff\xfe");
  for (const auto& c : reads) {
    auto res = tessork::core::conflicts::read_workdir_file(r.session.repo(), c.path);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().display(), c.error);
  }
  // Missing parent directories are not created; the write fails with the system's own error,
  // naming the path as the caller gave it.
  auto nodir =
      tessork::core::conflicts::write_workdir_file(r.session.repo(), "no/such/dir.txt", "x");
  ASSERT_FALSE(nodir);
  EXPECT_EQ(nodir.error().display(),
            "failed to write no/such/dir.txt: No such file or directory (os error 2)");
}

TEST(WorkdirFiles, PathsThatLeaveTheTree) {
  Repo r;
  tessork::test::TempDir outside;
  std::ofstream(outside.path() / "secret") << "secret\n";
  // A link to a directory outside. The file secret really exists behind it, so the refusal of
  // "out/secret" cannot be mistaken for a missing file.
  fs::create_directory_symlink(outside.path(), r.repo.path() / "out");
  // The target does not exist yet. An ordinary open for writing would follow the link and create
  // it outside the tree, so a check that looks at existing files alone would not be enough.
  fs::create_symlink(outside.path() / "planted", r.repo.path() / "dangling");
  struct Case {
    std::string path, error;
  } cases[] = {{"../secret", "invalid repository path: ../secret"},
               {"/etc/passwd", "invalid repository path: /etc/passwd"},
               {"", "invalid repository path: "},
               {".git/config", "path is inside the git directory: .git/config"},
               {"out/secret", "path leaves the working tree: out/secret"},
               {"dangling", "path leaves the working tree: dangling"}};
  // Reading, writing and segmenting must refuse a path with the same message, so that the three
  // entry points keep to one path rule.
  for (const auto& c : cases) {
    auto read = tessork::core::conflicts::read_workdir_file(r.session.repo(), c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().display(), c.error);
    auto write = tessork::core::conflicts::write_workdir_file(r.session.repo(), c.path, "x");
    ASSERT_FALSE(write) << c.path;
    EXPECT_EQ(write.error().display(), c.error);
    auto segs = tessork::core::conflicts::conflict_segments(r.session.repo(), c.path);
    ASSERT_FALSE(segs) << c.path;
    EXPECT_EQ(segs.error().display(), c.error);
  }
  // The error alone does not prove that nothing was written, so the link's target is looked for as
  // well.
  EXPECT_FALSE(fs::exists(outside.path() / "planted"));
}

TEST(WorkdirFiles, BareRepository) {
  // A repository without a working tree can still be opened as a session; the error comes when a
  // working file is asked for.
  TempRepo bare(true);
  auto s = RepoSession::open(bare.str());
  ASSERT_TRUE(s);
  auto res = tessork::core::conflicts::read_workdir_file(s->repo(), "a.txt");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::NoWorkdir);
}

TEST(ConflictResolve, RealMergeConflictBlockByBlock) {
  TempRepo repo;
  // Eight unchanged lines keep the two edits far enough apart for git to report two blocks instead
  // of joining them into one.
  const std::string mid = "3\n4\n5\n6\n7\n8\n9\n10\n";
  repo.commit("base", "f.txt", "1\n2\n" + mid + "11\n12\n");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit("theirs", "f.txt", "1\nT2\n" + mid + "T11\n12\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("ours", "f.txt", "1\nO2\n" + mid + "O11\n12\n");
  // git exits with a failure status when a merge conflicts, and that conflict is what the test
  // needs.
  repo.git({"merge", "other"}, /*may_fail=*/true);
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto segs = tessork::core::conflicts::conflict_segments(s->repo(), "f.txt");
  ASSERT_TRUE(segs) << segs.error().display();
  ASSERT_EQ(segs->size(), 5u);  // 1, block, 3-10, block, 12
  // The later block goes first, so block 0 keeps its index. In the other order, the second call
  // would have to name block 0 again, because the remaining block would have moved down.
  ASSERT_TRUE(tessork::core::conflicts::resolve_conflict_block(s->repo(), "f.txt", 1, "theirs"));
  ASSERT_TRUE(tessork::core::conflicts::resolve_conflict_block(s->repo(), "f.txt", 0, "ours"));
  EXPECT_EQ(repo.read("f.txt"), "1\nO2\n" + mid + "T11\n12\n");
}

TEST(WorkdirFiles, FifosAndDevicesAreRefusedWithoutBlocking) {
  Repo r;
  // Opening a FIFO for reading normally waits until someone opens it for writing. No one does
  // here, so code that opens it like a plain file would hang.
  ASSERT_EQ(::mkfifo((r.repo.path() / "pipe").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string error;
  };
  // Generic because the calls return different result types; it brings them down to one comparable
  // string, with a fixed text for success.
  auto error_of = [](const auto& result) {
    return result ? std::string("(no error)") : result.error().display();
  };
  std::vector<Case> cases = {
      {"read fifo",
       [&] {
         return error_of(tessork::core::conflicts::read_workdir_file(r.session.repo(), "pipe"));
       },
       "failed to read pipe: not a regular file"},
      {"segments fifo",
       [&] {
         return error_of(tessork::core::conflicts::conflict_segments(r.session.repo(), "pipe"));
       },
       "failed to read pipe: not a regular file"},
      {"stage fifo",
       [&] { return error_of(tessork::core::working_tree::stage_file(r.session.repo(), "pipe")); },
       "not a regular file: pipe"},
      {"ignore rules in a fifo",
       [&] {
         // The FIFO takes the place of .gitignore for this one call and is moved back afterwards,
         // since later cases look for it under "pipe".
         fs::rename(r.repo.path() / "pipe", r.repo.path() / ".gitignore");
         auto e = error_of(tessork::core::working_tree::add_to_gitignore(r.session.repo(), "x"));
         fs::rename(r.repo.path() / ".gitignore", r.repo.path() / "pipe");
         return e;
       },
       "failed to write .gitignore: not a regular file"},
      // These pass a FIFO by.
      {"stage all",
       [&] { return error_of(tessork::core::working_tree::stage_all(r.session.repo())); },
       "(no error)"},
      {"diff fifo",
       [&] {
         // The diff finds no change to show for the FIFO, so it answers with an error about the
         // path and never opens it for content.
         return error_of(
             tessork::core::diff::workdir_file_diff_opts(r.session.repo(), "pipe", false, false));
       },
       "file not changed in this commit: pipe"},
  };
  // A device node needs privileges a test machine may not grant; where it can be made, the
  // null device stands for every device.
  if (::mknod((r.repo.path() / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) {
    // The node is made before the loop runs, so the earlier "stage all" case meets it too and has
    // to pass it by.
    cases.push_back({"read device",
                     [&] {
                       return error_of(
                           tessork::core::conflicts::read_workdir_file(r.session.repo(), "null"));
                     },
                     "failed to read null: not a regular file"});
    cases.push_back({"stage device",
                     [&] {
                       return error_of(
                           tessork::core::working_tree::stage_file(r.session.repo(), "null"));
                     },
                     "not a regular file: null"});
  }
  for (const auto& c : cases) {
    // Runs on its own thread so that the test can give up waiting. The future's destructor waits
    // for that thread, so leaving the loop body with the call still blocked would hang the test
    // all the same.
    auto answer = std::async(std::launch::async, c.run);
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let the blocked reader or writer go before failing, so the test ends: a reader held
      // open takes what a writer writes, a writer opened and closed gives a reader its end.
      ADD_FAILURE() << c.what << " blocked";
      std::vector<int> readers;
      // The FIFO has either name, depending on whether the call got stuck during the .gitignore
      // case. The name not in use fails to open and yields -1, which is skipped when closing.
      for (const char* name : {"pipe", ".gitignore"}) {
        const fs::path fifo = r.repo.path() / name;
        // Non-blocking, so this open succeeds at once without a writer. It comes first because a
        // non-blocking open for writing fails when no reader has the FIFO open.
        readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        if (int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
      }
      // The readers stay open until the call has returned; closing them sooner could block a
      // writer again or break its write.
      answer.wait();
      for (int fd : readers)
        if (fd >= 0) ::close(fd);
      continue;
    }
    EXPECT_EQ(answer.get(), c.error) << c.what;
  }
  // Nothing may have entered the index, neither through the refused stage_file calls nor through
  // stage_all, which succeeded.
  EXPECT_EQ(r.repo.git({"diff", "--cached", "--name-only"}).out, "");
  // The session still answers.
  EXPECT_TRUE(r.session.status());
}

/// A script whose here-document holds conflict markers of git's default length, changed on two
/// branches so that the merge's conflict block takes the here-document in.
TEST(ConflictResolve, LongMarkersResolveAsGitsOwnSideChoice) {
  // The here-document's markers are seven characters long under longer markers of git's, and
  // longer than git's own seven without the attribute.
  auto script = [](const std::string& side, std::size_t inner) {
    // Only the lines that carry the side's name differ between branches. The marker lines of the
    // here-document are identical on both sides and lie between the changes, so they can end up
    // within git's own conflict block.
    return "#!/bin/sh\nstart\ncat >expect-" + side + " <<-EOF\n" + std::string(inner, '<') +
           " HEAD\n" + side + " line\n" + std::string(inner, '=') + "\n" + side + " other\n" +
           std::string(inner, '>') + " side\nEOF\nend\n";
  };
  struct Case {
    std::string where;  ///< "", "tree" (a committed .gitattributes) or "info"
    int size;           ///< the attribute's value; 0 for none
  } cases[] = {{"", 0}, {"tree", 10}, {"tree", 32}, {"info", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + " " + std::to_string(c.size));
    TempRepo repo;
    if (c.where == "tree")
      repo.write(".gitattributes", "*.sh conflict-marker-size=" + std::to_string(c.size) + "\n");
    // Attributes in .git/info belong to the repository's local settings and not to the working
    // tree, so the marker length has to be found there as well.
    if (c.where == "info") repo.write(".git/info/attributes", "*.sh conflict-marker-size=32\n");
    // The inner markers always differ in length from git's: 7 against 10 or 32 when the attribute
    // is set, 10 against 7 when it is not. Taking any long run for a marker would cut the block in
    // the wrong place.
    const std::size_t inner = c.size ? 7 : 10;
    repo.commit("base", "t.sh", script("base", inner));
    repo.git({"checkout", "-q", "-b", "side"});
    repo.commit("theirs", "t.sh", script("theirs", inner));
    repo.git({"checkout", "-q", "main"});
    const std::string ours = repo.commit("ours", "t.sh", script("ours", inner));

    // git's own result for each side, then the conflicted file.
    std::map<std::string, std::string> expected;
    for (const std::string side : {"ours", "theirs"}) {
      // The -X option settles conflicting parts in favour of the named side and merges the rest as
      // usual, which gives the file a block-by-block resolution should end up with.
      repo.git({"merge", "-q", "-X", side, "side"});
      expected[side] = repo.read("t.sh");
      // Undoes the merge commit, so that the next merge, the conflicting one included, starts from
      // our commit again.
      repo.git({"reset", "-q", "--hard", ours});
    }
    repo.git({"merge", "side"}, /*may_fail=*/true);
    const std::string conflicted = repo.read("t.sh");
    const std::size_t n = c.size ? static_cast<std::size_t>(c.size) : 7;
    // Confirms that the merge conflicted and that git used the expected length, 7, 10 or 32.
    // Without this, a case could pass without testing the length it names.
    ASSERT_NE(conflicted.find("\n" + std::string(n, '<') + " HEAD\n"), std::string::npos)
        << conflicted;

    auto s = RepoSession::open(repo.str());
    ASSERT_TRUE(s);
    auto segs = conflicts::conflict_segments(s->repo(), "t.sh");
    ASSERT_TRUE(segs) << segs.error().display();
    // How many blocks there are depends on how git groups the changes, so they are counted instead
    // of assumed.
    std::uint32_t blocks = 0;
    for (const auto& seg : *segs) blocks += seg.is_conflict ? 1 : 0;
    ASSERT_GE(blocks, 1u);
    for (const std::string side : {"ours", "theirs"}) {
      // Puts the conflicted text back, since the pass for the previous side resolved every block.
      repo.write("t.sh", conflicted);
      for (std::uint32_t b = 0; b < blocks; ++b) {
        // The index stays 0 on purpose: each call removes the first block and the next one becomes
        // block 0. With two blocks, passing b would ask for block 1 when just block 0 is left.
        auto done = conflicts::resolve_conflict_block(s->repo(), "t.sh", 0, side);
        ASSERT_TRUE(done) << done.error().display();
      }
      EXPECT_EQ(repo.read("t.sh"), expected[side]) << side;
    }
  }
}
