/*
 * Checks how open tabs travel between an OpenTabs value, tabs.json in a config folder, and JSON
 * arguments. Saving writes the strings exactly as given; the tidying happens on loading, which
 * drops what is not an existing folder, merges two spellings of one folder and clears an active
 * tab that is not in the list. Failures come back as error texts, which the tests compare. The
 * tests work in temporary folders, and paths meant to be missing are simply not created.
 */
#include "stores/tabs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"

namespace fs = std::filesystem;
namespace json = tessork::core::json;
namespace tabs = tessork::app::tabs;
using tabs::OpenTabs;
using tessork::test::TempDir;

namespace {
// Reads in binary mode so that the comparison is byte for byte; a file that cannot be opened gives
// an empty string.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Tabs, ReadingKeepsExistingFoldersOnceInDisplayForm) {
  TempDir config;
  TempDir work;
  const std::string repo = (work.path() / "repo").string();
  const std::string other = (work.path() / "other").string();
  fs::create_directories(repo);
  fs::create_directories(other);
  std::ofstream(work.path() / "file") << "x";
  const std::string file = (work.path() / "file").string();
  const std::string gone = (work.path() / "gone").string();

  // The first row saves repo, repo with a trailing slash, and other: loading gives two tabs, and
  // the active "repo/" becomes "repo" so that it still matches its tab.
  struct Case {
    OpenTabs saved;
    std::vector<std::string> tabs;
    std::optional<std::string> active;
  } cases[] = {
      {{{repo, repo + "/", other}, repo + "/"}, {repo, other}, repo},
      {{{gone, repo}, gone}, {repo}, std::nullopt},
      {{{file, other}, other}, {other}, other},
      {{{repo}, other}, {repo}, std::nullopt},  // an existing folder that is not a tab
      {{{}, std::nullopt}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share one config folder, so each save must replace what the row before it left.
    ASSERT_TRUE(tabs::save(config.path(), c.saved));
    auto got = tabs::load_result(config.path());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->tabs, c.tabs);
    EXPECT_EQ(got->active, c.active);
  }
}

TEST(Tabs, SavingWritesWhatThePageSent) {
  TempDir config;
  // None of these folders need exist, the first two are one folder spelled twice, and the active
  // one is not a tab; all of it must still reach the file.
  OpenTabs sent{{"/nowhere/a", "/nowhere/a/", "/nowhere/b"}, "/elsewhere"};
  ASSERT_TRUE(tabs::save(config.path(), sent));
  EXPECT_EQ(
      get(config.path() / "tabs.json"),
      "{\n  \"tabs\": [\n    \"/nowhere/a\",\n    \"/nowhere/a/\",\n    \"/nowhere/b\"\n  ],\n"
      "  \"active\": \"/elsewhere\"\n}");
  ASSERT_TRUE(tabs::save(config.path(), OpenTabs{}));
  EXPECT_EQ(get(config.path() / "tabs.json"), "{\n  \"tabs\": [],\n  \"active\": null\n}");
  EXPECT_EQ(json::to_json(OpenTabs{{"/a"}, std::nullopt}), R"({"tabs":["/a"],"active":null})");
}

TEST(Tabs, NoConfigFolderAndDamagedFiles) {
  auto none = tabs::load_result({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->tabs.empty());
  EXPECT_EQ(tabs::save({}, OpenTabs{}).error(), "unable to determine app config directory");

  TempDir config;
  std::ofstream(config.path() / "tabs.json") << R"({"tabs": null})";
  // Holds back what loading prints on stderr; the captured text is dropped, since only the
  // returned error matters here.
  testing::internal::CaptureStderr();
  auto bad = tabs::load_result(config.path());
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("failed to parse ")) << bad.error();
}

TEST(Tabs, ArgumentReader) {
  auto v = json::parse(R"({"active": "/a", "tabs": ["/a"], "other": 1})");
  ASSERT_TRUE(v);
  auto t = tabs::read_open_tabs(*v);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->active, "/a");
  v = json::parse(R"(5)");
  EXPECT_EQ(tabs::read_open_tabs(*v).error(),
            "invalid type: integer `5`, expected struct OpenTabs");
  // An array is read by position, tabs and then active, so a third element is one too many.
  v = json::parse(R"([["/a"], null, 1])");
  EXPECT_EQ(tabs::read_open_tabs(*v).error(), "invalid length 3, expected fewer elements in array");
}
