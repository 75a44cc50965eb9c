/*
 * Covers the rules by which a path relative to the repository becomes a file path in its working
 * tree, and two helpers that tidy path text. check_relative judges the text alone; safe_join
 * refuses the same text and also follows links on disk, so that nothing ends outside the tree or
 * in the git directory. The tests that need a disk build a fresh Tree and compare messages in
 * full.
 */
#include "core/page_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::page_paths::check_relative;
using tessork::core::page_paths::display_path;
using tessork::core::page_paths::safe_join;
using tessork::core::page_paths::with_slashes;
using tessork::test::TempDir;
namespace fs = std::filesystem;

namespace {

/// A working tree with a ".git" folder, a subfolder, and a folder outside it.
struct Tree {
  // Must stay the first member: the two paths below are initialised from it, in order of
  // declaration.
  TempDir root;
  fs::path work = root.path() / "work";
  fs::path outside = root.path() / "outside";
  Tree() {
    fs::create_directories(work / ".git");
    fs::create_directories(work / "sub");
    fs::create_directories(outside);
  }
  // Folds success and failure into one string, so a test compares either with a single check.
  std::string result(const std::string& rel) const {
    auto r = safe_join(work.string(), rel);
    return r ? "ok" : r.error().display();
  }
};

}  // namespace

// Any ".." is refused, even in "a/../b", which would stay inside. Paths such as "." and "./" are
// refused too, as they name the root and no entry in it.
TEST(Workpath, LexicalRule) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {{"a.txt", true}, {"./a.txt", true},      {"sub/a.txt", true},  {"a/./b", true},
               {"", false},     {"/etc/passwd", false}, {"../secret", false}, {"a/../b", false},
               {".", false},    {"./", false},          {"a/..", false}};
  for (const auto& c : cases) {
    auto r = check_relative(c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.path;
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().display(), "invalid repository path: " + c.path);
    }
  }
}

TEST(Workpath, JoinsInsideTheTree) {
  Tree t;
  auto r = safe_join(t.work.string(), "sub/new.txt");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, t.work / "sub/new.txt");
  EXPECT_EQ(t.result("./a.txt"), "ok");
  // Nothing on this path exists yet; missing folders are no reason to refuse.
  EXPECT_EQ(t.result("missing/deeper/file"), "ok");
}

TEST(Workpath, RefusesTheGitDirectory) {
  Tree t;
  // The name counts at any depth, even where no such folder exists, as in "sub/.git/x".
  for (const char* p : {".git/config", "sub/.git/x", ".git"})
    EXPECT_EQ(t.result(p), std::string("path is inside the git directory: ") + p);
  // A link inside the tree that leads into the git directory.
  fs::create_directory_symlink(t.work / ".git", t.work / "g");
  EXPECT_EQ(t.result("g/config"), "path is inside the git directory: g/config");
}

TEST(Workpath, RefusesLinksThatLeaveTheTree) {
  Tree t;
  std::ofstream(t.outside / "secret") << "x";
  fs::create_directory_symlink(t.outside, t.work / "out");
  fs::create_symlink(t.outside / "secret", t.work / "secret-link");
  // A relative target counts from the link's own folder, so this leads to outside/new-file. The
  // file is missing, but writing through the link would create it there.
  fs::create_symlink("../outside/new-file", t.work / "sub-dangling");
  fs::create_symlink(t.outside / "missing-dir/file", t.work / "sub/dangling-abs");
  for (const char* p :
       {"out/secret", "out/new.txt", "secret-link", "sub-dangling", "sub/dangling-abs"})
    EXPECT_EQ(t.result(p), std::string("path leaves the working tree: ") + p);
}

TEST(Workpath, AllowsLinksThatStayInside) {
  Tree t;
  fs::create_directory_symlink(t.work / "sub", t.work / "alias");
  // Also dangling, but its target would lie in work/sub, so it is allowed.
  fs::create_symlink("sub/not-yet", t.work / "dangling-inside");
  EXPECT_EQ(t.result("alias/file.txt"), "ok");
  EXPECT_EQ(t.result("dangling-inside"), "ok");
  // The link is not resolved in the result.
  EXPECT_EQ(*safe_join(t.work.string(), "alias/file.txt"), t.work / "alias/file.txt");
}

TEST(Workpath, LinkLoopIsRefused) {
  Tree t;
  // Each link points at the other, so the path has no final place and must be refused rather than
  // followed forever.
  fs::create_symlink("loop-b", t.work / "loop-a");
  fs::create_symlink("loop-a", t.work / "loop-b");
  EXPECT_EQ(t.result("loop-a"), "path leaves the working tree: loop-a");
}

TEST(Workpath, NoWorkdirAfterTheLexicalRule) {
  auto r = safe_join(std::nullopt, "a.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::NoWorkdir);
  // The bad text is reported even without a working directory, so the lexical rule comes first.
  auto bad = safe_join(std::nullopt, "../a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid repository path: ../a");
}

TEST(Workpath, WithSlashes) {
  EXPECT_EQ(with_slashes("a\\b\\c.txt"), "a/b/c.txt");
}

TEST(Workpath, DisplayPath) {
  // Trailing separators of both kinds go, but a root keeps one, so "//" gives "/". Backslashes
  // inside the path stay.
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"/", "/"},
               {"//", "/"},
               {"a/", "a"},
               {"a//", "a"},
               {"/x/y/", "/x/y"},
               {"C:\\repo\\", "C:\\repo"},
               {"a/\\/", "a"},
               {"/home/u/repo", "/home/u/repo"}};
  for (const auto& c : cases) EXPECT_EQ(display_path(c.in), c.out) << c.in;
}
