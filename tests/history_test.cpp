#include "core/history.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/commits.hpp"
#include "core/git2.hpp"
#include "core/graph_internal.hpp"
#include "core/history_reading.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/session.hpp"
#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::core::ErrorKind;
using tessork::core::session::RepoSession;
using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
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
  auto blame = tessork::core::history::blame_file(*s->read_location(), "poem.txt");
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

// Blames keep the repository they opened for the next blame: each later blame must still see
// the repository as it is then.
TEST(History, BlameSeesWhatChangedSinceTheLastBlame) {
  TempRepo repo;
  repo.commit("one", "f.txt", "a\n");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto blamed_by = [&] {
    std::vector<std::string> out;
    auto blame = tessork::core::history::blame_file(*s->read_location(), "f.txt");
    EXPECT_TRUE(blame) << blame.error().display();
    if (blame)
      for (const auto& l : *blame) out.push_back(l.id + " " + l.summary + " " + l.content);
    return out;
  };
  ASSERT_EQ(blamed_by().size(), 1u);
  const std::string two = repo.commit("two", "f.txt", "a\nb\n");
  // A new commit, loose; then the same history packed, its loose objects gone.
  EXPECT_EQ(blamed_by().back(), two + " two b");
  repo.git({"gc", "-q", "--prune=now"});
  const std::string three = repo.commit("three", "f.txt", "a\nb\nc\n");
  repo.git({"repack", "-q", "-a", "-d"});
  repo.git({"prune-packed"});
  EXPECT_EQ(blamed_by().back(), three + " three c");
  // HEAD moved back, to a commit whose file is shorter.
  repo.git({"reset", "-q", "--hard", two});
  EXPECT_EQ(blamed_by().back(), two + " two b");
  // Another repository made at the same place: its own history, not the one blamed before.
  std::filesystem::remove_all(repo.path() / ".git");
  repo.git({"init", "-q", "-b", "main"});
  const std::string other = repo.commit("other", "f.txt", "z\n");
  EXPECT_EQ(blamed_by(), std::vector<std::string>{other + " other z"});
}

// The whole blame and the streamed one refuse alike; the streamed one finds a binary file
// only after its git has started, and must still answer the refusal, with no line sent.
TEST(History, BlameRefusals) {
  namespace history = tessork::core::history;
  TempRepo repo;
  repo.commit("text", "a.txt");
  repo.commit("image", "img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  repo.commit("nested", "dir/b.txt");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  TempRepo empty;
  auto e = RepoSession::open(empty.str());
  ASSERT_TRUE(e);

  struct Case {
    const RepoSession* session;
    const char* file;
    const char* error;  // the exact text, or null where git's or ours may answer
  } cases[] = {
      {&*s, "img.png", "cannot blame binary file img.png"},
      {&*s, "nope.txt", nullptr},
      {&*s, "dir", nullptr},
      {&*e, "a.txt", nullptr},
  };
  for (const auto& c : cases) {
    auto whole = history::blame_file(*c.session->read_location(), c.file);
    ASSERT_FALSE(whole) << c.file;
    bool sent = false;
    history::BlameSink sink;
    sink.text = [&](const std::vector<std::string>&) { sent = true; };
    sink.found = [&](auto, auto) { return true; };
    auto streamed = history::blame_file_streaming(*c.session->read_location(), c.file, sink);
    ASSERT_FALSE(streamed) << c.file;
    EXPECT_FALSE(sent) << c.file;
    EXPECT_EQ(streamed.error().display(), whole.error().display()) << c.file;
    if (c.error != nullptr)
      EXPECT_EQ(whole.error().display(), c.error);
    else
      EXPECT_TRUE(whole.error().kind == ErrorKind::Git ||
                  whole.error().kind == ErrorKind::FileNotInCommit)
          << whole.error().display();
  }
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
    auto got = tessork::core::history::file_history(*s->read_location(), c.path, c.limit);
    ASSERT_TRUE(got) << c.path << ": " << got.error().display();
    EXPECT_EQ(ids(*got), c.expected) << c.path << " limit " << c.limit;
  }
  auto newest = tessork::core::history::file_history(*s->read_location(), "f.txt", 1);
  EXPECT_EQ(newest->front().summary, "c6 rename");
  EXPECT_EQ(newest->front().parent_ids, std::vector<std::string>{c5});

  TempRepo empty;
  auto e = RepoSession::open(empty.str());
  ASSERT_TRUE(e);
  EXPECT_FALSE(tessork::core::history::file_history(*e->read_location(), "f.txt", 10));
}

TEST(History, FileHistoryListsAChildBeforeItsParentOfTheSameTime) {
  // Every commit at one time; the merge names its first parent's grandparent as its second,
  // which a walk in time order reaches before that grandparent's own child.
  TempRepo repo;
  constexpr long kWhen = 1700000000;
  std::string p;
  for (const char* name : {"p", "c", "x"}) {
    repo.write("f.txt", std::string(name) + "\n");
    const std::string made = commit_as(repo, "a", name, kWhen);
    if (p.empty()) p = made;
  }
  repo.write("f.txt", "m\n");
  repo.git({"add", "f.txt"});
  const std::string tree = tessork::test::trimmed(repo.git({"write-tree"}).out);
  process::Command merge{.program = "git"};
  merge.arg("-C").arg(repo.str()).arg("commit-tree").arg(tree).arg("-p").arg("HEAD").arg("-p");
  merge.arg(p).arg("-m").arg("m");
  const std::string date = std::to_string(kWhen) + " +0000";
  merge.set_env("GIT_AUTHOR_DATE", date).set_env("GIT_COMMITTER_DATE", date);
  auto made = process::run(merge, std::nullopt);
  ASSERT_TRUE(made.finished && made.finished->success());
  repo.git({"reset", "-q", tessork::test::trimmed(made.finished->out)});
  // git's log in time order lists p before its child c.
  ASSERT_EQ(repo.git({"log", "--format=%s", "--", "f.txt"}).out, "m\nx\np\nc\n");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  for (const char* stored : {"without a commit-graph file", "with one"}) {
    if (std::string(stored) == "with one") repo.git({"commit-graph", "write", "--reachable"});
    for (const std::size_t limit : {std::size_t(10), std::size_t(3)}) {
      auto got = tessork::core::history::file_history(*s->read_location(), "f.txt", limit);
      ASSERT_TRUE(got) << got.error().display();
      std::vector<std::string> summaries;
      for (const auto& c : *got) summaries.push_back(c.summary);
      const std::vector<std::string> all = {"m", "x", "c", "p"};
      EXPECT_EQ(summaries, std::vector<std::string>(all.begin(),
                                                    all.begin() + std::min<std::size_t>(limit, 4)))
          << stored << ", limit " << limit;
    }
  }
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
  auto got = tessork::core::history::file_history(*s->read_location(), "f.txt", 10);
  ASSERT_TRUE(got);
  // The merge differs from its first parent and is listed, although it equals the second.
  EXPECT_EQ(ids(*got), (std::vector<std::string>{merge, side, base}));
}

namespace {

/// The git program the tests' PATH finds first.
std::string real_git() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(at, colon - at)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = colon + 1;
  }
  return "/usr/bin/git";
}

}  // namespace

TEST(History, FileHistoryAndBlameLeaveTheRepositoryToOtherCommands) {
  TempRepo repo;
  const std::string first = repo.commit("first", "f.txt", "one\n");
  const std::string second = repo.commit("second", "f.txt", "one\ntwo\n");
  // A shallow history: its file history is git's listing, which the gate below can hold.
  std::ofstream(repo.path() / ".git" / "shallow") << first << "\n";
  TestApp app;
  // A git that, asked for a file history or a blame, waits at a gate this test opens: until
  // then the read is under way, and other commands of the repository must answer.
  TempDir bin;
  const std::string git = real_git();
  {
    std::ofstream script(bin.path() / "git");
    script << "#!/bin/sh\n"
              "case \" $* \" in *\" --full-history \"*|*\" blame --porcelain \"*)\n"
              "  : > \"$TESSORK_TEST_MARK\"; cat \"$TESSORK_TEST_GATE\" > /dev/null;;\n"
              "esac\n"
              "exec \"$TESSORK_TEST_GIT\" \"$@\"\n";
  }
  std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::string mark = (bin.path() / "started").string(), gate = (bin.path() / "gate").string();
  ::setenv("TESSORK_TEST_GIT", git.c_str(), 1);
  ::setenv("TESSORK_TEST_MARK", mark.c_str(), 1);
  ::setenv("TESSORK_TEST_GATE", gate.c_str(), 1);
  ::setenv("PATH", (bin.str() + ":" + old_path).c_str(), 1);
  struct Restore {
    std::string path;
    ~Restore() { ::setenv("PATH", path.c_str(), 1); }
  } restore{old_path};

  const std::string p = "\"path\":" + tessork::core::json::to_json(repo.str());
  struct Case {
    std::string command, payload, expected_part;
  } cases[] = {
      {"file_history", "{" + p + ",\"file\":\"f.txt\",\"limit\":10}", first},
      {"blame_file", "{" + p + ",\"file\":\"f.txt\"}", second},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(mark);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0) << c.command;
    auto pending = std::async(std::launch::async, [&] { return app.call(c.command, c.payload); });
    // Opens the gate however the case ends, so that the waiting git never outlives it.
    struct Gate {
      std::string path;
      bool open = false;
      void let_through() {
        if (open) return;
        open = true;
        std::ofstream(path) << "go";
      }
      ~Gate() { let_through(); }
    } opener{gate};
    while (!std::filesystem::exists(mark))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const Answer details = app.call("commit_details", "{" + p + ",\"id\":\"" + second + "\"}");
    EXPECT_TRUE(details.ok) << c.command << ": " << details;
    // The details answered while the read still waits at the gate.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.command;

    opener.let_through();
    const Answer read = pending.get();
    EXPECT_TRUE(read.ok) << c.command << ": " << read;
    EXPECT_NE(read.text.find(c.expected_part), std::string::npos) << c.command << ": " << read;
    std::filesystem::remove(gate);
  }
}

// A blame read as git finds the lines hands on the file's lines first and then stretches that
// together name, for every line, the same commit and details as the whole blame's answer: lines
// of several commits and authors, moved and kept lines, a CR LF line, a last line without its
// line break, and an empty file.
TEST(History, BlameStreamedGivesEveryLineTheWholeBlamesCommit) {
  namespace history = tessork::core::history;
  TempRepo repo;
  std::string text;
  for (int k = 0; k < 60; ++k) text += "line " + std::to_string(k) + "\n";
  repo.write("f.txt", text);
  repo.write("empty.txt", "");
  commit_as(repo, "Alice", "first", 1700000000);
  for (int round = 0; round < 6; ++round) {
    std::string changed;
    for (int k = 0; k < 60; ++k)
      changed += (k % 7 == round ? "edit " + std::to_string(round) + " of " : "line ") +
                 std::to_string(k) + (k == 30 ? "\r\n" : "\n");
    if (round == 5) changed.pop_back();
    repo.write("f.txt", round % 2 == 0 ? changed : "moved\n" + changed);
    commit_as(repo, round % 2 == 0 ? "Bob" : "Carol", "round " + std::to_string(round),
              1700000100 + round);
  }
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  for (const std::string file : {"f.txt", "empty.txt"}) {
    auto whole = history::blame_file(*s->read_location(), file);
    ASSERT_TRUE(whole) << whole.error().display();
    std::vector<std::string> lines;
    std::vector<history::BlameCommit> commits;
    std::vector<int> commit_of;  // by line, -1 while open
    bool text_first = true;
    history::BlameSink sink;
    sink.text = [&](const std::vector<std::string>& l) {
      text_first = commits.empty();
      lines = l;
      commit_of.assign(l.size(), -1);
    };
    sink.found = [&](std::span<const history::BlameCommit> fresh,
                     std::span<const history::BlameStretch> stretches) {
      commits.insert(commits.end(), fresh.begin(), fresh.end());
      for (const auto& st : stretches) {
        EXPECT_LT(st.commit, commits.size());
        for (std::uint32_t k = 0; k < st.count; ++k) {
          EXPECT_EQ(commit_of.at(st.line - 1 + k), -1) << "line " << st.line + k << " twice";
          commit_of.at(st.line - 1 + k) = int(st.commit);
        }
      }
      return true;
    };
    sink.flush_ms = 0;
    auto streamed = history::blame_file_streaming(*s->read_location(), file, sink);
    ASSERT_TRUE(streamed) << streamed.error().display();
    ASSERT_TRUE(streamed->has_value());
    EXPECT_TRUE(text_first);
    EXPECT_EQ(**streamed, whole->size()) << file;
    std::vector<std::string> got, want;
    for (const auto& l : *whole) want.push_back(describe(l));
    for (std::size_t k = 0; k < lines.size(); ++k) {
      ASSERT_NE(commit_of[k], -1) << file << " line " << k + 1 << " left open";
      const auto& c = commits[std::size_t(commit_of[k])];
      types::BlameLine l{.line = std::uint32_t(k + 1),
                         .id = c.id,
                         .short_id = c.short_id,
                         .author_name = c.author_name,
                         .time = c.time,
                         .summary = c.summary,
                         .content = lines[k]};
      got.push_back(describe(l));
    }
    EXPECT_EQ(got, want) << file;
  }
  EXPECT_TRUE(history::blame_file_streaming(*s->read_location(), "../f.txt", {}).has_value() ==
              false);
}

// A blame that is no longer wanted stops its git: the sink's "no" ends the run at once, with
// no count; through the commands, a newer blame of the repository or a cancel stops a blame
// whose git has not answered yet (here held at a gate that only the test's end opens).
TEST(History, ANewerBlameOrACancelStopsTheBlameRunning) {
  namespace history = tessork::core::history;
  TempRepo repo;
  repo.commit("slow", "slow.txt", "a\nb\n");
  repo.commit("fast", "fast.txt", "c\n");
  {
    auto s = RepoSession::open(repo.str());
    ASSERT_TRUE(s);
    history::BlameSink sink;
    int asked = 0;
    sink.found = [&](auto, auto) { return ++asked < 1; };
    auto stopped = history::blame_file_streaming(*s->read_location(), "slow.txt", sink);
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_FALSE(stopped->has_value());
    EXPECT_EQ(asked, 1);
  }
  TestApp app;
  TempDir bin;
  const std::string git = real_git();
  {
    std::ofstream script(bin.path() / "git");
    script << "#!/bin/sh\n"
              "case \" $* \" in *\" blame --incremental \"*slow.txt*)\n"
              "  : > \"$TESSORK_TEST_MARK\"; cat \"$TESSORK_TEST_GATE\" > /dev/null;;\n"
              "esac\n"
              "exec \"$TESSORK_TEST_GIT\" \"$@\"\n";
  }
  std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::string mark = (bin.path() / "started").string(), gate = (bin.path() / "gate").string();
  ::setenv("TESSORK_TEST_GIT", git.c_str(), 1);
  ::setenv("TESSORK_TEST_MARK", mark.c_str(), 1);
  ::setenv("TESSORK_TEST_GATE", gate.c_str(), 1);
  ::setenv("PATH", (bin.str() + ":" + old_path).c_str(), 1);
  struct Restore {
    std::string path;
    ~Restore() { ::setenv("PATH", path.c_str(), 1); }
  } restore{old_path};
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Opens the gate however the test ends, so that no waiting process outlives it.
  struct Gate {
    std::string path;
    ~Gate() {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } opener{gate};

  const std::string p = "\"path\":" + tessork::core::json::to_json(repo.str());
  struct Case {
    const char* what;
    std::string stop_command, stop_payload, stop_answer;
  } cases[] = {
      {"a newer blame", "blame_file_stream", "{" + p + ",\"file\":\"fast.txt\",\"ticket\":2}", "1"},
      {"a cancel", "cancel_blame", "{" + p + "}", "null"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(mark);
    auto slow = app.send("blame_file_stream", "{" + p + ",\"file\":\"slow.txt\",\"ticket\":1}");
    for (int k = 0; k < 6000 && !std::filesystem::exists(mark); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(mark)) << c.what;
    const Answer stop = app.call(c.stop_command, c.stop_payload);
    EXPECT_TRUE(stop.ok) << c.what << ": " << stop;
    EXPECT_EQ(stop.text, c.stop_answer) << c.what;
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
    const Answer stopped = slow.get();
    EXPECT_TRUE(stopped.ok) << c.what << ": " << stopped;
    EXPECT_EQ(stopped.text, "null") << c.what;
  }
  // The stopped blames sent their file's lines and nothing more; the newer one its own lines.
  std::size_t slow_events = 0, fast_stretches = 0;
  for (const auto& [name, payload] : app.received()) {
    if (name != "blame-progress") continue;
    auto v = tessork::core::json::parse(payload);
    ASSERT_TRUE(v) << payload;
    const auto* ticket = v->find("ticket");
    ASSERT_NE(ticket, nullptr) << payload;
    if (payload.find("\"slow.txt\"") != std::string::npos) {
      ++slow_events;
      EXPECT_NE(v->find("lines"), nullptr) << payload;
    } else if (v->find("stretches") != nullptr) {
      ++fast_stretches;
      EXPECT_NE(payload.find("[1,1,0]"), std::string::npos) << payload;
    }
  }
  EXPECT_EQ(slow_events, 2u);
  EXPECT_EQ(fast_stretches, 1u);
}

TEST(History, FileHistoryAndBlameRefusePathsOutsideTheTree) {
  TempRepo repo;
  repo.commit("one", "f.txt", "x\n");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  for (const std::string path : {"../f.txt", "/etc/passwd", ""}) {
    EXPECT_FALSE(tessork::core::history::file_history(*s->read_location(), path, 10)) << path;
    EXPECT_FALSE(tessork::core::history::blame_file(*s->read_location(), path)) << path;
  }
  // A name git would read as a pattern is only ever that one path.
  repo.commit("star", "*.txt", "y\n");
  auto got = tessork::core::history::file_history(*s->read_location(), "*.txt", 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
}

TEST(History, FileHistoryLeavesOutAMergeThatKeptItsFirstParentsVersion) {
  TempRepo repo;
  const std::string base = repo.commit("base", "f.txt", "base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("side other", "o.txt", "o");
  repo.git({"checkout", "-q", "main"});
  const std::string changed = repo.commit("main change", "f.txt", "main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  auto got = tessork::core::history::file_history(*s->read_location(), "f.txt", 10);
  ASSERT_TRUE(got);
  // The merge differs from its second parent only: git lists it, the history does not.
  EXPECT_EQ(ids(*got), (std::vector<std::string>{changed, base}));
  auto one = tessork::core::history::file_history(*s->read_location(), "f.txt", 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(ids(*one), std::vector<std::string>{changed});
}

namespace {

/// A history of a few hundred commits (or `commits`) on four lines of development that merge each
/// other, made in one `git fast-import` run: committer times repeat and go back now and then (as
/// clocks do), one file is deleted and added again, one changes only its mode, one name is
/// a file and then a folder, and folders change below the top.
void write_tangled_history(TempRepo& repo, int commits = 400) {
  std::string stream;
  auto data = [&](const std::string& text) {
    stream += "data " + std::to_string(text.size()) + "\n" + text + "\n";
  };
  std::uint64_t state = 20261216;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  int tips[4] = {0, 0, 0, 0};
  bool gone = false, x_is_folder = false, executable = false;
  long when = 1700000000;
  for (int n = 1; n <= commits; ++n) {
    const int line = n < 6 ? 0 : int(next(4));
    if (n % 5 != 0) when += n % 7 == 0 ? -300 : 10;  // equal times, and times going back
    stream += "commit refs/heads/line" + std::to_string(line) + "\nmark :" + std::to_string(n) +
              "\ncommitter C <c@example.com> " + std::to_string(when) + " +0000\n";
    data("commit " + std::to_string(n));
    const int from = tips[line] != 0 ? tips[line] : tips[0];
    if (from != 0) stream += "from :" + std::to_string(from) + "\n";
    const int other = int(next(4));
    if (n % 9 == 0 && other != line && tips[other] != 0 && tips[other] != from)
      stream += "merge :" + std::to_string(tips[other]) + "\n";
    auto put = [&](const std::string& path, const std::string& text, const char* mode = "100644") {
      stream += std::string("M ") + mode + " inline " + path + "\n";
      data(text);
    };
    switch (next(8)) {
      case 0:
        put("a.txt", "a " + std::to_string(n) + "\n");
        break;
      case 1:
        executable = !executable;
        put("a.txt", "a mode\n", executable ? "100755" : "100644");
        break;
      case 2:
        put("dir/b.txt", "b " + std::to_string(n) + "\n");
        break;
      case 3:
        put("dir/sub/c.txt", "c " + std::to_string(n % 3) + "\n");
        break;
      case 4:
        if (gone)
          put("gone.txt", "back\n");
        else
          stream += "D gone.txt\n";
        gone = !gone;
        break;
      case 5:
        stream += "D x\n";
        if (x_is_folder)
          put("x", "file\n");
        else
          put("x/y.txt", "in a folder\n");
        x_is_folder = !x_is_folder;
        break;
      default:
        put("line" + std::to_string(line) + ".txt", std::to_string(n) + "\n");
    }
    tips[line] = n;
  }
  stream += "reset refs/heads/main\nfrom :" + std::to_string(tips[0]) + "\n";
  tessork::core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("fast-import").arg("--quiet").arg("--force");
  auto done = process::run(cmd, stream);
  ASSERT_TRUE(done.finished && done.finished->success());
  repo.git({"reset", "-q", "--hard", "main"});
}

/// git's own answer for the file history of `path`: every commit it lists from HEAD with the
/// names that changed below the path against the first parent, those without any left out.
std::vector<std::string> git_file_history(TempRepo& repo, const std::string& path) {
  const auto run = repo.git({"--literal-pathspecs", "log", "--full-history", "--format=%x00%H",
                             "--name-only", "--diff-merges=first-parent", "HEAD", "--", path});
  std::vector<std::string> ids;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
    const std::string_view record = rest.substr(0, rest.find('\0'));
    const std::string_view names = record.substr(std::min(record.size(), std::size_t(40)));
    if (names.find_first_not_of('\n') != std::string_view::npos)
      ids.emplace_back(record.substr(0, 40));
  }
  return ids;
}

/// The file history of `path` read without any git on the PATH (an empty folder in its
/// place), so that nothing in it is git's answer.
auto file_history_without_git(const tessork::core::history::RepoLocation& at,
                              const std::string& path, std::size_t limit) {
  static const TempDir no_git;
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", no_git.str().c_str(), 1);
  auto got = tessork::core::history::file_history(at, path, limit);
  ::setenv("PATH", old_path.c_str(), 1);
  return got;
}

/// The first `limit` of `ids`.
std::vector<std::string> first(const std::vector<std::string>& ids, std::size_t limit) {
  return {ids.begin(), ids.begin() + std::ptrdiff_t(std::min(limit, ids.size()))};
}

}  // namespace

TEST(History, FileHistoryListsWhatGitListsHoweverTheObjectsAreStored) {
  TempRepo repo;
  write_tangled_history(repo);
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  const std::string paths[] = {"a.txt",   "dir",       "dir/sub/c.txt", "gone.txt", "x",
                               "x/y.txt", "line2.txt", "nothing.txt",   "a.txt/b",  "dir/sub"};
  struct Stored {
    const char* how;
    std::vector<std::vector<std::string>> steps;
  } stored[] = {
      {"the pack fast-import wrote", {}},
      // Deep delta chains, so that trees are read through their bases.
      {"one pack", {{"repack", "-q", "-a", "-d", "-f", "--depth=50", "--window=50"}}},
      // Deltas that name their bases by id instead of by their place in the pack.
      {"bases named by id",
       {{"-c", "repack.useDeltaBaseOffset=false", "repack", "-q", "-a", "-d", "-f", "--depth=50",
         "--window=50"}}},
      {"a pack and a commit-graph file", {{"commit-graph", "write", "--reachable"}}},
      // New loose commits above what the pack and the commit-graph file hold.
      {"loose commits above them", {}},
  };
  for (auto& st : stored) {
    for (const auto& step : st.steps) repo.git(step);
    if (std::string(st.how) == "loose commits above them") {
      repo.commit("above one", "a.txt", "above\n");
      repo.commit("above two", "dir/b.txt", "above\n");
    }
    for (const std::string& path : paths) {
      const std::vector<std::string> expected = git_file_history(repo, path);
      // A whole history, pages split in the middle of it (one of a rarely changed path fills
      // only after the reading threads started, a few hundred commits down), and one commit;
      // read without any git on the PATH, so that nothing here is git's answer.
      for (const std::size_t limit :
           {std::size_t(1) << 30, std::size_t(40), std::size_t(7), std::size_t(1)}) {
        auto got = file_history_without_git(*s->read_location(), path, limit);
        ASSERT_TRUE(got) << st.how << " " << path << ": " << got.error().display();
        EXPECT_EQ(ids(*got), first(expected, limit))
            << st.how << ", " << path << ", limit " << limit;
      }
    }
  }
  // Each commit's details are what a lookup in the repository gives, its short id included,
  // with the id length left to libgit2 and set to a length of its own.
  for (const char* abbrev : {"", "12"}) {
    if (*abbrev != '\0') repo.git({"config", "core.abbrev", abbrev});
    auto got = tessork::core::history::file_history(*s->read_location(), "dir", 1000);
    ASSERT_TRUE(got);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.str().c_str()), 0);
    tessork::core::git2::Repository owned(raw);
    for (const auto& info : *got) {
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, info.id.c_str()), 0);
      git_commit* c = nullptr;
      ASSERT_EQ(git_commit_lookup(&c, raw, &id), 0);
      tessork::core::git2::Commit commit(c);
      auto looked_up = tessork::core::commits::commit_info(c);
      ASSERT_TRUE(looked_up);
      EXPECT_EQ(tessork::core::json::to_json(info), tessork::core::json::to_json(*looked_up))
          << "core.abbrev " << abbrev;
    }
  }
  // The tangle reaches every case above.
  EXPECT_GT(git_file_history(repo, "x").size(), 4u);
  EXPECT_GT(git_file_history(repo, "gone.txt").size(), 4u);
}

// A walk reads each tree only as far as the path's entry (entries are sorted by name): a path
// hundreds of entries into its trees, whose place there moves both ways as names before it come
// and go, beside names that sort just before and after it (a folder sorts as if its name ended
// in '/'), lists what git lists, the trees stored as fast-import wrote them and in deep chains
// of deltas.
TEST(History, FileHistoryFarIntoLargeTreesIsGitsListing) {
  TempRepo repo;
  std::string stream;
  auto data = [&](const std::string& text) {
    stream += "data " + std::to_string(text.size()) + "\n" + text + "\n";
  };
  auto put = [&](const std::string& path, const std::string& text) {
    stream += "M 100644 inline " + path + "\n";
    data(text);
  };
  auto padded = [](const char* stem, int k) {
    std::string digits = std::to_string(k);
    return stem + std::string(4 - digits.size(), '0') + digits;
  };
  long when = 1700000000;
  bool q_folder = false;
  int before_q = 0;  // names "o####" there are now, each before every "q" name
  for (int n = 1; n <= 150; ++n) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(n) +
              "\ncommitter C <c@example.com> " + std::to_string(when += 10) + " +0000\n";
    data("commit " + std::to_string(n));
    if (n > 1) stream += "from :" + std::to_string(n - 1) + "\n";
    if (n == 1)
      for (int k = 0; k < 300; ++k) put(padded("p", k), std::to_string(k) + "\n");
    switch (n % 6) {
      case 0:
        stream += "D q\n";
        if (q_folder)
          put("q", "file " + std::to_string(n) + "\n");
        else
          put("q/y.txt", "in a folder " + std::to_string(n) + "\n");
        q_folder = !q_folder;
        break;
      case 1:
        put("q-1", std::to_string(n) + "\n");
        break;
      case 2:
        put("q.txt", std::to_string(n) + "\n");
        break;
      case 3:
        for (int k = 0; k < 60; ++k) put(padded("o", before_q++), "o\n");
        break;
      case 4:
        for (int k = 0; k < 70 && before_q > 0; ++k)
          stream += "D " + padded("o", --before_q) + "\n";
        break;
      default:
        put("r", std::to_string(n) + "\n");
    }
  }
  process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("fast-import").arg("--quiet");
  auto done = process::run(cmd, stream);
  ASSERT_TRUE(done.finished && done.finished->success());
  repo.git({"reset", "-q", "--hard", "main"});
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  const std::string paths[] = {"q",     "q/y.txt", "q-1", "q.txt", "r",    "p0000",
                               "p0299", "o0010",   "q0",  "zz",    "o9999"};
  for (const bool deltas : {false, true}) {
    if (deltas) repo.git({"repack", "-q", "-a", "-d", "-f", "--depth=50", "--window=50"});
    for (const std::string& path : paths) {
      const std::vector<std::string> expected = git_file_history(repo, path);
      for (const std::size_t limit : {std::size_t(1) << 30, std::size_t(7)}) {
        auto got = file_history_without_git(*s->read_location(), path, limit);
        ASSERT_TRUE(got) << path << ": " << got.error().display();
        EXPECT_EQ(ids(*got), first(expected, limit))
            << (deltas ? "deltas, " : "") << path << ", limit " << limit;
      }
    }
  }
  // The history reaches every case above.
  EXPECT_GT(git_file_history(repo, "q").size(), 20u);
  EXPECT_GT(git_file_history(repo, "o0010").size(), 10u);
}

// A walk reads git's commit-graph file only once it has gone some thousands of commits deep
// (the packs are quicker before that): a history deeper than that, with the file and loose
// commits above it, lists what git lists, whole and in pages that end on either side.
TEST(History, FileHistoryGoingDeepReadsTheCommitGraphFileAsGitListsIt) {
  TempRepo repo;
  write_tangled_history(repo, 20000);
  repo.git({"commit-graph", "write", "--reachable"});
  repo.commit("above one", "a.txt", "above\n");
  repo.commit("above two", "dir/b.txt", "above\n");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  for (const std::string path : {"a.txt", "dir/sub/c.txt", "x/y.txt", "nothing.txt"}) {
    const std::vector<std::string> expected = git_file_history(repo, path);
    // A whole history, a page ending a few thousand commits down and one ending nine tenths
    // of the way down.
    for (const std::size_t limit : {std::size_t(1) << 30, std::size_t(900),
                                    std::max<std::size_t>(1, expected.size() * 9 / 10)}) {
      auto got = tessork::core::history::file_history(*s->read_location(), path, limit);
      ASSERT_TRUE(got) << path << ": " << got.error().display();
      const std::vector<std::string> want(
          expected.begin(), expected.begin() + std::ptrdiff_t(std::min(limit, expected.size())));
      EXPECT_EQ(ids(*got), want) << path << ", limit " << limit;
    }
  }
  // The history is deep enough for the pages above to end on both sides of that point (the
  // walk reads the file from its 16,384th commit on).
  EXPECT_GT(std::stoul(repo.git({"rev-list", "--count", "HEAD"}).out), 16384u * 10 / 9);
  EXPECT_GT(git_file_history(repo, "a.txt").size(), 4000u);
}

// git's changed-path filters say of most commits that a path is as in the first parent, and
// the walk then reads neither tree: a filter read wrongly (a hash, a leading folder, a layer)
// would leave out commits that did change the path. With filters for every commit, one
// commit changing more paths than git puts in a filter, and loose commits above the file,
// the walk lists what git lists; and the filters do rule out most commits that left a path
// alone, of files and of folders, at the top and deeper down.
TEST(History, FileHistoryReadsGitsChangedPathFiltersAsGitListsIt) {
  namespace graph = tessork::core::graph;
  TempRepo repo;
  write_tangled_history(repo, 1500);
  for (int k = 0; k < 600; ++k) repo.write("many/f" + std::to_string(k) + ".txt", "x\n");
  repo.write("a.txt", "with many\n");
  commit_as(repo, "m", "many at once", 1750000000);
  repo.commit("after many", "dir/b.txt", "after\n");
  repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  repo.commit("above one", "a.txt", "above\n");
  repo.commit("above two", "dir/sub/c.txt", "above\n");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  const std::string paths[] = {"a.txt", "dir",     "dir/sub/c.txt", "dir/sub",     "gone.txt",
                               "x",     "x/y.txt", "many/f7.txt",   "nothing.txt", "a.txt/b"};
  for (const std::string& path : paths) {
    const std::vector<std::string> expected = git_file_history(repo, path);
    for (const std::size_t limit : {std::size_t(1) << 30, std::size_t(25), std::size_t(1)}) {
      auto got = tessork::core::history::file_history(*s->read_location(), path, limit);
      ASSERT_TRUE(got) << path << ": " << got.error().display();
      const std::vector<std::string> want(
          expected.begin(), expected.begin() + std::ptrdiff_t(std::min(limit, expected.size())));
      EXPECT_EQ(ids(*got), want) << path << ", limit " << limit;
    }
  }

  auto file = graph::detail::CommitGraphFile::load((repo.path() / ".git/objects").string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->has_changed_paths());
  for (const std::string path : {"a.txt", "dir/sub/c.txt", "dir/sub"}) {
    const auto keys = graph::detail::CommitGraphFile::changed_path_keys(path);
    ASSERT_FALSE(keys.empty());
    const auto changed = git_file_history(repo, path);
    const auto all = repo.git({"rev-list", "--first-parent", "HEAD~2"}).out;
    std::size_t unchanged = 0, ruled_out = 0;
    for (std::size_t at = 0; at + 40 <= all.size(); at += 41) {
      const std::string id = all.substr(at, 40);
      git_oid oid;
      ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
      const auto pos = file->position(oid);
      ASSERT_TRUE(pos) << id;
      const bool maybe = file->may_have_changed(*pos, keys);
      if (std::find(changed.begin(), changed.end(), id) != changed.end()) {
        EXPECT_TRUE(maybe) << path << " changed in " << id;
      } else {
        ++unchanged;
        ruled_out += maybe ? 0 : 1;
      }
    }
    EXPECT_GT(unchanged, 100u) << path;
    EXPECT_GT(ruled_out * 10, unchanged * 8) << path;
  }
  // Paths outside ASCII are not asked about: they hash differently in git's two versions.
  EXPECT_TRUE(graph::detail::CommitGraphFile::changed_path_keys("d\xc3\xa9j\xc3\xa0.txt").empty());
}

// Twelve lines of development side by side in time, brought together by one octopus merge with
// more commits above it: the walk meets more lines at once than it has threads to read their
// trees, and a merge with more parents than it hands over to be read ahead at a time. Lines
// that change the same file and lines that change only their own are both listed as git lists
// them, whole and in pages that end inside the lines.
TEST(History, FileHistoryOfManyLinesMergedAtOnceIsGitsListing) {
  TempRepo repo;
  std::string stream;
  auto data = [&](const std::string& text) {
    stream += "data " + std::to_string(text.size()) + "\n" + text + "\n";
  };
  long when = 1700000000;
  int mark = 0;
  auto commit = [&](const std::string& branch, const std::string& message) {
    ++mark;
    when += 10;
    stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) +
              "\ncommitter C <c@example.com> " + std::to_string(when) + " +0000\n";
    data(message);
  };
  auto put = [&](const std::string& path, const std::string& text) {
    stream += "M 100644 inline " + path + "\n";
    data(text);
  };
  commit("main", "base");
  put("shared.txt", "base\n");
  constexpr int kLines = 12, kRounds = 12;
  int tips[kLines] = {};
  for (int round = 0; round < kRounds; ++round) {
    for (int line = 0; line < kLines; ++line) {
      commit("side" + std::to_string(line), "side " + std::to_string(line));
      stream += "from :" + std::to_string(round == 0 ? 1 : tips[line]) + "\n";
      if ((round + line) % 4 == 0)
        put("shared.txt", std::to_string(line) + " " + std::to_string(round) + "\n");
      else
        put("side" + std::to_string(line) + ".txt", std::to_string(round) + "\n");
      tips[line] = mark;
    }
  }
  commit("main", "octopus");
  stream += "from :1\n";
  for (const int tip : tips) stream += "merge :" + std::to_string(tip) + "\n";
  put("shared.txt", "merged\n");
  for (int n = 0; n < 40; ++n) {
    commit("main", "above " + std::to_string(n));
    put(n % 5 == 0 ? "shared.txt" : "top.txt", std::to_string(n) + "\n");
  }
  tessork::core::process::Command cmd{.program = "git"};
  cmd.arg("-C").arg(repo.str()).arg("fast-import").arg("--quiet").arg("--force");
  auto done = process::run(cmd, stream);
  ASSERT_TRUE(done.finished && done.finished->success());
  repo.git({"reset", "-q", "--hard", "main"});
  ASSERT_EQ(repo.git({"rev-list", "--count", "--min-parents=13", "HEAD"}).out, "1\n");
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  for (const std::string path : {"shared.txt", "side7.txt", "top.txt", "nothing.txt"}) {
    const std::vector<std::string> expected = git_file_history(repo, path);
    for (const std::size_t limit : {std::size_t(1) << 30, std::size_t(30), std::size_t(9)}) {
      auto got = tessork::core::history::file_history(*s->read_location(), path, limit);
      ASSERT_TRUE(got) << path << ": " << got.error().display();
      const std::vector<std::string> want(
          expected.begin(), expected.begin() + std::ptrdiff_t(std::min(limit, expected.size())));
      EXPECT_EQ(ids(*got), want) << path << ", limit " << limit;
    }
  }
  // The side lines' own changes to the shared file are listed, beneath the octopus.
  EXPECT_GT(git_file_history(repo, "shared.txt").size(), std::size_t(kLines * kRounds / 4));
}

TEST(History, FileHistoryOfAShallowHistoryIsGitsListing) {
  TempRepo origin;
  write_tangled_history(origin);
  TempDir dir;
  tessork::test::git(dir.path(), {"clone", "-q", "--depth", "30", "file://" + origin.str(), "c"});
  const std::string clone = (dir.path() / "c").string();
  auto s = RepoSession::open(clone);
  ASSERT_TRUE(s);
  const auto run =
      tessork::test::git(clone, {"log", "--full-history", "--format=%x00%H", "--name-only",
                                 "--diff-merges=first-parent", "HEAD", "--", "dir"});
  std::vector<std::string> expected;
  for (std::size_t at = run.out.find('\0'); at != std::string::npos;
       at = run.out.find('\0', at + 1)) {
    const std::size_t end = std::min(run.out.find('\0', at + 1), run.out.size());
    if (run.out.substr(at + 1, end - at - 1).find_first_not_of('\n', 40) != std::string::npos)
      expected.push_back(run.out.substr(at + 1, 40));
  }
  ASSERT_FALSE(expected.empty());
  auto got = tessork::core::history::file_history(*s->read_location(), "dir", 1000);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(ids(*got), expected);
}

// A shared clone holds only its own new commits and borrows the rest from another repository's
// store, which may borrow in turn: the walk reads the packs and commit-graph file (with its
// changed-path filters) of the stores borrowed from, and lists what git lists with the details
// a lookup gives, short ids counted across every store.
TEST(History, FileHistoryOfASharedCloneListsWhatGitListsFromEveryStore) {
  namespace fs = std::filesystem;
  TempRepo origin;
  write_tangled_history(origin, 1500);
  origin.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  // The middle repository names its store by its full path, the last by one relative to its
  // own objects folder, with a comment and a folder that is not there, as git allows.
  TempRepo middle, last;
  auto borrow = [](TempRepo& repo, const TempRepo& from, const std::string& text) {
    std::ofstream(repo.path() / ".git/objects/info/alternates") << text;
    repo.git({"update-ref", "refs/heads/main", from.head()});
    repo.git({"reset", "-q", "--hard", "main"});
  };
  borrow(middle, origin, (origin.path() / ".git/objects").string() + "\n");
  middle.commit("middle one", "a.txt", "in the middle\n");
  middle.commit("middle two", "dir/sub/c.txt", "in the middle\n");
  const fs::path relative =
      fs::relative(middle.path() / ".git/objects", last.path() / ".git/objects");
  borrow(last, middle,
         "# borrowed\n" + (last.path() / "not-there").string() + "\n" + relative.string() + "\n");
  last.commit("last one", "a.txt", "last\n");
  // The stores in git's order, each once; a name git reads its own way (quoted) is not guessed.
  namespace detail = tessork::core::history::detail;
  auto canonical = [](const std::optional<std::vector<std::string>>& dirs) {
    std::vector<fs::path> out;
    for (const auto& d : dirs.value_or(std::vector<std::string>{})) out.push_back(fs::canonical(d));
    return out;
  };
  const std::string last_objects = (last.path() / ".git/objects").string();
  EXPECT_EQ(canonical(detail::object_dirs(last_objects)),
            (std::vector<fs::path>{fs::canonical(last_objects),
                                   fs::canonical(middle.path() / ".git/objects"),
                                   fs::canonical(origin.path() / ".git/objects")}));
  {
    TempRepo quoted;
    std::ofstream(quoted.path() / ".git/objects/info/alternates")
        << "\"" << (origin.path() / ".git/objects").string() << "\"\n";
    EXPECT_FALSE(detail::object_dirs((quoted.path() / ".git/objects").string()));
  }
  for (TempRepo* repo : {&middle, &last}) {
    auto s = RepoSession::open(repo->str());
    ASSERT_TRUE(s);
    for (const std::string path : {"a.txt", "dir/sub/c.txt", "x/y.txt", "nothing.txt"}) {
      const std::vector<std::string> expected = git_file_history(*repo, path);
      for (const std::size_t limit : {std::size_t(1) << 30, std::size_t(25), std::size_t(1)}) {
        auto got = file_history_without_git(*s->read_location(), path, limit);
        ASSERT_TRUE(got) << path << ": " << got.error().display();
        EXPECT_EQ(ids(*got), first(expected, limit))
            << repo->str() << ", " << path << ", limit " << limit;
        if (limit != 25) continue;
        git_repository* raw = nullptr;
        ASSERT_EQ(git_repository_open(&raw, repo->str().c_str()), 0);
        tessork::core::git2::Repository owned(raw);
        for (const auto& info : *got) {
          git_oid id;
          ASSERT_EQ(git_oid_fromstr(&id, info.id.c_str()), 0);
          git_commit* c = nullptr;
          ASSERT_EQ(git_commit_lookup(&c, raw, &id), 0);
          tessork::core::git2::Commit commit(c);
          auto looked_up = tessork::core::commits::commit_info(c);
          ASSERT_TRUE(looked_up);
          EXPECT_EQ(tessork::core::json::to_json(info), tessork::core::json::to_json(*looked_up));
        }
      }
    }
  }
}

// The rows of a streamed file history are the whole listing's, handed on in its order, each
// once, and the answer is that listing; a sink that answers false, or a `wanted` that turns
// false while nothing is found, ends the walk long before its end.
TEST(History, FileHistoryStreamedHandsOnTheListingAsItGoesAndStopsWhenNotWanted) {
  namespace history = tessork::core::history;
  TempRepo repo;
  write_tangled_history(repo, 1500);
  auto s = RepoSession::open(repo.str());
  ASSERT_TRUE(s);
  const auto at = *s->read_location();
  for (const std::string path : {"a.txt", "dir/sub/c.txt", "nothing.txt"}) {
    for (const std::size_t limit : {std::size_t(1) << 30, std::size_t(25)}) {
      auto whole = history::file_history(at, path, limit);
      ASSERT_TRUE(whole) << path << ": " << whole.error().display();
      std::vector<types::CommitInfo> handed;
      std::size_t calls = 0;
      history::HistorySink sink;
      sink.flush_ms = 0;
      sink.found = [&](std::span<const types::CommitInfo> rows) {
        ++calls;
        EXPECT_FALSE(rows.empty()) << path;
        handed.insert(handed.end(), rows.begin(), rows.end());
        return true;
      };
      auto streamed = history::file_history_streaming(at, path, limit, sink);
      ASSERT_TRUE(streamed) << path << ": " << streamed.error().display();
      ASSERT_TRUE(streamed->has_value()) << path;
      EXPECT_EQ(ids(**streamed), ids(*whole)) << path << ", limit " << limit;
      EXPECT_EQ(ids(handed), ids(*whole)) << path << ", limit " << limit;
      if (whole->size() > 1) {
        EXPECT_GT(calls, 0u) << path;
      }
    }
  }

  auto whole = history::file_history(at, "a.txt", std::size_t(1) << 30);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 100u);
  struct Case {
    const char* what;
    bool stop_in_found, stop_in_wanted;
  } cases[] = {{"the sink answers false", true, false}, {"wanted turns false", false, true}};
  for (const auto& c : cases) {
    history::HistorySink sink;
    std::size_t handed = 0, asked = 0;
    sink.found = [&](std::span<const types::CommitInfo> rows) {
      handed += rows.size();
      return !c.stop_in_found;
    };
    sink.wanted = [&] { return !c.stop_in_wanted || ++asked < 2; };
    auto stopped = history::file_history_streaming(at, "a.txt", std::size_t(1) << 30, sink);
    ASSERT_TRUE(stopped) << c.what << ": " << stopped.error().display();
    EXPECT_FALSE(stopped->has_value()) << c.what;
    EXPECT_LT(handed, whole->size() / 2) << c.what;
  }
}

// A blame or a file history that the page asks for while another command holds the
// repository's session (a graph build, a status) starts at once instead of waiting for it.
TEST(History, FileHistoryAndBlameDoNotWaitForTheSessionsOtherCommands) {
  TempRepo repo;
  const std::string first = repo.commit("first", "f.txt", "one\n");
  TestApp app;
  const std::string p = "\"path\":" + tessork::core::json::to_json(repo.str());
  ASSERT_TRUE(app.call("status", "{" + p + "}").ok);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  auto holder = std::async(std::launch::async, [&] {
    return app.handle.state->with_session(repo.str(),
                                          [&](RepoSession&) -> tessork::core::Result<int> {
                                            holding.set_value();
                                            released.wait();
                                            return 0;
                                          });
  });
  holding.get_future().wait();
  // Opens the session however the test ends, so that the holder never outlives it.
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { now(); }
  } opener{release};
  const std::string cases[][2] = {
      {"file_history", "{" + p + ",\"file\":\"f.txt\",\"limit\":10}"},
      {"file_history_stream", "{" + p + ",\"file\":\"f.txt\",\"limit\":10,\"ticket\":1}"},
      {"blame_file", "{" + p + ",\"file\":\"f.txt\"}"},
      {"blame_file_stream", "{" + p + ",\"file\":\"f.txt\",\"ticket\":1}"},
  };
  for (const auto& [command, payload] : cases) {
    auto pending = app.send(command, payload);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
    const Answer read = pending.get();
    EXPECT_TRUE(read.ok) << command << ": " << read;
    EXPECT_NE(read.text.find(command == std::string("blame_file_stream") ? "1" : first),
              std::string::npos)
        << command << ": " << read;
  }
  opener.now();
  EXPECT_TRUE(holder.get());
}

// A newer history of the same repository, or a cancel, ends the walk under way: its call
// answers null and it sends no rows after the first it was sending when the stop came.
TEST(History, ANewerFileHistoryOrACancelStopsTheOneRunning) {
  TempRepo repo;
  write_tangled_history(repo, 1500);
  TestApp app;
  // The first row of the slow history waits in the emitter until the stop has answered.
  std::mutex m;
  std::condition_variable changed;
  bool first_sent = false, stop_answered = false;
  std::vector<std::string> slow_events;
  const auto record = app.handle.emit;
  app.handle.emit = [&](const std::string& name, const std::string& payload) {
    record(name, payload);
    if (name != "history-progress" || payload.find("\"ticket\":1,") == std::string::npos) return;
    std::unique_lock lock(m);
    slow_events.push_back(payload);
    first_sent = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return stop_answered; });
  };
  const std::string p = "\"path\":" + tessork::core::json::to_json(repo.str());
  struct Case {
    const char* what;
    std::string stop_command, stop_payload;
  } cases[] = {
      {"a newer history", "file_history_stream",
       "{" + p + ",\"file\":\"dir/b.txt\",\"limit\":1,\"ticket\":2}"},
      {"a cancel", "cancel_file_history", "{" + p + "}"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(m);
      first_sent = stop_answered = false;
      slow_events.clear();
    }
    auto slow = app.send("file_history_stream",
                         "{" + p + ",\"file\":\"a.txt\",\"limit\":100000,\"ticket\":1}");
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_sent; }))
          << c.what;
    }
    const Answer stop = app.call(c.stop_command, c.stop_payload);
    EXPECT_TRUE(stop.ok) << c.what << ": " << stop;
    {
      std::lock_guard lock(m);
      stop_answered = true;
    }
    changed.notify_all();
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
    const Answer stopped = slow.get();
    EXPECT_TRUE(stopped.ok) << c.what << ": " << stopped;
    EXPECT_EQ(stopped.text, "null") << c.what;
    std::lock_guard lock(m);
    EXPECT_EQ(slow_events.size(), 1u) << c.what;
  }
  app.handle.emit = record;
}
