// Downloading and installing an update against a real HTTPS server on 127.0.0.1, with keys and
// signatures made by the real minisign at test time: a signed release replaces the executable
// with progress reported in order; every refusal leaves the installed file byte-for-byte as it
// was; the restart starts the file at the executable's path. The new release is a copy of a
// small executable for this machine (tests/update_stand_in.cpp) told what to answer --version.
#include <elf.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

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

/// The stand-in executable answering `answer` to --version ("hang" and "fail" as it reads them).
std::string stand_in(std::string_view answer) {
  std::string bytes = read_bytes(TESSORK_UPDATE_STAND_IN);
  const std::string marker = "@@tessork-stand-in@@";
  const std::string block = marker + "Tessork 0.3.0";
  std::string replacement = marker + std::string(answer);
  replacement.resize(block.size() + 1, '\0');
  std::size_t found = 0;
  for (auto at = bytes.find(block); at != std::string::npos; at = bytes.find(block, at + 1)) {
    bytes.replace(at, replacement.size(), replacement);
    ++found;
  }
  EXPECT_GT(found, 0u) << "no answer block in the stand-in";
  return bytes;
}

/// What the release maker's script signs into the trusted comment.
constexpr const char* kComment = "tessork 0.3.0 tessork-0.3.0-linux-amd64.gz";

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
    // The new version: the stand-in, which records how it was started.
    write_bytes(d / "new", stand_in("Tessork 0.3.0"));
    packed = pack("new");
  }

  /// Gzips `file` in the test's folder into `file`.gz, and returns that.
  std::string pack(const std::string& file) {
    EXPECT_EQ(run_in(dir.path(), {"sh", "-c", "gzip -9 -n -c " + file + " > " + file + ".gz"}), 0);
    return read_bytes(dir.path() / (file + ".gz"));
  }

  /// Signs `file` (in the test's folder) with `key` ("key" or "other") and `comment` as the
  /// trusted comment; `legacy` for the un-prehashed form.
  std::string sign(const std::string& file, const std::string& key = "key", bool legacy = false,
                   const std::string& comment = kComment) {
    std::vector<std::string> args{"minisign", "-S", "-s",          key + ".sec", "-m",
                                  file,       "-x", file + ".sig", "-t",         comment};
    if (legacy) args.insert(args.begin() + 2, "-l");
    EXPECT_EQ(run_in(dir.path(), args), 0);
    return read_bytes(dir.path() / (file + ".sig"));
  }

  Release release(const std::string& file, std::optional<std::string> signature,
                  std::string version = "0.3.0") const {
    Release r{std::move(version), std::nullopt, std::nullopt, channel(file).endpoint,
              std::move(signature)};
    return r;
  }

  /// Installs as the window does, from version 0.2.0.
  std::expected<void, std::string> install(const Release& r, const ProgressSink& progress = {},
                                           const InstallLimits& limits = {}) {
    return download_and_install(signed_channel(), r, "0.2.0", target(), progress, limits);
  }

  /// Every outcome of `cases` (why, release, the error's whole text or its start before "…")
  /// is a refusal that leaves the installed file as it was and nothing beside it.
  void expect_refused(const std::vector<std::tuple<std::string, Release, std::string>>& cases,
                      const InstallLimits& limits = {}) {
    const std::string before = read_bytes(executable);
    for (const auto& [why, r, error] : cases) {
      auto done = install(r, {}, limits);
      ASSERT_FALSE(done) << why;
      if (error.ends_with("…"))
        EXPECT_TRUE(
            done.error().starts_with(error.substr(0, error.size() - std::string_view("…").size())))
            << why << ": " << done.error();
      else
        EXPECT_EQ(done.error(), error) << why;
      EXPECT_EQ(read_bytes(executable), before) << why;
      EXPECT_EQ(beside(), std::vector<std::string>{"tessork"}) << why;
    }
  }

  Channel signed_channel() const {
    Channel c = channel("release.json");
    c.public_key = public_key;
    return c;
  }

  InstallTarget target() const { return {executable, dir.path() / "no-package-root"}; }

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
    auto done = install(release("new.gz.http", signature),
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
    auto done = install(c.release);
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

TEST_F(UpdateInstall, OnlyAReleaseWhoseSignedCommentNamesTheVersionOfferedAndIsNewerIsInstalled) {
  serve_file(dir.path() / "new.gz.http", packed);
  // An old release, signed as the release maker signs: its comment says what it is.
  write_bytes(dir.path() / "old", stand_in("Tessork 0.1.0"));
  serve_file(dir.path() / "old.gz.http", pack("old"));
  const std::string old_signature =
      sign("old.gz", "key", false, "tessork 0.1.0 tessork-0.1.0-linux-amd64.gz");
  auto signed_as = [&](const std::string& comment) {
    write_bytes(dir.path() / "copy.gz", packed);
    return sign("copy.gz", "key", false, comment);
  };
  const std::string refused = "The update was not installed: its signed trusted comment \"";
  const std::vector<std::tuple<std::string, Release, std::string>> cases = {
      {"an old release offered as a newer one", release("old.gz.http", old_signature, "9.9.9"),
       refused + "tessork 0.1.0 tessork-0.1.0-linux-amd64.gz\" does not name the version offered, "
                 "9.9.9."},
      {"the same old release offered as itself: not newer than the running version",
       release("old.gz.http", old_signature, "0.1.0"),
       "The update was not installed: its version 0.1.0 is not newer than this one, 0.2.0."},
      {"the running version itself", release("new.gz.http", signed_as(kComment), "0.2.0"),
       "The update was not installed: its version 0.2.0 is not newer than this one, 0.2.0."},
      {"minisign's own comment, naming no version",
       release("new.gz.http", signed_as("timestamp:1765900000\tfile:new.gz\thashed")),
       refused + "…"},
      {"the version alone", release("new.gz.http", signed_as("tessork 0.3.0")), refused + "…"},
      {"another spelling of the version",
       release("new.gz.http", signed_as("tessork 0.3 tessork-0.3-linux-amd64.gz")), refused + "…"},
      {"a file name of another version",
       release("new.gz.http", signed_as("tessork 0.3.0 tessork-0.1.0-linux-amd64.gz")),
       refused + "…"},
      {"more after the file name",
       release("new.gz.http", signed_as(std::string(kComment) + " extra")), refused + "…"},
      {"another program's name",
       release("new.gz.http", signed_as("other 0.3.0 tessork-0.3.0-linux-amd64.gz")),
       refused + "…"},
  };
  expect_refused(cases);
}

TEST_F(UpdateInstall, ASignedFileThatIsNotThisProgramAnsweringTheVersionOfferedIsNotInstalled) {
  std::string other_machine = stand_in("Tessork 0.3.0");
  std::uint16_t machine = 0;
  std::memcpy(&machine, other_machine.data() + 18, 2);
  machine = machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  std::memcpy(other_machine.data() + 18, &machine, 2);
  std::string relocatable = stand_in("Tessork 0.3.0");
  const std::uint16_t rel = ET_REL;
  std::memcpy(relocatable.data() + 16, &rel, 2);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text", "just some text\n"},
      {"empty", ""},
      {"script", "#!/bin/sh\necho 'Tessork 0.3.0'\n"},
      {"other-machine", other_machine},
      {"relocatable", relocatable},
      {"older", stand_in("Tessork 0.2.9")},
      {"spaced", stand_in("Tessork 0.3.0 ")},
      {"failing", stand_in("fail")},
      {"hanging", stand_in("hang")},
  };
  std::map<std::string, Release> releases;
  for (const auto& [name, bytes] : files) {
    write_bytes(dir.path() / name, bytes);
    serve_file(dir.path() / (name + ".gz.http"), pack(name));
    releases[name] = release(name + ".gz.http", sign(name + ".gz"));
  }
  const std::string no = "The update was not installed: ";
  const std::vector<std::tuple<std::string, Release, std::string>> cases = {
      {"a text file", releases["text"], no + "it is not an executable program (no ELF header)."},
      {"an empty file", releases["empty"], no + "it is not an executable program (no ELF header)."},
      {"a script", releases["script"], no + "it is not an executable program (no ELF header)."},
      {"a program for another machine", releases["other-machine"],
       no + "it is a program for another kind of machine."},
      {"an object file", releases["relocatable"],
       no + "it is an ELF file but not an executable program."},
      {"a program answering another version", releases["older"],
       no + "it answered --version with \"Tessork 0.2.9\", not \"Tessork 0.3.0\"."},
      {"a program answering more than the version", releases["spaced"],
       no + "it answered --version with \"Tessork 0.3.0 \", not \"Tessork 0.3.0\"."},
      {"a program that fails", releases["failing"],
       no + "it ended with status 1 when asked for its version."},
      {"a program that never answers", releases["hanging"],
       no + "it did not answer --version within 1 second."},
  };
  InstallLimits limits;
  limits.version_timeout = std::chrono::seconds(1);
  expect_refused(cases, limits);
}

TEST_F(UpdateInstall, ARestartWhoseNewProgramCannotStartKeepsTheRunningOne) {
  write_bytes(dir.path() / "failing", stand_in("fail"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text", "the installed version\n"},
      {"a program that fails", read_bytes(dir.path() / "failing")},
  };
  for (const auto& [why, bytes] : cases) {
    write_bytes(executable, bytes);
    fs::permissions(executable, fs::perms(0755));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string error = restart_as(executable, {"tessork"});
      (void)!write(out[1], error.data(), error.size());
      _exit(42);  // still running
    }
    close(out[1]);
    std::string error;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
      error.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << why;
    EXPECT_EQ(WEXITSTATUS(status), 42) << why;
    EXPECT_TRUE(error.starts_with("Tessork was not restarted: " + executable.string() + ": it "))
        << why << ": " << error;
    EXPECT_FALSE(fs::exists(executable.string() + ".started")) << why;
  }
}

/// The slow server of tests/updater/slow_server.py, on the fixture's certificate.
class SlowServer {
 public:
  explicit SlowServer(const fs::path& dir) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = std::string(TESSORK_TESTS_SOURCE_DIR) + "/updater/slow_server.py";
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                            const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()),
                            nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    EXPECT_GT(port_, 0) << "the slow server did not start";
  }
  ~SlowServer() {
    close(stdin_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  std::string url(std::uint64_t rate, std::uint64_t length) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/slow?rate=" + std::to_string(rate) +
           "&length=" + std::to_string(length);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

TEST_F(UpdateInstall, ADownloadBelowTheFloorRateOrPastItsTimeEndsAndTheNextInstallRuns) {
  SlowServer slow(dir.path());
  InstallLimits limits;
  limits.floor_bytes = 2048;
  limits.floor_window = std::chrono::seconds(2);
  limits.grace = std::chrono::seconds(1);
  limits.overall_rate = 100 * 1024;
  const std::string signature = sign("new.gz");
  Release crawling = release("new.gz.http", signature);
  crawling.url = slow.url(20, 1024 * 1024);
  // Fast enough for the floor (4 KiB in every 2 seconds), too slow for the whole: 200 KiB at
  // 20 KiB a second against 1 + 2 seconds.
  Release long_one = release("new.gz.http", signature);
  long_one.url = slow.url(20 * 1024, 200 * 1024);
  const auto begun = std::chrono::steady_clock::now();
  expect_refused(
      {{"a download that crawls", crawling,
        "The update download was too slow: it brought in less than 2 KiB in 2 seconds; nothing "
        "was installed."},
       {"a download that takes too long", long_one,
        "The update download was too slow: it did not finish within 3 seconds; nothing was "
        "installed."}},
      limits);
  // Each ended near its limit, not when the server gave up after two minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
  serve_file(dir.path() / "new.gz.http", packed);
  auto next = install(release("new.gz.http", signature), {}, limits);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(read_bytes(executable), read_bytes(dir.path() / "new"));
}

TEST_F(UpdateInstall, TheDownloadIsWrittenBesideTheExecutableAsItArrives) {
  // Far more than one chunk, of bytes gzip cannot shrink.
  ASSERT_EQ(run_in(dir.path(), {"sh", "-c", "head -c 8388608 /dev/urandom > noise"}), 0);
  ASSERT_EQ(run_in(dir.path(), {"sh", "-c", "cat new noise > new-large"}), 0);
  const std::string large = pack("new-large");
  serve_file(dir.path() / "large.gz.http", large, Length::None);
  std::uint64_t received = 0, checked = 0, behind = 0;
  auto done = install(release("large.gz.http", sign("new-large.gz")), [&](const DownloadEvent& e) {
    if (e.kind != DownloadEvent::Kind::Progress) return;
    received += e.length.value_or(0);
    std::uint64_t on_disk = 0;
    for (const auto& f : fs::directory_iterator(executable.parent_path()))
      if (f.path().filename().string().starts_with(".tessork.update-"))
        on_disk += fs::file_size(f.path());
    ++checked;
    // The chunk just reported may still be on its way to the file.
    if (on_disk + e.length.value_or(0) < received) ++behind;
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(received, large.size());
  EXPECT_GT(checked, 10u);
  EXPECT_EQ(behind, 0u) << "the download was not in the file beside the executable";
  EXPECT_EQ(read_bytes(executable), read_bytes(dir.path() / "new-large"));
  EXPECT_EQ(beside(), std::vector<std::string>{"tessork"});
}

TEST_F(UpdateInstall, LeftoversOfEarlierInstallsGoWhenTheNextInstallRunsAndNothingElse) {
  const fs::path bin = executable.parent_path();
  const std::vector<std::string> leftovers = {".tessork.update-AbC123", ".tessork.update-zzzzzz"};
  const std::vector<std::string> kept = {
      ".tessork.update-AbC12",  ".tessork.update-AbC1234", ".tessork.update-AbC12.",
      "tessork.update-AbC123",  ".other.update-AbC123",    ".tessork.update-Link01",
      ".tessork.update-Dir001", ".tessork.update-InUse1",
  };
  for (const auto& n : leftovers) write_bytes(bin / n, "an earlier download");
  for (const auto& n : kept)
    if (n != ".tessork.update-Link01" && n != ".tessork.update-Dir001")
      write_bytes(bin / n, "not a leftover");
  write_bytes(dir.path() / "elsewhere", "outside");
  fs::create_symlink(dir.path() / "elsewhere", bin / ".tessork.update-Link01");
  fs::create_directory(bin / ".tessork.update-Dir001");
  // Another install, here or in another process, is writing this one.
  const int in_use = open((bin / ".tessork.update-InUse1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(in_use, LOCK_EX), 0);

  auto expect_only_kept = [&](const char* when) {
    std::vector<std::string> names = beside();
    std::ranges::sort(names);
    std::vector<std::string> expected = kept;
    expected.push_back("tessork");
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected) << when;
    EXPECT_EQ(read_bytes(dir.path() / "elsewhere"), "outside") << when;
  };
  // The next check's clean-up, and the next install's.
  remove_leftovers(executable);
  expect_only_kept("after a clean-up");
  for (const auto& n : leftovers) write_bytes(bin / n, "an earlier download");
  serve_file(dir.path() / "new.gz.http", packed);
  auto done = install(release("new.gz.http", sign("new.gz")));
  ASSERT_TRUE(done) << done.error();
  expect_only_kept("after an install");
  EXPECT_EQ(read_bytes(executable), read_bytes(dir.path() / "new"));
  close(in_use);
}

TEST_F(UpdateInstall, TheSignatureIsCheckedByteForByteAndTheAddressHasNoControlCharacter) {
  serve_file(dir.path() / "new.gz.http", packed);
  const std::string good = sign("new.gz");
  const auto nl = [&](int n) {  // where line n (from 0) ends
    std::size_t at = std::string::npos;
    for (int i = 0; i <= n; ++i) at = good.find('\n', at + 1);
    return at;
  };
  auto changed = [&](int line, std::string_view with) {
    std::string s = good;
    s.insert(nl(line), with);
    return s;
  };
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string no = "The update was not installed: ";
  const std::string bad_form = no + "its signature is not a minisign signature: ";
  auto at = [&](std::string url) {
    Release r = release("new.gz.http", good);
    r.url = std::move(url);
    return r;
  };
  const std::string url = channel("new.gz.http").endpoint;
  std::vector<std::tuple<std::string, Release, std::string>> cases = {
      {"a space after the trusted comment", release("new.gz.http", changed(2, " ")),
       no + "its trusted comment does not match its signature."},
      {"a tab after the trusted comment", release("new.gz.http", changed(2, "\t")),
       no + "its trusted comment does not match its signature."},
      {"a NUL in the trusted comment", release("new.gz.http", changed(2, std::string(1, '\0'))),
       bad_form + "a line of it holds a control character."},
      {"line ends of CR LF", release("new.gz.http", crlf),
       bad_form + "a line of it holds a control character."},
      {"a space after the signature line", release("new.gz.http", changed(1, " ")),
       bad_form + "its signature line is not Base64 text."},
      {"a space after the global signature", release("new.gz.http", changed(3, " ")),
       bad_form + "its global signature is not an Ed25519 signature."},
      {"a fifth line", release("new.gz.http", good + "more\n"),
       bad_form + "it has more than four lines."},
  };
  for (const std::string_view bad :
       {std::string_view("\0", 1), std::string_view("\r"), std::string_view("\n"),
        std::string_view("\t"), std::string_view("\x7f"), std::string_view("\x1b")})
    cases.emplace_back("an address with a control character", at(url + std::string(bad) + ".x"),
                       no + "its address holds a control character.");
  expect_refused(cases);

  // As the description brings it: JSON's \u0000 in the address.
  std::string json_signature;
  for (char c : good) json_signature += c == '\n' ? std::string("\\n") : std::string(1, c);
  serve(dir.path() / "release.json", R"({"version": "0.3.0", "url": ")" + url +
                                         R"(\u0000.evil", "signature": ")" + json_signature +
                                         R"("})");
  auto found = check(channel("release.json"), "0.2.0");
  ASSERT_TRUE(found && found->has_value()) << (found ? "no release" : found.error());
  int events = 0;
  auto done = install(**found, [&](const DownloadEvent&) { ++events; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), no + "its address holds a control character.");
  EXPECT_EQ(events, 0);
  EXPECT_EQ(read_bytes(executable), "the installed version\n");
}

TEST_F(UpdateInstall, ABuildWithoutChannelOrKeyOrAPackagedExecutableDownloadsNothing) {
  serve_file(dir.path() / "new.gz.http", packed);
  const Release r = release("new.gz.http", sign("new.gz"));
  Channel no_key = signed_channel();
  no_key.public_key.clear();
  const std::tuple<const char*, Channel, InstallTarget, std::string> cases[] = {
      {"no channel", Channel{}, target(), "This build has no update channel."},
      {"no key", no_key, target(),
       "This build has no key to check updates with, so it installs none."},
      {"installed by the package manager", signed_channel(), InstallTarget{executable, dir.path()},
       "Tessork cannot update itself here: it was installed by the package manager (" +
           executable.string() +
           "). Update it through the package manager instead (apt install "
           "./tessork_<version>_amd64.deb with the "
           "new release's package)."},
  };
  for (const auto& [why, ch, t, error] : cases) {
    int events = 0;
    auto done = download_and_install(ch, r, "0.2.0", t, [&](const DownloadEvent&) { ++events; });
    ASSERT_FALSE(done) << why;
    EXPECT_EQ(done.error(), error) << why;
    EXPECT_EQ(events, 0) << why;
    EXPECT_EQ(read_bytes(executable), "the installed version\n") << why;
  }
}

TEST_F(UpdateInstall, TheRestartStartsTheInstalledFileWithTheSameArguments) {
  serve_file(dir.path() / "new.gz.http", packed);
  ASSERT_TRUE(install(release("new.gz.http", sign("new.gz"))));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    restart_as(executable, {"tessork", "--flag", "two words"});
    _exit(42);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const fs::path started = executable.string() + ".started";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_bytes(started).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_bytes(started), "started --flag two words\n");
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
    const std::vector<std::string> args{
        "setpriv",
        "--reuid=65534",
        "--regid=65534",
        "--clear-groups",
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
  auto refused = can_replace({bin / "tessork", dir.path() / "no-package-root"});
  fs::permissions(bin, fs::perms(0755));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "Tessork cannot update itself here: its folder " + bin.string() +
          " is not writable for you. Update it through the package manager instead (apt install "
          "./tessork_<version>_amd64.deb with the new release's package).");
  EXPECT_TRUE(can_replace({bin / "tessork", dir.path() / "no-package-root"}));
}

TEST(UpdateTarget, AnExecutableInThePackageRootsLocalFolderIsNotThePackages) {
  test::TempDir dir;
  for (const char* folder : {"bin", "local/bin"}) {
    fs::create_directories(dir.path() / folder);
    write_bytes(dir.path() / folder / "tessork", "installed\n");
  }
  const auto packaged = can_replace({dir.path() / "bin" / "tessork", dir.path()});
  ASSERT_FALSE(packaged);
  EXPECT_TRUE(packaged.error().starts_with(
      "Tessork cannot update itself here: it was installed by the package manager ("))
      << packaged.error();
  EXPECT_TRUE(can_replace({dir.path() / "local" / "bin" / "tessork", dir.path()}));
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
