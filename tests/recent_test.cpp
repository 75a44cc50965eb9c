/*
 * Checks the recent-repositories list through its JSON file in a temporary config folder. Tests
 * seed that file with the store's own save, or with raw text where the input has to be irregular,
 * and then change it by recording, pinning or removing a path. Results are read back in two ways:
 * as stored in the file, and as loaded, with paths normalized and pinned entries first. The two
 * views can differ in order and in the spelling of a path, so it matters which one a test
 * compares.
 */
#include "stores/recent.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fixture.hpp"

namespace fs = std::filesystem;
namespace json = tessork::core::json;
namespace recent = tessork::app::recent;
using recent::RecentRepo;
using tessork::test::TempDir;

namespace {

void put(const fs::path& p, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before the store reads the file.
  std::ofstream(p, std::ios::binary) << text;
}

// Parses the stored text directly instead of going through load_result, so the order and path
// spelling on disk stay visible. A parse failure marks the test failed and yields an empty list.
std::vector<RecentRepo> file_list(const fs::path& config) {
  std::ifstream in(config / "recent-repos.json", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  auto r = tessork::app::storage::parse_record_text<std::vector<RecentRepo>>(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : std::vector<RecentRepo>{};
}

// Folds the pin into the string, so one vector comparison checks order and pins: a pinned "/b"
// becomes "/b *".
std::vector<std::string> paths(const std::vector<RecentRepo>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path + (e.pinned ? " *" : ""));
  return out;
}

std::vector<std::string> loaded(const fs::path& config) {
  auto r = recent::load_result(config);
  EXPECT_TRUE(r);
  return r ? paths(*r) : std::vector<std::string>{};
}

void write_list(const fs::path& config, const std::vector<RecentRepo>& list) {
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(recent::save(config, list));
}

}  // namespace

// Trailing slashes and a final "." do not count as components. A backslash does not separate
// components, though one at the end is dropped. Where no name can be taken, as for "/" or "/a/..",
// the path itself is the name.
TEST(RecentNames, LastComponentOrThePathItself) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/repo", "repo"},
      {"/home/u/repo/", "repo"},
      {"/home/u/repo/.", "repo"},
      {"/", "/"},
      {"C:\\work\\repo", "C:\\work\\repo"},
      {"C:\\work\\repo\\", "C:\\work\\repo"},
      {"/a/..", "/a/.."},
      {".", "."},
      {"repo", "repo"},
  };
  for (const auto& c : cases) EXPECT_EQ(recent::name_for(c.path), c.name) << c.path;
}

TEST(Recent, RecordMovesToTheFrontKeepingThePin) {
  TempDir config;
  write_list(config.path(), {{"/a", "a", 1, false}, {"/b", "b", 2, true}, {"/c", "c", 3, false}});
  // The trailing slash still matches the stored "/b", so the entry moves instead of being added
  // twice. The file keeps the new spelling "/b/", and loading turns it back into "/b".
  ASSERT_TRUE(recent::record(config.path(), "/b/"));
  auto file = file_list(config.path());
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0].path, "/b/");
  EXPECT_EQ(file[0].name, "b");
  EXPECT_TRUE(file[0].pinned);
  // The seeded time was 2, so this shows that recording stamps a new one.
  EXPECT_GT(file[0].last_opened, 1700000000);
  EXPECT_EQ(loaded(config.path()), (std::vector<std::string>{"/b *", "/a", "/c"}));

  ASSERT_TRUE(recent::record(config.path(), "/c"));
  EXPECT_EQ(loaded(config.path()), (std::vector<std::string>{"/b *", "/c", "/a"}));
}

TEST(Recent, RecordKeepsFifteenAndCutsTheTail) {
  TempDir config;
  std::vector<RecentRepo> pinned;
  for (int i = 0; i < 15; ++i) pinned.push_back({"/p" + std::to_string(i), "p", i, true});
  write_list(config.path(), pinned);
  ASSERT_TRUE(recent::record(config.path(), "/new"));
  auto file = file_list(config.path());
  ASSERT_EQ(file.size(), 15u);
  EXPECT_EQ(file.front().path, "/new");
  // The new entry takes index 0 and pushes /p0 to /p13 into 1 to 14, so /p14 falls off although it
  // is pinned.
  EXPECT_EQ(file.back().path, "/p13");
  auto list = loaded(config.path());
  // Loading puts the 14 pinned entries at 0 to 13, which leaves the newest but unpinned one last.
  EXPECT_EQ(list[13], "/p13 *");
  EXPECT_EQ(list[14], "/new");

  // A longer list written by hand is listed whole and cut at the next open.
  std::vector<RecentRepo> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({"/r" + std::to_string(i), "r", i, false});
  write_list(config.path(), twenty);
  EXPECT_EQ(loaded(config.path()).size(), 20u);
  ASSERT_TRUE(recent::record(config.path(), "/r5"));
  file = file_list(config.path());
  ASSERT_EQ(file.size(), 15u);
  EXPECT_EQ(file[0].path, "/r5");
  // Taking /r5 out of its place leaves /r0 to /r4 at 1 to 5 and /r6 to /r14 at 6 to 14.
  EXPECT_EQ(file[14].path, "/r14");
}

TEST(Recent, LoadingNormalizes) {
  TempDir config;
  // Covers two spellings of one path, an entry given as an array in field order, a missing
  // "pinned", a negative time and an unknown field.
  put(config.path() / "recent-repos.json",
      R"([{"path": "/a/repo", "name": "first", "lastOpened": 1},
          {"path": "/a/repo/", "name": "second", "lastOpened": 2, "pinned": true},
          ["/z/", "z", 3, true], {"path": "/y", "name": "y", "lastOpened": -5, "extra": null}])");
  auto r = recent::load_result(config.path());
  ASSERT_TRUE(r) << r.error();
  // The first of the duplicates wins whole: the later one's name and pin are discarded, so /a/repo
  // stays unpinned behind /z.
  EXPECT_EQ(paths(*r), (std::vector<std::string>{"/z *", "/a/repo", "/y"}));
  EXPECT_EQ((*r)[1].name, "first");
  EXPECT_EQ((*r)[2].last_opened, -5);
}

TEST(Recent, EntryFaults) {
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"([{"path": "/a", "name": "a"}])", "missing field `lastOpened`"},
      {R"([{"path": "/a", "name": "a", "lastOpened": 1, "pinned": null}])",
       "invalid type: null, expected a boolean"},
      {R"([{"path": "/a", "path": "/b", "name": "a", "lastOpened": 1}])", "duplicate field `path`"},
      {R"([5])", "invalid type: integer `5`, expected struct RecentRepo"},
      {R"([{"path": "/a", "name": "a", "lastOpened": 1.5}])", "expected i64"},
  };
  for (const auto& c : cases) {
    TempDir config;
    put(config.path() / "recent-repos.json", c.text);
    // The capture spans both calls, since load reports the fault on stderr and returns an empty
    // list, while load_result hands the error back.
    testing::internal::CaptureStderr();
    auto r = recent::load_result(config.path());
    auto quiet = recent::load(config.path());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    EXPECT_TRUE(quiet.empty());
    EXPECT_NE(err.find("Persistence load error: failed to parse "), std::string::npos) << err;
  }
}

TEST(Recent, PinAndRemoveRewriteTheNormalizedList) {
  TempDir config;
  write_list(config.path(), {{"/u1/", "u1", 1, false},
                             {"/p1", "p1", 2, true},
                             {"/p2", "p2", 3, true},
                             {"/u1", "dup", 4, false},
                             {"/p3", "p3", 5, true}});
  // An unknown path is no error, and the list is still rewritten: /u1/ loses its slash, its later
  // duplicate goes, and the pinned entries move to the front.
  ASSERT_TRUE(recent::toggle_pin(config.path(), "/missing"));
  EXPECT_EQ(paths(file_list(config.path())),
            (std::vector<std::string>{"/p1 *", "/p2 *", "/p3 *", "/u1"}));

  ASSERT_TRUE(recent::toggle_pin(config.path(), "/p2/"));  // unpinned: first of the unpinned
  // The file keeps /p2 in its old place with the pin cleared; the next load moves it behind /p3
  // and ahead of /u1.
  EXPECT_EQ(paths(file_list(config.path())),
            (std::vector<std::string>{"/p1 *", "/p2", "/p3 *", "/u1"}));
  EXPECT_EQ(loaded(config.path()), (std::vector<std::string>{"/p1 *", "/p3 *", "/p2", "/u1"}));

  ASSERT_TRUE(recent::toggle_pin(config.path(), "/u1"));
  EXPECT_EQ(loaded(config.path()), (std::vector<std::string>{"/p1 *", "/p3 *", "/u1 *", "/p2"}));

  ASSERT_TRUE(recent::remove(config.path(), "/p3//"));
  EXPECT_EQ(loaded(config.path()), (std::vector<std::string>{"/p1 *", "/u1 *", "/p2"}));

  // With an empty config path, changes fail with a message, but loading succeeds with an empty
  // list.
  EXPECT_EQ(recent::record({}, "/x").error(), "unable to determine app config directory");
  EXPECT_EQ(recent::toggle_pin({}, "/x").error(), "unable to determine app config directory");
  EXPECT_TRUE(recent::load_result({})->empty());
}

TEST(Recent, ConcurrentChangesAreNotLost) {
  // Opens on workers and pins on the IPC thread each load, change and save the whole list.
  TempDir config;
  write_list(config.path(), {{"/pin", "pin", 1, false}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(recent::record(config.path(), "/t" + std::to_string(t * 3 + i)));
    });
  threads.emplace_back([&] {
    // Five toggles are an odd number, so an entry that starts unpinned must end pinned; a lost
    // toggle would flip the result.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(recent::toggle_pin(config.path(), "/pin"));
  });
  for (auto& th : threads) th.join();
  auto list = loaded(config.path());
  // Four threads record three distinct paths each, 12 in all, plus /pin. That stays below the cap
  // of 15, so a missing entry can only be a lost update.
  EXPECT_EQ(list.size(), 13u);
  EXPECT_EQ(list.front(), "/pin *");
}
