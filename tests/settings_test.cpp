/*
 * Tests how settings are read from and written to `settings.json`, by placing exact text in a
 * temporary folder, loading it and comparing fields, error texts or the whole value as JSON.
 * `load_text` and `fault_of` serve the reading tests, while `put` and `get` handle raw file
 * contents for the rest. Loading from a file is strict and reports positions; `read_settings`
 * works on JSON that is already parsed and so follows slightly different rules. Saving validates
 * first and writes afterwards, which the save tests confirm by looking at the file on disk.
 */
#include "stores/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"

namespace fs = std::filesystem;
namespace json = tessork::core::json;
namespace settings = tessork::app::settings;
using settings::Settings;
using tessork::test::TempDir;

namespace {

// The temporary stream closes at the end of the statement, so the text is fully written before the
// next call reads it. Binary mode keeps line breaks as given, which matters for the expected line
// and column numbers.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Returns the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compact form with the keys in output order. Tests compare the entire string, so a new setting,
// another default or a changed key order must be reflected here too.
constexpr const char* kDefaultsJson =
    R"({"defaultCloneDir":null,"diffFontSize":null,"autoOpenLast":true,"autoFetch":true,)"
    R"("autoFetchIntervalMinutes":3,"editor":null,"advancedWorkingTree":false,)"
    R"("autoCheckUpdates":true,"accounts":[],"identities":[],"customHosts":[]})";

/// Loads `text` as the settings file of a fresh folder; quiet (the messages are tested in
/// the storage tests).
std::expected<Settings, std::string> load_text(const std::string& text) {
  // The folder lives until the function returns; by then the result holds the loaded values and no
  // longer needs the file.
  TempDir dir;
  put(dir.path() / "settings.json", text);
  // GoogleTest allows one stderr capture at a time, so it is ended before returning, and the
  // captured text is dropped.
  testing::internal::CaptureStderr();
  auto r = settings::load_result(dir.path());
  testing::internal::GetCapturedStderr();
  return r;
}

// Gives the parser's own complaint, without the file-related words in front of it. The folder has
// no `settings.bak`, so the error says that the backup is unavailable and the complaint follows
// that marker. An unexpected success is recorded as a test failure and returns early, because
// `error()` may not be read then.
std::string fault_of(const std::string& text) {
  auto r = load_text(text);
  EXPECT_FALSE(r) << text;
  if (r) return "";
  const std::string marker = "backup unavailable: ";
  return r.error().substr(r.error().find(marker) + marker.size());
}

settings::CustomHost host(std::string name, std::optional<std::string> api,
                          std::optional<std::string> trusted = std::nullopt) {
  settings::CustomHost h;
  h.host = std::move(name);
  h.provider = "gitlab";
  h.api_base_url = std::move(api);
  h.trusted_api_host = std::move(trusted);
  return h;
}

}  // namespace

TEST(SettingsRead, EmptyObjectArrayAndMissingFileAreTheDefaults) {
  // An array lists the settings by position, so an empty one leaves them all at their defaults,
  // just like an empty object.
  for (const char* text : {"{}", "[]", " {} \n"}) {
    auto r = load_text(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::to_json(*r), kDefaultsJson);
  }
  // Nothing is written to this folder: a missing file counts as a first start and not as an error.
  TempDir dir;
  auto r = settings::load_result(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(json::to_json(*r), kDefaultsJson);
  EXPECT_EQ(json::to_json(settings::load(dir.path())), kDefaultsJson);
  // No configuration folder: the defaults, and saving is refused.
  EXPECT_EQ(json::to_json(*settings::load_result({})), kDefaultsJson);
  EXPECT_EQ(settings::save({}, Settings{}).error(), "unable to determine app config directory");
}

TEST(SettingsRead, ExplicitNullIsItsOwnStateForOptionalValues) {
  auto r = load_text(R"({"autoFetchIntervalMinutes": null, "editor": "vim", "diffFontSize": 14})");
  ASSERT_TRUE(r) << r.error();
  // The default is 3, so an explicit null has to stay distinct from an absent key.
  EXPECT_EQ(r->auto_fetch_interval_minutes, std::nullopt);
  EXPECT_EQ(r->editor, "vim");
  EXPECT_EQ(r->diff_font_size, 14u);

  TempDir dir;
  ASSERT_TRUE(settings::save(dir.path(), *r));
  // The null must be written out. If the key were left off, the next load would bring back 3.
  EXPECT_NE(get(dir.path() / "settings.json").find("\"autoFetchIntervalMinutes\": null,"),
            std::string::npos);
  auto again = settings::load_result(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->auto_fetch_interval_minutes, std::nullopt);
}

TEST(SettingsRead, FaultsNameTheValueAndThePosition) {
  // Columns count from 1 and mostly point at the last character read. In the first case null fills
  // columns 15 to 18, so 18 is reported; a missing field is noticed at the closing brace, column
  // 27 for the account with just a host. The repeated key instead points at the start of its
  // second value. The last array has 11 elements, one per setting, so the twelfth, at column 60,
  // is trailing text.
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {R"({"autoFetch": null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"accounts": null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"diffFontSize": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"{\"autoFetch\": true,\n\"autoFetch\": false}",
       "duplicate field `autoFetch` at line 2 column 14"},
      {R"({"accounts": [{"host": "h"}]})", "missing field `username` at line 1 column 27"},
      {R"({"accounts": [{"email": "e"}]})", "missing field `host` at line 1 column 28"},
      {R"({"accounts": [["h"]]})",
       "invalid length 1, expected struct Account with 5 elements at line 1 column 19"},
      {R"({"identities": [["l", "n"]]})",
       "invalid length 2, expected struct IdentityPreset with 3 elements at line 1 column 26"},
      {R"({"customHosts": [["h"]]})",
       "invalid length 1, expected struct CustomHost with 6 elements at line 1 column 22"},
      {R"({"accounts": ["h"]})",
       "invalid type: string \"h\", expected struct Account at line 1 column 17"},
      {R"([null, null, true, true, 3, null, false, true, [], [], [], 1])",
       "trailing characters at line 1 column 60"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(SettingsRead, OtherKeysAreSkippedAndDroppedOnSave) {
  auto r = load_text(R"({"AutoFetch": false, "extra": {"deep": [1, 2]}, "autoOpenLast": false})");
  ASSERT_TRUE(r) << r.error();
  // Keys are case-sensitive: "AutoFetch" is an unknown key and leaves the default true. The nested
  // value of "extra" is skipped as a whole, and `autoOpenLast` after it is still read.
  EXPECT_TRUE(r->auto_fetch);
  EXPECT_FALSE(r->auto_open_last);
  TempDir dir;
  ASSERT_TRUE(settings::save(dir.path(), *r));
  const std::string file = get(dir.path() / "settings.json");
  EXPECT_EQ(file.find("AutoFetch"), std::string::npos);
  EXPECT_EQ(file.find("extra"), std::string::npos);
}

TEST(SettingsRead, RecordsInArrayForm) {
  // Records may also be arrays with values by position. An account needs its first two elements,
  // host and username; the optional ones after them may be left off or given as null.
  auto r = load_text(R"({"accounts": [["gh.example", "me"], ["h", "u", "D", null, "a"]],
                         "identities": [["work", "Me", "me@example.com"]],
                         "customHosts": [["git.example", "gitlab", null, null, null, true]]})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->accounts.size(), 2u);
  EXPECT_EQ(r->accounts[0].host, "gh.example");
  EXPECT_EQ(r->accounts[0].username, "me");
  EXPECT_EQ(r->accounts[0].display_name, std::nullopt);
  EXPECT_EQ(r->accounts[1].display_name, "D");
  // The null in fourth place keeps its position, so "a" lands in the fifth field.
  EXPECT_EQ(r->accounts[1].avatar_url, "a");
  EXPECT_EQ(r->identities.at(0).email, "me@example.com");
  EXPECT_EQ(r->custom_hosts.at(0).accept_invalid_certs, true);
}

// The value has already been parsed when `read_settings` sees it: a repeated key has collapsed to
// its last value, and no positions are left to report. The same repetition in a file is an error.
TEST(SettingsIpc, TheArgumentKeepsTheLastRepeatedKeyAndRefusesLongArrays) {
  auto v = json::parse(R"({"autoFetch": true, "autoFetch": false})");
  ASSERT_TRUE(v);
  auto r = settings::read_settings(*v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->auto_fetch);

  // An account has five fields, so the sixth element is refused instead of ignored.
  v = json::parse(R"({"accounts": [["h", "u", null, null, null, "x"]]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(settings::read_settings(*v).error(),
            "invalid length 6, expected fewer elements in array");

  v = json::parse(R"({"autoFetch": null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(settings::read_settings(*v).error(), "invalid type: null, expected a boolean");
}

TEST(SettingsFile, PrettyFormRoundTrips) {
  Settings s;
  s.default_clone_dir = "/home/u/src \xC3\xA9";
  s.accounts.push_back({"github.com", "me", "Me", std::nullopt, std::nullopt});
  s.identities.push_back({"work", "Me", "me@example.com"});
  TempDir dir;
  ASSERT_TRUE(settings::save(dir.path(), s));
  const std::string file = get(dir.path() / "settings.json");
  EXPECT_TRUE(file.starts_with("{\n  \"defaultCloneDir\": \"/home/u/src \xC3\xA9\",\n")) << file;
  EXPECT_NE(file.find("  \"accounts\": [\n    {\n      \"host\": \"github.com\",\n"),
            std::string::npos)
      << file;
  // An empty list stays on one line, and the missing comma shows that this is the last key.
  EXPECT_NE(file.find("  \"customHosts\": []\n}"), std::string::npos) << file;
  auto back = settings::load_result(dir.path());
  ASSERT_TRUE(back);
  // Comparing the JSON of both covers all the stored settings at once.
  EXPECT_EQ(json::to_json(*back), json::to_json(s));
}

TEST(SettingsSave, ApiBaseUrlsAreCheckedBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  // Known contents to compare with later: if a refused save had touched the file, it would no
  // longer read "{}".
  put(file, "{}");
  // In the case with two hosts the first is valid and the second is not, so checking cannot stop
  // at the first entry. The message shows the API host in lower case although the URL spells it
  // "Other.example".
  struct Case {
    std::vector<settings::CustomHost> hosts;
    std::string error;
  } cases[] = {
      {{host("git.example", "   ")}, "API base URL cannot be empty"},
      {{host("git.example", "")}, "API base URL cannot be empty"},
      {{host("a.example", "https://a.example/api"), host("b.example", "https://Other.example/v4")},
       "Origin mismatch: API host 'other.example' does not match configured Git host 'b.example'"},
      {{host("git.example", "http://git.example")},
       "Insecure API base URL scheme 'http': HTTPS is required"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.custom_hosts = c.hosts;
    auto r = settings::save(dir.path(), s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(get(file), "{}");
    // The check comes before the folder question too.
    EXPECT_EQ(settings::save({}, s).error(), c.error);
  }
}

TEST(SettingsSave, ValidUrlsAreStoredAsGivenAndNullIsNotChecked) {
  TempDir dir;
  Settings s;
  // The check ignores the outer blanks and the letter case, yet the original spelling is what gets
  // stored. The third host's API lies on another host; it passes because the extra argument names
  // that host, compared just as loosely.
  s.custom_hosts = {host("git.example", " https://GIT.example/api/ "),
                    host("x.example", std::nullopt),
                    host("y.example", "https://api.other/", " API.Other ")};
  ASSERT_TRUE(settings::save(dir.path(), s));
  auto back = settings::load_result(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->custom_hosts.at(0).api_base_url, " https://GIT.example/api/ ");
  EXPECT_EQ(back->custom_hosts.at(1).api_base_url, std::nullopt);
}

TEST(SettingsLoad, QuietLoadPrintsAndGivesTheDefaults) {
  TempDir dir;
  // Both values are false, so the true seen below can come only from the defaults, not from either
  // copy of the key.
  put(dir.path() / "settings.json", R"({"autoFetch": false, "autoFetch": false})");
  testing::internal::CaptureStderr();
  // Unlike `load_result`, `load` hands no error to its caller: the reason goes to stderr as a
  // complete line and the defaults are returned.
  Settings s = settings::load(dir.path());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.auto_fetch);
  EXPECT_NE(err.find("Persistence load error: failed to parse "), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n"));

  // A good backup answers for a damaged file.
  put(dir.path() / "settings.bak", R"({"editor": "nano"})");
  testing::internal::CaptureStderr();
  // The damaged `settings.json` is still in place, so "nano" can come only from the backup.
  s = settings::load(dir.path());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.editor, "nano");
}
