// Downloading and installing an update against a real HTTPS server on 127.0.0.1, with keys and
// signatures made by the real minisign at test time: a signed release replaces the executable
// with progress reported in order; every refusal leaves the installed file byte-for-byte as it
// was; the restart starts the file at the executable's path.
#include <sys/stat.h>

#include "release_server.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/restart.hpp"

namespace tessork::app::updater {
namespace {

namespace fs = std::filesystem;
using namespace release_test;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

/// The payload's HTTP answer: its bytes with the length announced, or announced longer than
/// what is sent (the server closes mid-body), or not announced.
enum class Length { Announced, Short, None };

void serve_file(const fs::path& p, std::string_view body, Length length = Length::Announced) {
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/gzip\r\n";
  if (length == Length::Announced)
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (length == Length::Short)
    head += "Content-Length: " + std::to_string(body.size() + 4096) + "\r\n";
  write_bytes(p, head + "\r\n" + std::string(body));
}

class UpdateInstall : public ReleaseServer {
 protected:
  void SetUp() override {
    ReleaseServer::SetUp();
    const auto d = dir.path();
    ASSERT_EQ(run_in(d, {"minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"}), 0);
    ASSERT_EQ(run_in(d, {"minisign", "-G", "-W", "-p", "other.pub", "-s", "other.sec"}), 0);
    public_key = read_bytes(d / "key.pub");
    fs::create_directories(d / "bin");
    executable = d / "bin" / "tessork";
    write_bytes(executable, "the installed version\n");
    fs::permissions(executable, fs::perms(0755));
    // The new version: a stand-in that records how it was started.
    write_bytes(d / "new",
                "#!/bin/sh\nprintf 'started %s\\n' \"$*\" > '" + (d / "started").string() + "'\n");
    ASSERT_EQ(run_in(d, {"sh", "-c", "gzip -9 -n -c new > new.gz"}), 0);
    packed = read_bytes(d / "new.gz");
  }

  /// Signs `file` (in the test's folder) with `key` ("key" or "other"); `legacy` for the
  /// un-prehashed form.
  std::string sign(const std::string& file, const std::string& key = "key", bool legacy = false) {
    std::vector<std::string> args{"minisign", "-S", "-s",          key + ".sec", "-m",
                                  file,       "-x", file + ".sig", "-t",         "tessork 0.3.0"};
    if (legacy) args.insert(args.begin() + 2, "-l");
    EXPECT_EQ(run_in(dir.path(), args), 0);
    return read_bytes(dir.path() / (file + ".sig"));
  }

  Release release(const std::string& file, std::optional<std::string> signature) const {
    Release r{"0.3.0", std::nullopt, std::nullopt, channel(file).endpoint, std::move(signature)};
    return r;
  }

  Channel signed_channel() const {
    Channel c = channel("release.json");
    c.public_key = public_key;
    return c;
  }

  InstallTarget target() const { return {executable, dir.path() / "no-package-lists"}; }

  /// The files beside the executable: nothing but it, after any outcome.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(executable.parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::string public_key;
  fs::path executable;
  std::string packed;
};

TEST_F(UpdateInstall, ASignedReleaseReplacesTheExecutableWithProgressInOrder) {
  const std::tuple<const char*, bool, Length> cases[] = {
      {"prehashed signature, announced length", false, Length::Announced},
      {"legacy signature, no announced length", true, Length::None},
  };
  for (const auto& [why, legacy, length] : cases) {
    write_bytes(executable, "the installed version\n");
    serve_file(dir.path() / "new.gz.http", packed, length);
    // The signature is over the file as it is downloaded.
    const std::string signature = sign("new.gz", "key", legacy);
    std::vector<DownloadEvent> events;
    auto done = download_and_install(signed_channel(), release("new.gz.http", signature), target(),
                                     [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done) << why << ": " << done.error();
    EXPECT_EQ(read_bytes(executable), read_bytes(dir.path() / "new")) << why;
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
        << why;
    EXPECT_EQ(beside(), std::vector<std::string>{"tessork"}) << why;

    ASSERT_GE(events.size(), 3u) << why;
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started) << why;
    if (length == Length::Announced)
      EXPECT_EQ(events.front().length, packed.size()) << why;
    else
      EXPECT_EQ(events.front().length, std::nullopt) << why;
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished) << why;
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress) << why;
      received += events[i].length.value_or(0);
    }
    EXPECT_EQ(received, packed.size()) << why;
  }
}

TEST_F(UpdateInstall, EveryRefusalLeavesTheInstalledFileUnchanged) {
  const std::string good = sign("new.gz");
  serve_file(dir.path() / "new.gz.http", packed);
  // The same file with one byte changed after it was signed.
  std::string changed = packed;
  changed[changed.size() / 2] ^= 1;
  serve_file(dir.path() / "changed.gz.http", changed);
  serve_file(dir.path() / "cut.gz.http", packed, Length::Short);
  serve(dir.path() / "gone.gz.http", "", "HTTP/1.0 404 Not Found");
  // Signed, but not what an update is (a raw file, not gzip).
  serve_file(dir.path() / "raw.http", read_bytes(dir.path() / "new"));
  write_bytes(dir.path() / "raw", read_bytes(dir.path() / "new"));
  const std::string raw_signature = sign("raw");
  const std::string other_key = sign("new.gz", "other");
  // The trusted comment edited: the file's signature still holds, the global one does not.
  std::string comment_edited = good;
  comment_edited.replace(comment_edited.find("tessork 0.3.0"), 13, "tessork 9.9.9");

  Release plain_http = release("new.gz.http", good);
  plain_http.url = "http://127.0.0.1:" + std::to_string(port) + "/new.gz.http";
  Release no_url = release("new.gz.http", good);
  no_url.url.reset();

  struct Case {
    const char* why;
    Release release;
    std::string error;  ///< the whole text, or its start when it ends in "…"
  };
  const std::string not_installed = "The update was not installed: ";
  const Case cases[] = {
      {"no signature", release("new.gz.http", std::nullopt),
       not_installed + "the release description carries no signature."},
      {"a malformed signature",
       release("new.gz.http", "untrusted comment: x\nnot base64!\ntrusted comment: y\nz\n"),
       not_installed +
           "its signature is not a minisign signature: its signature line is not Base64 text."},
      {"a signature of another key", release("new.gz.http", other_key),
       not_installed + "it was signed with the key …"},
      {"a file changed after signing", release("changed.gz.http", good),
       not_installed + "its signature does not match the downloaded file."},
      {"a trusted comment changed after signing", release("new.gz.http", comment_edited),
       not_installed + "its trusted comment does not match its signature."},
      {"a plain http:// address", plain_http,
       not_installed + "its address is not an https:// address: " + *plain_http.url + "."},
      {"no address", no_url, not_installed + "the release description names no file to download."},
      {"a download cut off mid-body", release("cut.gz.http", good),
       "The update download was interrupted (…"},
      {"a missing file", release("gone.gz.http", good),
       "The update download failed: the server answered HTTP 404; nothing was installed."},
      {"a signed file that is not gzip", release("raw.http", raw_signature),
       not_installed + "the signed file is not a whole gzip file."},
  };
  const std::string before = read_bytes(executable);
  for (const auto& c : cases) {
    auto done = download_and_install(signed_channel(), c.release, target(), {});
    ASSERT_FALSE(done) << c.why;
    if (c.error.ends_with("…"))
      EXPECT_TRUE(done.error().starts_with(
          c.error.substr(0, c.error.size() - std::string_view("…").size())))
          << c.why << ": " << done.error();
    else
      EXPECT_EQ(done.error(), c.error) << c.why;
    EXPECT_EQ(read_bytes(executable), before) << c.why;
    EXPECT_EQ(beside(), std::vector<std::string>{"tessork"}) << c.why;
  }
}

TEST_F(UpdateInstall, ABuildWithoutChannelOrKeyOrAPackagedExecutableDownloadsNothing) {
  serve_file(dir.path() / "new.gz.http", packed);
  const Release r = release("new.gz.http", sign("new.gz"));
  // The package manager's list names the executable.
  fs::create_directories(dir.path() / "lists");
  write_bytes(dir.path() / "lists" / "tessork.list", "/.\n/usr\n" + executable.string() + "\n");
  Channel no_key = signed_channel();
  no_key.public_key.clear();
  const std::tuple<const char*, Channel, InstallTarget, std::string> cases[] = {
      {"no channel", Channel{}, target(), "This build has no update channel."},
      {"no key", no_key, target(),
       "This build has no key to check updates with, so it installs none."},
      {"installed by the package manager", signed_channel(),
       InstallTarget{executable, dir.path() / "lists"},
       "Tessork cannot update itself here: it was installed by the package manager (" +
           executable.string() +
           "). Update it through the package manager instead (apt install "
           "./tessork_<version>_amd64.deb with the "
           "new release's package)."},
  };
  for (const auto& [why, ch, t, error] : cases) {
    int events = 0;
    auto done = download_and_install(ch, r, t, [&](const DownloadEvent&) { ++events; });
    ASSERT_FALSE(done) << why;
    EXPECT_EQ(done.error(), error) << why;
    EXPECT_EQ(events, 0) << why;
    EXPECT_EQ(read_bytes(executable), "the installed version\n") << why;
  }
}

TEST_F(UpdateInstall, TheRestartStartsTheInstalledFileWithTheSameArguments) {
  serve_file(dir.path() / "new.gz.http", packed);
  ASSERT_TRUE(
      download_and_install(signed_channel(), release("new.gz.http", sign("new.gz")), target(), {}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) restart_as(executable, {"tessork", "--flag", "two words"});
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir.path() / "started") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_bytes(dir.path() / "started"), "started --flag two words\n");
}

TEST_F(UpdateInstall, ReadsPublicKeysInEachFormMinisignWritesThem) {
  const std::string text = public_key;
  const std::string line = text.substr(text.find('\n') + 1, 56);
  // minisign prints the id without its leading zeros; ours always has sixteen digits.
  const std::size_t id_at = text.find("public key ") + 11;
  std::string printed_id = text.substr(id_at, text.find('\n', id_at) - id_at);
  printed_id.insert(0, 16 - printed_id.size(), '0');
  // The Base64 of the whole key text, on one line.
  write_bytes(dir.path() / "pub.txt", text);
  ASSERT_EQ(run_in(dir.path(), {"sh", "-c", "base64 -w0 pub.txt > pub.b64"}), 0);
  for (const std::string& form : {text, line, read_bytes(dir.path() / "pub.b64")}) {
    auto key = parse_public_key(form);
    ASSERT_TRUE(key) << form << ": " << key.error();
    EXPECT_EQ(key_id_text(key->id), printed_id) << form;
  }
  for (const char* bad : {"", "RWQ", "untrusted comment: x\n",
                          "not a key at all, but long enough to look like the Base64 text of one"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
}

// What the package manager installs sits in folders only root may write to: refused before
// anything is fetched. Checked as an ordinary user; under root the test runs itself again as
// "nobody".
TEST(UpdateTarget, AFolderTheUserCannotWriteToIsRefusedUpFront) {
  if (geteuid() == 0) {
    const std::vector<std::string> args{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        running_executable().string(),
                                        "--gtest_filter=UpdateTarget.AFolderTheUserCannotWriteToIsRefusedUpFront"};
    EXPECT_EQ(run_in("/", args), 0);
    return;
  }
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  write_bytes(bin / "tessork", "installed\n");
  fs::permissions(bin, fs::perms(0555));
  auto refused = can_replace({bin / "tessork", dir.path() / "no-lists"});
  fs::permissions(bin, fs::perms(0755));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Tessork cannot update itself here: its folder " + bin.string() +
                                 " is not writable for you. Update it through the package manager instead (apt install "
                                 "./tessork_<version>_amd64.deb with the new release's package).");
  EXPECT_TRUE(can_replace({bin / "tessork", dir.path() / "no-lists"}));
}

TEST(UpdateEvents, ThePagesFormOfEachEvent) {
  using K = DownloadEvent::Kind;
  EXPECT_EQ(event_json({K::Started, 1234}), R"({"event":"Started","data":{"contentLength":1234}})");
  EXPECT_EQ(event_json({K::Started, std::nullopt}),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(event_json({K::Progress, 16384}),
            R"({"event":"Progress","data":{"chunkLength":16384}})");
  EXPECT_EQ(event_json({K::Finished, std::nullopt}), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace tessork::app::updater
