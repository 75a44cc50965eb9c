// The update check against a real HTTPS server on 127.0.0.1 (openssl s_server answering each
// path with a whole HTTP response from a file) with a certificate made for the test: what a
// description says, and every way the read must refuse (an untrusted or misnamed certificate,
// plain HTTP, a refusal or a redirect, a bad description).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "updater/update_check.hpp"

extern char** environ;

namespace tessork::app::updater {
namespace {

using test::TempDir;

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

pid_t spawn_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = spawn_in(dir, args);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The server's whole answer for one path: a status line, and a body when it is not empty.
void serve(const std::filesystem::path& p, std::string_view body, std::string_view head = "HTTP/1.0 200 OK") {
  std::ofstream(p) << head << "\r\nContent-Type: application/json\r\n\r\n" << body;
}

/// A file server over HTTPS on 127.0.0.1 whose certificate names only 127.0.0.1.
class ReleaseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto d = dir.path();
    ASSERT_EQ(run_in(d, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                         "-addext", "subjectAltName=IP:127.0.0.1"}),
              0);
    // A second, unrelated certificate: trusting it must not make the server's trusted.
    ASSERT_EQ(run_in(d, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", "other-key.pem", "-out", "other.pem", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
              0);
    port = free_port();
    server = spawn_in(d, {"openssl", "s_server", "-quiet", "-HTTP", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", "cert.pem", "-key", "key.pem"});
    ASSERT_GT(server, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the HTTPS server did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  Channel channel(std::string_view file, std::string_view host = "127.0.0.1") const {
    return {"https://" + std::string(host) + ":" + std::to_string(port) + "/" + std::string(file),
            (dir.path() / "cert.pem").string()};
  }

  TempDir dir;
  int port = 0;
  pid_t server = -1;
};

TEST_F(ReleaseServer, ANewerReleaseIsReportedWithItsDateAndNotes) {
  serve(dir.path() / "release.json",
        R"({"version": "v0.3.0", "date": "2026-12-01T10:00:00Z", "notes": "<b>Faster</b> graph\n"})");
  auto found = check(channel("release.json"), "0.2.0");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(release_json(*found), R"({"version":"0.3.0","date":"2026-12-01T10:00:00Z","body":"<b>Faster</b> graph\n"})");
}

TEST_F(ReleaseServer, TheSameOrAnOlderReleaseIsNoUpdate) {
  serve(dir.path() / "same.json", R"({"version": "0.2.0"})");
  serve(dir.path() / "older.json", R"({"version": "0.1.9", "date": null, "notes": null})");
  for (const char* file : {"same.json", "older.json"}) {
    auto found = check(channel(file), "0.2.0");
    ASSERT_TRUE(found) << file << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << file;
    EXPECT_EQ(release_json(*found), "null");
  }
}

TEST_F(ReleaseServer, RefusesWhatCannotBeTrusted) {
  serve(dir.path() / "release.json", R"({"version": "9.0.0"})");
  Channel other = channel("release.json");
  other.ca_file = (dir.path() / "other.pem").string();
  Channel system_roots = channel("release.json");
  system_roots.ca_file.clear();
  const std::pair<const char*, Channel> cases[] = {
      {"a certificate no trusted root signed", other},
      {"the system's roots do not know the test's certificate", system_roots},
      {"a host name the certificate does not name", channel("release.json", "localhost")},
  };
  for (const auto& [why, ch] : cases) {
    auto found = check(ch, "0.2.0");
    ASSERT_FALSE(found) << why;
    EXPECT_TRUE(found.error().starts_with("update check failed: ")) << why << ": " << found.error();
  }
}

TEST_F(ReleaseServer, ReportsTheServersRefusalAndBadDescriptions) {
  serve(dir.path() / "missing.json", "", "HTTP/1.0 404 Not Found");
  // A redirect is not followed, not even to a description that would be read.
  serve(dir.path() / "release.json", R"({"version": "0.3.0"})");
  serve(dir.path() / "moved.json", "", "HTTP/1.0 302 Found\r\nLocation: /release.json");
  serve(dir.path() / "array.json", R"(["0.3.0"])");
  serve(dir.path() / "noversion.json", R"({"notes": "x"})");
  serve(dir.path() / "badversion.json", R"({"version": "next"})");
  serve(dir.path() / "badnotes.json", R"({"version": "0.3.0", "notes": 5})");
  serve(dir.path() / "text.json", "<html>maintenance</html>");
  serve(dir.path() / "huge.json", std::string(2 << 20, ' ') + R"({"version": "0.3.0"})");
  const std::pair<const char*, const char*> cases[] = {
      {"missing.json", "update check failed: the update server answered HTTP 404"},
      {"moved.json", "update check failed: the update server answered HTTP 302"},
      {"array.json", "the release description is not an object: "},
      {"noversion.json", "the release description has no version: "},
      {"badversion.json", "the update channel names no valid version: next"},
      {"badnotes.json", "the release description's notes: "},
      {"text.json", "the release description is not JSON: "},
      {"huge.json", "update check failed: the release description is too large"},
  };
  for (const auto& [file, start] : cases) {
    auto found = check(channel(file), "0.2.0");
    ASSERT_FALSE(found) << file;
    EXPECT_TRUE(found.error().starts_with(start)) << file << ": " << found.error();
  }
}

TEST(UpdateCheck, OnlyAnHttpsChannelIsRead) {
  const std::pair<Channel, const char*> cases[] = {
      {{"", ""}, "This build has no update channel."},
      {{"http://127.0.0.1:9/release.json", ""}, "the update channel must be an https:// address: http://127.0.0.1:9/release.json"},
      {{"file:///etc/passwd", ""}, "the update channel must be an https:// address: file:///etc/passwd"},
  };
  for (const auto& [ch, error] : cases) {
    auto found = check(ch, "0.2.0");
    ASSERT_FALSE(found) << ch.endpoint;
    EXPECT_EQ(found.error(), error);
  }
}

TEST(UpdateCheck, ComparesVersions) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"0.3.0", "0.2.0", true},   {"0.2.1", "0.2.0", true},     {"1.0", "0.9.9", true},
      {"0.2.0", "0.2.0", false},  {"0.2", "0.2.0", false},      {"v0.10.0", "0.9.0", true},
      {"0.1.9", "0.2.0", false},  {"0.3.0-rc1", "0.2.0", true}, {"0.2.0-rc1", "0.2.0", false},
      {"0.2.0", "0.2.0-rc1", true}, {"0.2.0+build5", "0.2.0", false},
  };
  for (const auto& [candidate, current, newer] : cases) {
    auto r = is_newer(candidate, current);
    ASSERT_TRUE(r) << candidate;
    EXPECT_EQ(*r, newer) << candidate << " against " << current;
  }
  for (const char* bad : {"", "v", "1..2", "1.x", "-1.0", "latest"}) EXPECT_FALSE(is_newer(bad, "0.2.0")) << bad;
}

}  // namespace
}  // namespace tessork::app::updater
