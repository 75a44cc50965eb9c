// Calls a hostile page could make, each with what must hold afterwards: the file keeps its
// content, the branch is still there, nothing is written, the backend still answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture.hpp"
#include "ipc_fixture.hpp"
#include "json.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
namespace json = tessork::core::json;
namespace fs = std::filesystem;

namespace {

const std::string kNul = "file name contained an unexpected NUL byte";

std::string q(const std::string& s) { return json::to_json(s); }

/// A repository with two committed files, an uncommitted edit of f0.txt and a branch.
struct Target {
  TempRepo repo;
  TempDir outside;
  Target() {
    repo.write("f1.txt", "one\n");
    repo.commit("files", "f0.txt", "zero\n");
    repo.git({"branch", "feature"});
    repo.write("f0.txt", "edited\n");
  }
  std::string p(const std::string& rest) const { return "{\"path\":" + q(repo.str()) + "," + rest + "}"; }
  bool has_ref(const std::string& ref) const {
    return repo.git({"rev-parse", "--verify", "-q", ref}, true).exit_code == 0;
  }
};

struct Hostile {
  std::string what;
  std::string command;
  std::function<std::string(const Target&)> payload;
  std::string error_part;  ///< a part of the refusal text
  std::function<bool(const Target&)> holds;
};

}  // namespace

TEST(Hostile, CallsAreRefusedAndLeaveTheRepositoryAsItWas) {
  const Hostile cases[] = {
      {"NUL in discard_file", "discard_file", [](const Target& t) { return t.p(R"("file":"f0.txt\u0000x")"); },
       kNul, [](const Target& t) { return t.repo.read("f0.txt") == "edited\n"; }},
      {"NUL in stage_file", "stage_file", [](const Target& t) { return t.p(R"("file":"f0.txt\u0000")"); }, kNul,
       [](const Target& t) { return t.repo.git({"diff", "--cached", "--name-only"}).out.empty(); }},
      {"NUL in delete_branch", "delete_branch", [](const Target& t) { return t.p(R"("name":"feature\u0000x")"); },
       kNul, [](const Target& t) { return t.has_ref("refs/heads/feature"); }},
      {"NUL in checkout_branch", "checkout_branch",
       [](const Target& t) { return t.p(R"("name":"feature\u0000")"); }, kNul,
       [](const Target& t) { return tessork::test::trimmed(t.repo.git({"branch", "--show-current"}).out) == "main"; }},
      {"NUL in write_workdir_file's name", "write_workdir_file",
       [](const Target& t) { return t.p(R"("file":"f1.txt\u0000.bak","content":"evil")"); }, kNul,
       [](const Target& t) { return t.repo.read("f1.txt") == "one\n"; }},
      {"NUL in create_tag", "create_tag", [](const Target& t) { return t.p(R"("name":"v2\u0000evil")"); }, kNul,
       [](const Target& t) { return !t.has_ref("refs/tags/v2"); }},
      {"NUL in a stash path", "stash_save", [](const Target& t) { return t.p(R"("paths":["f0.txt\u0000"])"); },
       kNul, [](const Target& t) { return t.repo.read("f0.txt") == "edited\n" && !t.has_ref("refs/stash"); }},
      {"NUL in the repository path", "watch_repo",
       [](const Target& t) { return "{\"path\":" + q(t.repo.str() + std::string("\0/x", 3)) + "}"; }, kNul,
       [](const Target&) { return true; }},
      {"NUL in the editor", "open_in_editor",
       [](const Target& t) { return t.p(R"("editor":"/bin/true\u0000")"); }, kNul, [](const Target&) { return true; }},
      {"fd:: clone", "clone_repo",
       [](const Target& t) { return "{\"url\":\"fd::0\",\"dest\":" + q(t.outside.str() + "/c") + "}"; },
       "the fd:: and ext:: transports are not allowed",
       [](const Target& t) { return !fs::exists(t.outside.path() / "c"); }},
      {"ext:: clone", "clone_repo",
       [](const Target& t) {
         return "{\"url\":" + q("EXT::sh -c touch% " + t.outside.str() + "/ran") + ",\"dest\":" +
                q(t.outside.str() + "/c") + "}";
       },
       "the fd:: and ext:: transports are not allowed",
       [](const Target& t) { return !fs::exists(t.outside.path() / "ran") && !fs::exists(t.outside.path() / "c"); }},
      {"an option as git-flow's development branch", "gitflow_init",
       [](const Target& t) {
         return t.p(R"("config":{"initialized":true,"masterBranch":"main","developBranch":"--orphan=x",)"
                    R"("featurePrefix":"","releasePrefix":"r/","hotfixPrefix":"h/","versionTagPrefix":"v"})");
       },
       "Invalid branch name '--orphan=x'",
       [](const Target& t) { return t.repo.git({"config", "--get", "gitflow.branch.develop"}, true).exit_code != 0; }},
      {"a Git LFS pattern outside the tree", "lfs_track_pattern", [](const Target& t) { return t.p(R"("pattern":"../*.bin")"); },
       "invalid repository path", [](const Target& t) { return !fs::exists(t.repo.path() / ".gitattributes"); }},
      {"a Git LFS lock outside the tree", "lfs_lock_file",
       [](const Target& t) { return t.p("\"filePath\":" + q(t.outside.str() + "/x.bin")); }, "invalid repository path",
       [](const Target&) { return true; }},
      {"an editor with words", "open_in_editor",
       [](const Target& t) { return t.p("\"editor\":" + q("touch " + t.outside.str() + "/touched")); },
       "Failed to launch touch ", [](const Target& t) { return !fs::exists(t.outside.path() / "touched"); }},
  };
  for (const auto& c : cases) {
    Target t;
    TestApp app;
    const Answer a = app.call(c.command, c.payload(t));
    EXPECT_FALSE(a.ok) << c.what << ": " << a.text;
    EXPECT_NE(a.text.find(c.error_part), std::string::npos) << c.what << ": " << a.text;
    EXPECT_TRUE(c.holds(t)) << c.what;
    // The backend still answers for the repository.
    EXPECT_TRUE(app.call("status", "{\"path\":" + q(t.repo.str()) + "}").ok) << c.what;
  }
}

TEST(Hostile, FileContentsMayHoldNul) {
  Target t;
  TestApp app;
  EXPECT_EQ(app.call("write_workdir_file", t.p(R"("file":"f2.bin","content":"a\u0000b")")), (Answer{true, "null"}));
  EXPECT_EQ(t.repo.read("f2.bin"), std::string("a\0b", 3));
  // A file picked in a save dialog takes any contents too; its name may not hold a NUL.
  const std::string picked = t.outside.str() + "/saved.txt";
  app.handle.picked->record(tessork::app::PickedPaths::Kind::Save, picked);
  EXPECT_EQ(app.call("write_file_text", "{\"path\":" + q(picked) + R"(,"content":"x\u0000y"})"), (Answer{true, "null"}));
  std::ifstream in(picked);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), std::string("x\0y", 3));
  EXPECT_EQ(app.call("write_file_text", "{\"path\":" + q(picked + std::string("\0", 1)) + R"(,"content":"z"})"),
            (Answer{false, "invalid args `path` for command `write_file_text`: " + kNul}));
}

// A huge argument comes back in an error text only as a short excerpt.
TEST(Hostile, ErrorsEchoOnlyAnExcerptOfAnArgument) {
  Target t;
  TestApp app;
  const std::string huge(10 << 20, 'x');
  const std::pair<std::string, std::string> calls[] = {
      {"create_commit", t.p("\"message\":\"m\",\"amend\":" + q(huge))},
      {"open_in_editor", t.p("\"editor\":" + q("/nonexistent/" + huge))},
      {huge, "{}"},
      {"read_file_text", "{\"path\":" + q("/" + huge) + "}"},
  };
  for (const auto& [command, payload] : calls) {
    const Answer a = app.call(command, payload);
    EXPECT_FALSE(a.ok) << command.substr(0, 40);
    EXPECT_LT(a.text.size(), 1000u) << command.substr(0, 40) << ": " << a.text.substr(0, 200);
  }
}
