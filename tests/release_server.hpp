// A real HTTPS server on 127.0.0.1 for the updater's tests: openssl s_server answering each
// path with a whole HTTP response from a file, with a certificate made for the test.
#pragma once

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
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "updater/update_check.hpp"

// The standard headers need not declare this variable, and posix_spawnp takes it to pass on the
// environment.
extern char** environ;

namespace tessork::app::updater::release_test {

using test::TempDir;

// The port in the address is left at zero, so the kernel picks an unused one and getsockname tells
// which. The socket is closed again so that the server can bind that port itself.
inline int free_port() {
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

// Tries a plain TCP connection without a TLS handshake, which is enough to see that the server is
// listening.
inline bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Starts a program found through PATH, with dir as its working directory and its input and output
// on /dev/null. Returns -1 if it cannot be started; otherwise the caller has to wait for the
// process.
inline pid_t spawn_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // posix_spawnp wants pointers to non-const characters but does not change them. They point into
  // args, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the program to end. The result is its exit code, or -1 when it did not start or was
// ended by a signal.
inline int run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = spawn_in(dir, args);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The server's whole answer for one path: a status line, and a body when it is not empty.
inline void serve(const std::filesystem::path& p, std::string_view body,
                  std::string_view head = "HTTP/1.0 200 OK") {
  // With -HTTP, s_server sends the file exactly as stored, so the file must hold the status line,
  // the headers and the blank line too.
  std::ofstream(p) << head << "\r\nContent-Type: application/json\r\n\r\n" << body;
}

/// A file server over HTTPS on 127.0.0.1 whose certificate names only 127.0.0.1.
class ReleaseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto d = dir.path();
    // -nodes leaves the key unencrypted, so the server can load it without asking for a
    // passphrase.
    ASSERT_EQ(run_in(d, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem", "-out",
                         "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1"}),
              0);
    // A second, unrelated certificate: trusting it must not make the server's trusted.
    ASSERT_EQ(run_in(d, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "other-key.pem",
                         "-out", "other.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1"}),
              0);
    port = free_port();
    server =
        spawn_in(d, {"openssl", "s_server", "-quiet", "-HTTP", "-accept",
                     "127.0.0.1:" + std::to_string(port), "-cert", "cert.pem", "-key", "key.pem"});
    ASSERT_GT(server, 0);
    // The process exists before it listens, so the port is tried every 50 ms for up to 20 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the HTTPS server did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    // server stays at -1 when SetUp stopped early, and kill with -1 would signal every process the
    // user may signal.
    if (server > 0) {
      kill(server, SIGTERM);
      // Waiting reaps the process and makes sure it has ended before dir is destroyed.
      waitpid(server, nullptr, 0);
    }
  }

  // Another host, such as "localhost", can reach the same server under a name that its certificate
  // does not cover.
  Channel channel(std::string_view file, std::string_view host = "127.0.0.1") const {
    return {"https://" + std::string(host) + ":" + std::to_string(port) + "/" + std::string(file),
            (dir.path() / "cert.pem").string()};
  }

  TempDir dir;
  int port = 0;
  pid_t server = -1;
};

}  // namespace tessork::app::updater::release_test
