#include "core/submodules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "ipc_fixture.hpp"
#include "core/json.hpp"
#include "core/session.hpp"

using tessork::core::ErrorKind;
using tessork::core::types::SubmoduleInfo;
using tessork::test::Answer;
using tessork::test::open;
using tessork::test::TempDir;
using tessork::test::TempRepo;
using tessork::test::TestApp;
using tessork::test::rev;
using tessork::test::trimmed;
namespace fs = std::filesystem;
namespace json = tessork::core::json;

namespace {

/// A bare repository with one commit, as the source of submodules.
struct Source {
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
  static void allow_file_protocol(bool allow) {
    if (allow)
      tessork::test::git(".", {"config", "--global", "protocol.file.allow", "always"});
    else
      tessork::test::git(".", {"config", "--global", "--unset-all", "protocol.file.allow"}, true);
  }
};

}  // namespace

TEST_F(Submodules, AddCommitThenStatusFollowsTheCheckedOutCommit) {
  Source src;
  TempRepo super;
  super.commit("super");
  auto s = open(super);
  auto added = s.add_submodule(src.url(), "vendor/lib");
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_TRUE(fs::exists(super.path() / "vendor/lib/lib.txt"));

  // Added, not committed: nothing recorded in HEAD yet.
  auto list = s.list_submodules();
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "vendor/lib");
  EXPECT_EQ((*list)[0].path, "vendor/lib");
  EXPECT_EQ((*list)[0].url, src.url());
  EXPECT_EQ((*list)[0].head_id, std::nullopt);
  EXPECT_EQ((*list)[0].workdir_id, src.head());
  EXPECT_EQ((*list)[0].status, "clean");

  super.git({"commit", "-q", "-m", "add lib"});
  list = s.list_submodules();
  EXPECT_EQ((*list)[0].head_id, src.head());
  EXPECT_EQ((*list)[0].status, "clean");

  const fs::path lib = super.path() / "vendor/lib";
  std::ofstream(lib / "ignored.log") << "x\n";
  const std::string exclude =
      trimmed(tessork::test::git(lib, {"rev-parse", "--git-path", "info/exclude"}).out);
  std::ofstream(lib / exclude, std::ios::app) << "*.log\n";
  EXPECT_EQ((*s.list_submodules())[0].status, "clean");
  std::ofstream(lib / "untracked.txt") << "x\n";
  EXPECT_EQ((*s.list_submodules())[0].status, "dirty");
  fs::remove(lib / "untracked.txt");

  // The submodule's commit moves: it no longer matches what the superproject records.
  tessork::test::git(lib, {"commit", "-q", "--allow-empty", "-m", "moved"});
  list = s.list_submodules();
  EXPECT_EQ((*list)[0].status, "modified");
  EXPECT_EQ((*list)[0].head_id, src.head());
  EXPECT_EQ((*list)[0].workdir_id, rev(lib));
  EXPECT_NE((*list)[0].workdir_id, (*list)[0].head_id);
}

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
  auto list = s->list_submodules();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  for (const auto& m : *list) {
    EXPECT_EQ(m.status, "uninitialized") << m.path;
    EXPECT_EQ(m.workdir_id, std::nullopt) << m.path;
    EXPECT_EQ(m.head_id, src.head()) << m.path;
  }

  // One path first, then all of them.
  ASSERT_TRUE(s->update_submodules(std::string("b")));
  list = s->list_submodules();
  EXPECT_EQ((*list)[0].status, "uninitialized");
  EXPECT_EQ((*list)[1].status, "clean");
  EXPECT_EQ((*list)[1].workdir_id, src.head());
  auto all = s->update_submodules(std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  for (const auto& m : *s->list_submodules()) EXPECT_EQ(m.status, "clean") << m.path;

  auto unknown = s->update_submodules(std::string("nowhere"));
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
  super.git({"config", "-f", ".gitmodules", "submodule.lib.url", moved.url()});
  auto s = open(super);
  auto synced = s.sync_submodules();
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_NE(synced->find("Synchronizing submodule url for 'lib'"), std::string::npos) << *synced;
  EXPECT_EQ(trimmed(super.git({"config", "submodule.lib.url"}).out), moved.url());
  EXPECT_EQ(trimmed(tessork::test::git(super.path() / "lib", {"remote", "get-url", "origin"}).out),
            moved.url());
  EXPECT_EQ((*s.list_submodules())[0].url, moved.url());
}

TEST_F(Submodules, SortedByPathBytes) {
  Source src;
  TempRepo super;
  super.commit("super");
  for (const char* p : {"lib/b", "lib/a", "Lib/c", "lib"})
    super.git({"submodule", "add", "-q", src.url(), p}, p == std::string("lib"));
  auto list = open(super).list_submodules();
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
  const fs::path marker = super.path() / "ran";
  struct Case {
    std::string url, path, error;
  } cases[] = {
      {"  ", "lib", "submodule needs a URL and a path"},
      {src.url(), " ", "submodule needs a URL and a path"},
      {src.url(), "../outside", "invalid repository path: ../outside"},
      {src.url(), "/tmp/elsewhere", "invalid repository path: /tmp/elsewhere"},
  };
  for (const auto& c : cases) {
    auto r = s.add_submodule(c.url, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // As options these would run a program or pick another repository; after "--" git takes
  // them as a URL and refuses it.
  for (const std::string url :
       {"--upload-pack=touch " + marker.string(), "--reference=" + src.url()}) {
    auto r = s.add_submodule(url, "lib");
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().display().find("must be absolute"), std::string::npos)
        << r.error().display();
  }
  // The ext transport would run a command: refused before git runs.
  auto ext = s.add_submodule("ext::sh -c touch% " + marker.string(), "lib");
  ASSERT_FALSE(ext);
  EXPECT_NE(ext.error().display().find("the fd:: and ext:: transports are not allowed"), std::string::npos)
      << ext.error().display();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(s.list_submodules()->empty());

  TempRepo bare(true);
  auto b = open(bare);
  EXPECT_EQ(b.add_submodule(" ", "x").error().display(), "submodule needs a URL and a path");
  for (auto r :
       {b.add_submodule(src.url(), "x"), b.update_submodules(std::nullopt), b.sync_submodules()})
    EXPECT_EQ(r.error().kind, ErrorKind::NoWorkdir);
  // libgit2 lists no submodules without a working tree, and says so.
  EXPECT_EQ(b.list_submodules().error().display(),
            "cannot get submodules without a working tree; class=Submodule (17)");
}

TEST_F(Submodules, LocalSourceNeedsTheUsersFileProtocolAllowance) {
  Source src;
  TempRepo super;
  super.commit("super");
  allow_file_protocol(false);
  auto s = open(super);
  auto r = s.add_submodule(src.url(), "lib");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("transport 'file' not allowed"), std::string::npos)
      << r.error().display();
  allow_file_protocol(true);
  EXPECT_TRUE(s.add_submodule(src.url(), "lib"));
}

TEST_F(Submodules, CommandsPickThePathAndIgnoreTheFlags) {
  Source src;
  TempRepo super;
  super.commit("super");
  TestApp app;
  const std::string p = "\"path\":" + json::to_json(super.str());
  auto added = app.call(
      "add_submodule", "{" + p + ",\"url\":" + json::to_json(src.url()) + R"(,"submodule":"lib"})");
  ASSERT_TRUE(added.ok) << added.text;
  auto listed = app.call("list_submodules", "{" + p + "}");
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
  EXPECT_EQ(app.call("update_submodules", "{" + p + R"(,"recursive":"yes"})"),
            (Answer{false,
                    "invalid args `recursive` for command `update_submodules`: invalid type: "
                    "string \"yes\", expected a boolean"}));
  EXPECT_TRUE(app.call("sync_submodules", "{" + p + "}").ok);
  EXPECT_EQ(app.call("add_submodule", "{" + p + R"(,"url":"x"})"),
            (Answer{false,
                    "invalid args `submodule` for command `add_submodule`: command add_submodule "
                    "missing required key submodule"}));
}
