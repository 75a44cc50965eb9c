// The saved tab's head start: the page's first calls for the repository answer exactly as they
// do without it, whether they arrive after the head start or while it still builds, and a tab
// that cannot open still fails as it did.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "ipc_fixture.hpp"
#include "shell/head_start.hpp"
#include "stores/settings.hpp"
#include "stores/tabs.hpp"

namespace tessork::app {
namespace {

using test::Answer;
using test::TempDir;
using test::TempRepo;
using test::TestApp;

std::string quoted(const std::string& s) {
  std::string out;
  core::json::append_string(out, s);
  return out;
}

// Two lines of history merged, with a commit-graph file, so that a build offers its top rows
// early as it does on a large history.
void make_history(TempRepo& repo) {
  for (int i = 0; i < 12; ++i) repo.commit("main " + std::to_string(i), "m.txt", std::to_string(i));
  repo.git({"checkout", "-q", "-b", "side", "HEAD~6"});
  for (int i = 0; i < 5; ++i) repo.commit("side " + std::to_string(i), "s.txt", std::to_string(i));
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  // Not merged: a graph of the current branch alone would leave it out.
  repo.git({"checkout", "-q", "-b", "topic", "HEAD~3"});
  repo.commit("topic", "t.txt", "t");
  repo.git({"checkout", "-q", "main"});
  repo.git({"commit-graph", "write", "--reachable"});
}

// The page's calls when it opens a tab, as it sends them: the open, then the build with its
// early rows asked together, then the top page and the references.
struct Opening {
  Answer open, built, first, page, refs;
};

Opening open_as_the_page(const TestApp& app, const std::string& path) {
  Opening o;
  const std::string p = "{\"path\":" + quoted(path) + "}";
  o.open = app.call("open_repo", p);
  if (!o.open.ok) return o;
  auto built = app.send("build_graph", p);
  auto first = app.send("graph_first_page", p);
  o.built = built.get();
  o.first = first.get();
  o.page = app.call("graph_page", "{\"path\":" + quoted(path) + ",\"start\":0,\"count\":200}");
  o.refs = app.call("list_refs", p);
  return o;
}

void expect_same(const Opening& got, const Opening& want, const std::string& what) {
  EXPECT_EQ(got.open, want.open) << what;
  EXPECT_EQ(got.built, want.built) << what;
  EXPECT_EQ(got.page, want.page) << what;
  EXPECT_EQ(got.refs, want.refs) << what;
  // Early rows may or may not be there by the time they are asked for; when they are, they are
  // the finished graph's top rows.
  if (got.open.ok && got.first.text != "null") {
    EXPECT_EQ(got.first, want.page) << what;
  }
}

TestApp app_with_config(const std::filesystem::path& config) {
  TestApp app;
  app.handle.config_dir = config;
  return app;
}

TEST(HeadStart, TheSavedTabItOpensIsThePagesFirst) {
  TempRepo a, b;
  TempDir config;
  struct Case {
    const char* what;
    bool auto_open_last;
    std::vector<std::string> tabs;
    std::optional<std::string> active;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"the active tab", true, {a.str(), b.str()}, b.str(), b.str()},
      {"no active tab: the first", true, {a.str(), b.str()}, std::nullopt, a.str()},
      {"no tabs: the page opens its recent list's first itself",
       true,
       {},
       std::nullopt,
       std::nullopt},
      {"the last session is not brought back", false, {a.str()}, a.str(), std::nullopt},
      {"a tab whose folder is gone is not one",
       true,
       {config.str() + "/gone"},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.auto_open_last = c.auto_open_last;
    ASSERT_TRUE(settings::save(config.path(), s)) << c.what;
    ASSERT_TRUE(tabs::save(config.path(), {c.tabs, c.active})) << c.what;
    EXPECT_EQ(shell::saved_tab_to_open(config.path()), c.opened) << c.what;
  }
}

TEST(HeadStart, ThePagesAnswersAreTheSameWithItDoneOrUnderWay) {
  TempRepo repo;
  make_history(repo);
  TempDir config;
  ASSERT_TRUE(settings::save(config.path(), settings::Settings{}));
  ASSERT_TRUE(tabs::save(config.path(), {{repo.str()}, repo.str()}));

  const Opening want = open_as_the_page(app_with_config(config.path()), repo.str());
  ASSERT_TRUE(want.open.ok && want.built.ok && want.page.ok && want.refs.ok) << want.open;

  {
    const TestApp app = app_with_config(config.path());
    shell::prepare_saved_tab(app.handle.state, config.path());
    EXPECT_EQ(app.handle.state->session_count(), 1u);
    expect_same(open_as_the_page(app, repo.str()), want, "after the head start");
  }
  {
    // A commit made after the head start's build and before the page asks is in the page's graph.
    TempRepo later;
    make_history(later);
    TempDir later_config;
    ASSERT_TRUE(settings::save(later_config.path(), settings::Settings{}));
    ASSERT_TRUE(tabs::save(later_config.path(), {{later.str()}, later.str()}));
    const TestApp app = app_with_config(later_config.path());
    shell::prepare_saved_tab(app.handle.state, later_config.path());
    const Opening before = open_as_the_page(app_with_config(later_config.path()), later.str());
    later.commit("after the head start", "late.txt", "late");
    const Opening fresh = open_as_the_page(app_with_config(later_config.path()), later.str());
    Opening got = open_as_the_page(app, later.str());
    // Early rows asked for before the page's build has started are the head start's, which the
    // build's answer then replaces: they are the top rows of one graph or the other.
    if (got.first.text != "null" && got.first == before.page) got.first = fresh.page;
    expect_same(got, fresh, "a commit after the head start");
  }
  // The page's calls come while the head start still holds the session, or before it has it.
  int early_rows = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const TestApp app = app_with_config(config.path());
    shell::start_saved_tab(app.handle.state, config.path());
    const Opening got = open_as_the_page(app, repo.str());
    expect_same(got, want, "trial " + std::to_string(trial));
    early_rows += got.first.text != "null";
  }
  std::printf("early rows answered in %d of 20 trials\n", early_rows);
}

TEST(HeadStart, ATabThatCannotOpenFailsAsBefore) {
  TempDir config, plain;
  TempRepo empty;
  struct Case {
    const char* what;
    std::string path;
    std::size_t sessions;
  };
  const Case cases[] = {
      {"a folder that is no repository", plain.str(), 0},
      {"an empty repository: opened, nothing built", empty.str(), 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::save(config.path(), settings::Settings{}));
    ASSERT_TRUE(tabs::save(config.path(), {{c.path}, c.path}));
    const Opening want = open_as_the_page(app_with_config(config.path()), c.path);
    const TestApp app = app_with_config(config.path());
    shell::prepare_saved_tab(app.handle.state, config.path());
    EXPECT_EQ(app.handle.state->session_count(), c.sessions) << c.what;
    const Opening got = open_as_the_page(app, c.path);
    EXPECT_EQ(got.open, want.open) << c.what;
    EXPECT_EQ(got.built, want.built) << c.what;
  }
}

}  // namespace
}  // namespace tessork::app
