#include "history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "process.hpp"
#include "session.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::TempRepo;
namespace process = tessork::core::process;
namespace types = tessork::core::types;

namespace {

/// Commits the working tree as the given author at a fixed time; returns the new id.
std::string commit_as(TempRepo& repo, const std::string& author, const std::string& message,
                      long when) {
  repo.git({"add", "-A"});
  const std::string date = std::to_string(when) + " +0000";
  process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("commit").arg("-q").arg("-m").arg(message);
  cmd.arg("--author=" + author + " <" + author + "@example.com>");
  cmd.set_env("GIT_AUTHOR_DATE", date).set_env("GIT_COMMITTER_DATE", date);
  auto done = process::run(cmd, std::nullopt);
  EXPECT_TRUE(done.finished && done.finished->success());
  return repo.head();
}

std::string describe(const types::BlameLine& l) {
  return std::to_string(l.line) + " " + l.short_id + " " + l.author_name + " " +
         std::to_string(l.time) + " " + l.summary + " |" + l.content + "|";
}

std::vector<std::string> ids(const std::vector<types::CommitInfo>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

}  // namespace

TEST(History, BlameAcrossSeveralAuthors) {
  TempRepo repo;
  repo.write("poem.txt", "one\ntwo\nthree\n");
  const std::string a = commit_as(repo, "Alice", "first draft", 1700000000);
  repo.write("poem.txt", "one\nTWO\nthree\nfour\r\nfive");
  const std::string b = commit_as(repo, "Bob", "Bob's edit\n\nwith a body", 1700000600);
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto blame = s->blame_file("poem.txt");
  ASSERT_TRUE(blame) << blame.error().display();
  const std::string sa = a.substr(0, 8), sb = b.substr(0, 8);
  // The CR of a CR LF line is dropped, a last line without a line break counts, and two lines
  // of one commit carry the same values.
  std::vector<std::string> expected = {
      "1 " + sa + " Alice 1700000000 first draft |one|",
      "2 " + sb + " Bob 1700000600 Bob's edit |TWO|",
      "3 " + sa + " Alice 1700000000 first draft |three|",
      "4 " + sb + " Bob 1700000600 Bob's edit |four|",
      "5 " + sb + " Bob 1700000600 Bob's edit |five|",
  };
  std::vector<std::string> got;
  for (const auto& l : *blame) got.push_back(describe(l));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(blame->at(1).id, b);
}

TEST(History, BlameRefusals) {
  TempRepo repo;
  repo.commit("text", "a.txt");
  repo.commit("image", "img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  repo.commit("nested", "dir/b.txt");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  auto binary = s->blame_file("img.png");
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().display(), "cannot blame binary file img.png");

  auto missing = s->blame_file("nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().kind == ErrorKind::Git ||
              missing.error().kind == ErrorKind::FileNotInCommit)
      << missing.error().display();

  TempRepo empty;
  auto e = RepoSession::open(empty.str());
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->blame_file("a.txt"));
}

TEST(History, FileHistory) {
  TempRepo repo;
  const std::string c1 = repo.commit("c1", "other.txt", "1");
  const std::string c2 = repo.commit("c2", "f.txt", "added");
  const std::string c3 = repo.commit("c3", "other.txt", "3");
  const std::string c4 = repo.commit("c4", "f.txt", "changed");
  const std::string c5 = repo.commit("c5", "other.txt", "5");
  repo.git({"mv", "f.txt", "g.txt"});
  const std::string c6 = repo.commit("c6 rename", "other.txt", "6");
  repo.git({"rm", "-q", "other.txt"});
  const std::string c7 = repo.commit("c7 delete", "dir/x.txt", "x");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);

  struct Case {
    std::string path;
    std::size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"f.txt", 10, {c6, c4, c2}},  // the rename removes it: that commit counts
      {"f.txt", 1, {c6}},
      {"g.txt", 10, {c6}},  // renames are not followed
      {"other.txt", 10, {c7, c6, c5, c3, c1}},
      {"dir", 10, {c7}},  // a folder is followed as its tree
      {"never.txt", 10, {}},
      {"f.txt", 0, {}},
  };
  for (const auto& c : cases) {
    auto got = s->file_history(c.path, c.limit);
    ASSERT_TRUE(got) << c.path << ": " << got.error().display();
    EXPECT_EQ(ids(*got), c.expected) << c.path << " limit " << c.limit;
  }
  auto newest = s->file_history("f.txt", 1);
  EXPECT_EQ(newest->front().summary, "c6 rename");
  EXPECT_EQ(newest->front().parent_ids, std::vector<std::string>{c5});

  TempRepo empty;
  auto e = RepoSession::open(empty.str());
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->file_history("f.txt", 10));
}

TEST(History, FileHistoryFollowsOnlyTheFirstParent) {
  TempRepo repo;
  const std::string base = repo.commit("base", "f.txt", "base");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string side = repo.commit("side change", "f.txt", "side");
  repo.git({"checkout", "-q", "main"});
  repo.commit("main other", "o.txt", "o");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = repo.head();
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto got = s->file_history("f.txt", 10);
  ASSERT_TRUE(got);
  // The merge differs from its first parent and is listed, although it equals the second.
  EXPECT_EQ(ids(*got), (std::vector<std::string>{merge, side, base}));
}
