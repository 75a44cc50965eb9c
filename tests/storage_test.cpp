/*
 * Checks how JSON settings files are named, written and read back, using the open-tabs record as
 * the stored type. A save keeps the previous text as a backup, provided that text was still
 * loadable, and then replaces the target in one step. A load tries the target first, then the
 * backup, and falls back to a default value when the target is missing and no usable backup
 * exists. The tests compare file contents, folder listings and exact messages, so the wording of
 * errors and warnings is part of what they fix.
 */
#include "stores/storage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "fixture.hpp"
#include "stores/tabs.hpp"

namespace fs = std::filesystem;
namespace storage = tessork::app::storage;
using tessork::app::tabs::OpenTabs;
using tessork::test::TempDir;

namespace {

// Overwrites in place: an existing file keeps its identity, so other hard links to it see the new
// bytes, and a symbolic link is followed. The temporary stream closes at the end of the statement,
// so the text is on disk for the next call.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

OpenTabs tabs_of(std::vector<std::string> tabs, std::optional<std::string> active = std::nullopt) {
  return OpenTabs{std::move(tabs), std::move(active)};
}

// Sorted because directory iteration has no fixed order. Comparing the whole list also reveals
// leftover temporary files whose names are not known in advance.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

/// Runs `f` and gives what it wrote on standard error.
template <class F>
std::string stderr_of(F&& f) {
  // GoogleTest allows one capture of standard error at a time, so f must not call stderr_of
  // itself.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(StorageNames, TemporaryAndBackupReplaceTheExtension) {
  struct Case {
    const char* target;
    const char* backup;
    const char* temp_stem;
  } cases[] = {
      {"/c/settings.json", "/c/settings.bak", "/c/settings.tmp."},
      {"/c/a.b.json", "/c/a.b.bak", "/c/a.b.tmp."},
      {"/c/data", "/c/data.bak", "/c/data.tmp."},
      {"/c/.json", "/c/.json.bak", "/c/.json.tmp."},
      {"rel/tabs.json", "rel/tabs.bak", "rel/tabs.tmp."},
  };
  // Just the last extension is replaced: a.b.json gives a.b.bak. A name that is nothing but a
  // leading dot and text has no extension, so .json becomes .json.bak. The temporary name ends in
  // a number without leading zeros.
  for (const auto& c : cases) {
    EXPECT_EQ(storage::backup_path(c.target).string(), c.backup);
    const std::string temp = storage::temporary_path(c.target).string();
    ASSERT_TRUE(temp.starts_with(c.temp_stem)) << temp;
    EXPECT_TRUE(
        std::regex_match(temp.substr(std::string(c.temp_stem).size()), std::regex("[1-9][0-9]*")))
        << temp;
  }
}

TEST(StorageSamePath, TrailingSeparatorsOnlyDoNotCount) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/repo", "/home/u/repo//", true},
      {"C:\\work\\", "C:\\work", true},
      {"/", "\\", true},
      {"/home/u/Repo", "/home/u/repo", false},
      {"/home/u/repo", "/home/u/./repo", false},
      {"", "/", true},
      {"/a/repo", "/a/repo\\", true},
      {"/a/b", "/a/bc", false},
  };
  // Both kinds of slash are stripped from the end, whatever the platform. "/" and "\" strip to
  // nothing and so equal each other and the empty string. Otherwise the text is compared as it
  // stands: letter case and a "." component make a difference.
  for (const auto& c : cases)
    EXPECT_EQ(storage::same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(StoragePretty, TwoSpaceIndentationAndNoFinalLineEnd) {
  auto v = tessork::core::json::parse(
      R"({"a":[],"b":{},"c":[1,-2,true,null,"x\"\n\u00e9"],"d":{"e":[{"f":"g"}]}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(storage::pretty(*v),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    -2,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\\\"\\n\xC3\xA9\"\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": [\n"
            "      {\n"
            "        \"f\": \"g\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(StorageSave, FirstSaveMakesTheFolderAndNoBackup) {
  TempDir dir;
  const fs::path target = dir.path() / "deep" / "er" / "tabs.json";
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/r"})));
  EXPECT_EQ(get(target), "{\n  \"tabs\": [\n    \"/r\"\n  ],\n  \"active\": null\n}");
  // There was no earlier text to keep, so no tabs.bak may appear, and the temporary file must be
  // gone.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"tabs.json"});
}

TEST(StorageSave, BackupHoldsThePreviousText) {
  TempDir dir;
  const fs::path target = dir.path() / "tabs.json";
  const fs::path backup = dir.path() / "tabs.bak";
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/one"})));
  const std::string first = get(target);
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/two"})));
  EXPECT_EQ(get(backup), first);
  const std::string second = get(target);
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/three"})));
  // The backup goes back one save: after the third it holds the text with /two, and /one is gone.
  EXPECT_EQ(get(backup), second);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"tabs.bak", "tabs.json"}));
}

TEST(StorageSave, BackupIsAFileOfItsOwnOnceTheSaveIsDone) {
  // The backup may start as a second name of the old target; after the save no write to the
  // target, in place or through a link, may reach it.
  TempDir dir;
  const fs::path target = dir.path() / "tabs.json";
  const fs::path backup = dir.path() / "tabs.bak";
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/one"})));
  const std::string first = get(target);
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/two"})));
  // This writes into the existing file instead of replacing it. Were the backup still a hard link
  // to the same file, it would change too.
  put(target, "written in place");
  EXPECT_EQ(get(backup), first);

  const fs::path elsewhere = dir.path() / "kept-elsewhere.json";
  put(elsewhere, first);
  fs::remove(target);
  // Now the target is a link. The save has to back up the text behind it; a backup that was itself
  // a link would follow the later change to the other file.
  fs::create_symlink(elsewhere, target);
  ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/three"})));
  EXPECT_FALSE(fs::is_symlink(backup));
  put(elsewhere, "changed later");
  EXPECT_EQ(get(backup), first);
}

TEST(StorageSave, EmptyOrDamagedTargetNeverReplacesTheBackup) {
  // A damaged target is what recovery fell back from; copying it over the backup would destroy
  // the only good copy.
  for (const std::string& damaged : {std::string(), std::string("{\"tabs\": [1"),
                                     std::string("\xFF\xFE"), std::string("{\"tabs\": null}")}) {
    TempDir dir;
    const fs::path target = dir.path() / "tabs.json";
    const fs::path backup = dir.path() / "tabs.bak";
    // Each damaged text gets a fresh folder with a good backup. The four cases are an empty file,
    // cut-off JSON, invalid UTF-8 and valid JSON that does not fit the record, so passing the JSON
    // syntax alone is not enough to be backed up.
    put(backup, R"({"tabs":["/good"],"active":null})");
    put(target, damaged);
    ASSERT_TRUE(storage::atomic_save(target, tabs_of({"/new"})));
    EXPECT_EQ(get(backup), R"({"tabs":["/good"],"active":null})") << damaged;
    // The damage must not stop the save: the new record still reaches the target.
    EXPECT_NE(get(target).find("/new"), std::string::npos);
  }
}

TEST(StorageSave, FailuresNameThePathAndLeaveNoTemporaryFile) {
  TempDir dir;
  // A plain file stands where a folder is needed, so making the parent folder fails before any
  // temporary file is written.
  put(dir.path() / "plain", "x");
  auto blocked = storage::atomic_save(dir.path() / "plain" / "tabs.json", tabs_of({}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "failed to create directory " + (dir.path() / "plain").string() +
                                 ": Not a directory (os error 20)");

  // A folder in the target's place cannot be renamed over.
  const fs::path target = dir.path() / "tabs.json";
  fs::create_directories(target / "inside");
  auto replaced = storage::atomic_save(target, tabs_of({}));
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(
      replaced.error().starts_with("failed to atomically replace " + target.string() + ": "))
      << replaced.error();
  EXPECT_TRUE(replaced.error().ends_with(")")) << replaced.error();
  // The failure comes at the last step, when the temporary file already exists, so the listing
  // shows that it was removed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"plain", "tabs.json"}));
}

TEST(StorageLoad, MissingTargetUsesTheBackupOrTheDefault) {
  TempDir dir;
  const fs::path target = dir.path() / "tabs.json";
  const fs::path backup = dir.path() / "tabs.bak";
  std::expected<OpenTabs, std::string> got;
  // Neither file exists, which is the normal first start: an empty record and no warning.
  EXPECT_EQ(stderr_of([&] { got = storage::load_json_with_backup<OpenTabs>(target); }), "");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->tabs.empty());

  // A broken backup beside a missing target is also passed over silently and gives the default,
  // not an error.
  put(backup, "not json");
  EXPECT_EQ(stderr_of([&] { got = storage::load_json_with_backup<OpenTabs>(target); }), "");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->tabs.empty());

  // The "active" field is absent, and the record still loads.
  put(backup, R"({"tabs":["/b"]})");
  const std::string err =
      stderr_of([&] { got = storage::load_json_with_backup<OpenTabs>(target); });
  EXPECT_EQ(err, "Warning: primary file " + target.string() + " missing; recovered from backup " +
                     backup.string() + "\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->tabs, std::vector<std::string>{"/b"});
  EXPECT_FALSE(fs::exists(target));  // recovery writes nothing back
}

TEST(StorageLoad, UnreadableOrUnparsableTargetFallsBackToTheBackup) {
  struct Case {
    std::string text;
    std::string stage;  // the first message's start
    std::string fault;  // the target's own error when the backup cannot help
  } cases[] = {
      {"{\"tabs\":[\"\xFF\"]}", "Error reading ", "stream did not contain valid UTF-8"},
      {"{\"tabs\":[]} x", "Error parsing ", "trailing characters at line 1 column 13"},
      {"{\"tabs\":[],\n \"tabs\":[]}", "Error parsing ",
       "duplicate field `tabs` at line 2 column 9"},
      {"{\"tabs\":null}", "Error parsing ",
       "invalid type: null, expected a sequence at line 1 column 12"},
      {"[[\"/a\"], null, 3]", "Error parsing ", "trailing characters at line 1 column 16"},
      {"\"x\"", "Error parsing ",
       "invalid type: string \"x\", expected struct OpenTabs at line 1 column 3"},
  };
  // Positions count from 1. In {"tabs":[]} x the closing brace is column 11, the space 12 and the
  // stray x 13. For a value of the wrong type the column is that of its last character: null fills
  // columns 9 to 12 and is reported at 12.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "tabs.json";
    const fs::path backup = dir.path() / "tabs.bak";
    put(target, c.text);
    std::expected<OpenTabs, std::string> got;
    std::string err = stderr_of([&] { got = storage::load_json_with_backup<OpenTabs>(target); });
    ASSERT_FALSE(got) << c.text;
    // Invalid UTF-8 counts as a failure to read; anything wrong after decoding is a failure to
    // parse.
    const std::string verb = c.stage == "Error reading " ? "read" : "parse";
    // With no backup to turn to, the error returned is the target's own fault, so the caller
    // learns what is wrong with the main file.
    EXPECT_EQ(got.error(),
              "failed to " + verb + " " + target.string() + " and backup unavailable: " + c.fault);
    EXPECT_EQ(
        err, c.stage + target.string() + ": " + c.fault + "; attempting recovery from backup...\n");

    // The same damaged target is loaded again, now with a good backup beside it, and the result is
    // a success with a notice.
    put(backup, R"({"tabs":["/b"],"active":"/b"})");
    err = stderr_of([&] { got = storage::load_json_with_backup<OpenTabs>(target); });
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->active, "/b");
    EXPECT_TRUE(err.ends_with("Successfully recovered " + target.string() + " from backup " +
                              backup.string() + "\n"))
        << err;
  }
}

TEST(StorageLoad, WhiteSpaceAfterTheValueAndTheArrayFormAreAccepted) {
  TempDir dir;
  const fs::path target = dir.path() / "tabs.json";
  // In the array form the fields go by position: first the tabs, then the active one.
  put(target, "  [[\"/a\", \"/b\"], \"/a\"] \n\t\r\n");
  auto got = storage::load_json_with_backup<OpenTabs>(target);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->tabs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(got->active, "/a");
}

TEST(StorageLoad, SyntaxErrorsCarryTheirPosition) {
  TempDir dir;
  const fs::path target = dir.path() / "tabs.json";
  put(target, "{\n  \"tabs\": [\n    tru\n  ]\n}");
  auto got = storage::load_json_with_backup<OpenTabs>(target);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().ends_with("invalid literal at line 3 column 7")) << got.error();
}
