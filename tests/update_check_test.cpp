// The update check against a real HTTPS server on 127.0.0.1 (openssl s_server answering each
// path with a whole HTTP response from a file) with a certificate made for the test: what a
// description says, and every way the read must refuse (an untrusted or misnamed certificate,
// plain HTTP, a refusal or a redirect, a bad description).
#include "release_server.hpp"

namespace tessork::app::updater {
namespace {

using namespace release_test;

TEST_F(ReleaseServer, ANewerReleaseIsReportedWithItsDateAndNotes) {
  // The leading v is dropped from the version, so "v0.3.0" is reported as "0.3.0", and the notes
  // come out under the key "body" with their markup and final newline unchanged.
  serve(
      dir.path() / "release.json",
      R"({"version": "v0.3.0", "date": "2026-12-01T10:00:00Z", "notes": "<b>Faster</b> graph\n"})");
  auto found = check(channel("release.json"), "0.2.0");
  ASSERT_TRUE(found) << found.error();
  // Two layers are checked: the outer result says the description could be read, the inner
  // optional that it names a newer version.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(release_json(*found),
            R"({"version":"0.3.0","date":"2026-12-01T10:00:00Z","body":"<b>Faster</b> graph\n"})");
  // What the download needs is kept, never shown to the page.
  serve(
      dir.path() / "signed.json",
      R"({"version": "0.3.0", "url": "https://127.0.0.1/t.gz", "signature": "untrusted comment: x\nRW..\n"})");
  auto signed_release = check(channel("signed.json"), "0.2.0");
  ASSERT_TRUE(signed_release && signed_release->has_value());
  EXPECT_EQ((*signed_release)->url, "https://127.0.0.1/t.gz");
  EXPECT_EQ((*signed_release)->signature, "untrusted comment: x\nRW..\n");
  // The address and signature just checked on the value must be absent from this text; the missing
  // date and notes are written as null.
  EXPECT_EQ(release_json(*signed_release), R"({"version":"0.3.0","date":null,"body":null})");
}

TEST_F(ReleaseServer, TheSameOrAnOlderReleaseIsNoUpdate) {
  serve(dir.path() / "same.json", R"({"version": "0.2.0"})");
  // A null date or notes counts as not given, whereas a number for the notes is an error in a
  // later test.
  serve(dir.path() / "older.json", R"({"version": "0.1.9", "date": null, "notes": null})");
  for (const char* file : {"same.json", "older.json"}) {
    auto found = check(channel(file), "0.2.0");
    ASSERT_TRUE(found) << file << ": " << found.error();
    // Having no update is a success with an empty optional, which is written as "null" for the
    // page.
    EXPECT_FALSE(found->has_value()) << file;
    EXPECT_EQ(release_json(*found), "null");
  }
}

TEST_F(ReleaseServer, RefusesWhatCannotBeTrusted) {
  // The version is far above 0.2.0, so the only thing that can keep it from being reported is the
  // failed connection check.
  serve(dir.path() / "release.json", R"({"version": "9.0.0"})");
  Channel other = channel("release.json");
  other.ca_file = (dir.path() / "other.pem").string();
  Channel system_roots = channel("release.json");
  // An empty ca_file stands for the system's own roots, which do not include the test's
  // certificate.
  system_roots.ca_file.clear();
  const std::pair<const char*, Channel> cases[] = {
      {"a certificate no trusted root signed", other},
      {"the system's roots do not know the test's certificate", system_roots},
      {"a host name the certificate does not name", channel("release.json", "localhost")},
  };
  for (const auto& [why, ch] : cases) {
    auto found = check(ch, "0.2.0");
    ASSERT_FALSE(found) << why;
    // Only the start is compared, since the rest of the text is the detail of the failure.
    EXPECT_TRUE(found.error().starts_with("update check failed: ")) << why << ": " << found.error();
  }
}

TEST_F(ReleaseServer, ReportsTheServersRefusalAndBadDescriptions) {
  serve(dir.path() / "missing.json", "", "HTTP/1.0 404 Not Found");
  // A redirect is not followed, not even to a description that would be read.
  serve(dir.path() / "release.json", R"({"version": "0.3.0"})");
  // The third argument is sent as the start of the response, so it can carry a header line after
  // the status. The target is the valid description served above: following the redirect would
  // give an update instead of the expected 302 error.
  serve(dir.path() / "moved.json", "", "HTTP/1.0 302 Found\r\nLocation: /release.json");
  serve(dir.path() / "array.json", R"(["0.3.0"])");
  serve(dir.path() / "noversion.json", R"({"notes": "x"})");
  serve(dir.path() / "badversion.json", R"({"version": "next"})");
  serve(dir.path() / "badnotes.json", R"({"version": "0.3.0", "notes": 5})");
  serve(dir.path() / "badurl.json", R"({"version": "0.3.0", "url": 5})");
  serve(dir.path() / "badsignature.json", R"({"version": "0.3.0", "signature": ["x"]})");
  serve(dir.path() / "text.json", "<html>maintenance</html>");
  // 2 << 20 is 2097152 spaces. Leading spaces are legal JSON and the version is good, so the size
  // alone is the reason for refusal.
  serve(dir.path() / "huge.json", std::string(2 << 20, ' ') + R"({"version": "0.3.0"})");
  // Texts that end in a colon and a space are prefixes, followed by a detail that is not pinned
  // here.
  const std::pair<const char*, const char*> cases[] = {
      {"missing.json", "update check failed: the update server answered HTTP 404"},
      {"moved.json", "update check failed: the update server answered HTTP 302"},
      {"array.json", "the release description is not an object: "},
      {"noversion.json", "the release description has no version: "},
      {"badversion.json", "the update channel names no valid version: next"},
      {"badnotes.json", "the release description's notes: "},
      {"badurl.json", "the release description's url: "},
      {"badsignature.json", "the release description's signature: "},
      {"text.json", "the release description is not JSON: "},
      {"huge.json", "update check failed: the release description is too large"},
  };
  for (const auto& [file, start] : cases) {
    auto found = check(channel(file), "0.2.0");
    ASSERT_FALSE(found) << file;
    EXPECT_TRUE(found.error().starts_with(start)) << file << ": " << found.error();
  }
}

// Needs no server, hence TEST and not TEST_F: the scheme is refused with a fixed error that quotes
// the address. An empty endpoint is a case of its own, with a message that says there is no
// channel.
TEST(UpdateCheck, OnlyAnHttpsChannelIsRead) {
  const std::pair<Channel, const char*> cases[] = {
      {{"", ""}, "This build has no update channel."},
      {{"http://127.0.0.1:9/release.json", ""},
       "the update channel must be an https:// address: http://127.0.0.1:9/release.json"},
      {{"file:///etc/passwd", ""},
       "the update channel must be an https:// address: file:///etc/passwd"},
  };
  for (const auto& [ch, error] : cases) {
    auto found = check(ch, "0.2.0");
    ASSERT_FALSE(found) << ch.endpoint;
    EXPECT_EQ(found.error(), error);
  }
}

TEST(UpdateCheck, ComparesVersions) {
  // Parts are compared as numbers, so 0.10.0 is above 0.9.0 although it sorts below it as text.
  // Missing parts count as 0, which makes 0.2 equal to 0.2.0. A pre-release is below its own
  // release but above earlier ones, so 0.3.0-rc1 beats 0.2.0 while 0.2.0-rc1 does not. Build text
  // after a plus sign makes no difference.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"0.3.0", "0.2.0", true},     {"0.2.1", "0.2.0", true},         {"1.0", "0.9.9", true},
      {"0.2.0", "0.2.0", false},    {"0.2", "0.2.0", false},          {"v0.10.0", "0.9.0", true},
      {"0.1.9", "0.2.0", false},    {"0.3.0-rc1", "0.2.0", true},     {"0.2.0-rc1", "0.2.0", false},
      {"0.2.0", "0.2.0-rc1", true}, {"0.2.0+build5", "0.2.0", false},
  };
  for (const auto& [candidate, current, newer] : cases) {
    auto r = is_newer(candidate, current);
    ASSERT_TRUE(r) << candidate;
    EXPECT_EQ(*r, newer) << candidate << " against " << current;
  }
  // What is tested here is the result itself, not the answer inside it: these strings must give an
  // error, which is different from a valid "not newer".
  for (const char* bad : {"", "v", "1..2", "1.x", "-1.0", "latest"})
    EXPECT_FALSE(is_newer(bad, "0.2.0")) << bad;
}

}  // namespace
}  // namespace tessork::app::updater
