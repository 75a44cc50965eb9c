// The test transport as a hostile client meets it: raw HTTP requests to the real server
// process, and what must hold afterwards (the request refused, the file kept, the server
// still answering, no git child left behind once the server is gone).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "fixture.hpp"

using tessork::test::TempDir;
using tessork::test::TempRepo;
namespace fs = std::filesystem;
namespace process = tessork::core::process;

#ifdef TESSORK_TESTSERVER_PATH

namespace {

/// The server process, ended with SIGKILL unless the test has ended it already.
struct Server {
  // Below zero means there is no process to end; end() relies on this to be harmless when called
  // twice.
  int pid = -1;
  int port = 0;
  int out_fd = -1, err_fd = -1;  // kept open, so the server never writes into a closed pipe
  Server() {
    process::Command cmd{.program = TESSORK_TESTSERVER_PATH};
    // Port 0 lets the system choose a free port, so servers of several tests cannot collide. The
    // number is then learned from the server's first output line.
    cmd.arg("--port").arg("0");
    auto child = process::spawn_piped(cmd);
    if (!child) throw std::runtime_error("cannot start the test server");
    pid = child->pid;
    out_fd = child->out_fd;
    err_fd = child->err_fd;
    // Read one byte at a time so that nothing after the newline is taken from the pipe. The loop
    // also stops at end of file, so a server that dies early gives a short line rather than a
    // hang.
    std::string line;
    char c;
    while (::read(out_fd, &c, 1) == 1 && c != '\n') line += c;
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("unexpected first line: " + line);
    port = std::stoi(line.substr(colon + 1));
  }
  ~Server() { end(); }
  // SIGKILL cannot be caught, so the server gets no chance to tidy up, which is what the clone
  // test needs. Waiting afterwards reaps the process, so it is really gone when this returns. The
  // destructor calls this too.
  void end() {
    if (pid < 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out_fd);
    ::close(err_fd);
    pid = -1;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string origin() const { return "http://" + host(); }
};

// Opens a blocking TCP connection to the loopback address and hands the descriptor to the caller,
// who must close it; -1 means the connection was refused or failed. SOCK_CLOEXEC keeps the socket
// out of server processes started later.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Sends one raw request and reads the whole answer (the request asks to close).
std::string round_trip(int port, const std::string& request) {
  int fd = connect_to(port);
  // Not a status line, so status_of() turns it into 0 and the caller's check fails with this text
  // in its message.
  if (fd < 0) return "<no connection>";
  // One send may take only part of a large body, such as the 1 MiB one below, so the loop goes on
  // from the first unsent byte.
  for (std::size_t done = 0; done < request.size();) {
    // MSG_NOSIGNAL makes a connection closed by the server an error here instead of a SIGPIPE that
    // would end the test program.
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    // A server may refuse before it has read the whole body, so a failed send only stops the
    // sending; the answer is still read.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

/// "POST /invoke/NAME" with the given header lines (each ending in CRLF) and body.
std::string invoke(const std::string& name, const std::string& headers, const std::string& body) {
  // The length is counted from the body's bytes, and "Connection: close" is what lets round_trip()
  // read until the end of the stream. Host and Origin come only from the caller's headers, so a
  // test can leave them out or repeat them.
  return "POST /invoke/" + name + " HTTP/1.1\r\n" + headers + "Content-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Gives the three digits at offset 9, or 0 for anything that is not an HTTP/1.x status line. The
// 12 in the check is 9 + 3, so "HTTP/1.1 403 Forbidden" yields 403.
int status_of(const std::string& answer) {
  // "HTTP/1.1 200 OK"
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.")) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The body starts 4 bytes after the start of the first blank line; an answer without one counts as
// having no body.
std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

/// Children of `parent` whose command line holds `word`.
std::vector<int> children_running(int parent, const std::string& word) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can vanish between the listing and this read; its stat text is then empty and the
    // entry is skipped below.
    std::ifstream stat(entry.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in brackets and may itself hold spaces or brackets, so the fields
    // are counted from the last ')': in "12 (a) b) S 7" the state is S and the parent 7.
    const auto close = all.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(all.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent)
      continue;
    // The arguments are separated by NUL bytes, which std::string keeps, so the search covers all
    // of them and not just the program's name.
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(word) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

/// True once the process is gone or only a zombie waiting for its new parent.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  // No readable stat entry means that the process has gone.
  if (!stat || close == std::string::npos) return true;
  char state = 0;
  std::sscanf(all.c_str() + close + 1, " %c", &state);
  // A killed process stays listed as a zombie until its parent reaps it. After the server's death
  // that parent is another process, so waiting for the entry to disappear could take longer than
  // the process itself lived.
  return state == 'Z' || state == 'X';
}

}  // namespace

TEST(Transport, TwoOriginOrHostHeadersAreRefused) {
  Server server;
  const std::string good_host = "Host: " + server.host() + "\r\n";
  const std::string good_origin = "Origin: " + server.origin() + "\r\n";
  // Each bad header is tried both before and after the good one, so a server that looks only at
  // the first or only at the last of two would fail a row. Even the same origin sent twice is
  // refused, while sending none is accepted.
  struct Case {
    std::string what, headers;
    int status;
  } cases[] = {
      {"one origin", good_host + good_origin, 200},
      {"no origin", good_host, 200},
      {"a foreign origin", good_host + "Origin: http://evil.example\r\n", 403},
      {"good origin last", good_host + "Origin: http://evil.example\r\n" + good_origin, 403},
      {"good origin first", good_host + good_origin + "Origin: http://evil.example\r\n", 403},
      {"the same origin twice", good_host + good_origin + good_origin, 403},
      {"good host last", "Host: evil.example\r\n" + good_host + good_origin, 403},
      {"good host first", good_host + "Host: evil.example\r\n" + good_origin, 403},
  };
  for (const auto& c : cases) {
    const std::string answer =
        round_trip(server.port, invoke("list_recent_repos", c.headers, "{}"));
    EXPECT_EQ(status_of(answer), c.status) << c.what << "\n" << answer;
  }
}

TEST(Transport, HostileCallsAreRefusedAndTheServerStaysUp) {
  Server server;
  TempRepo repo;
  repo.commit("one", "f0.txt", "zero\n");
  // An uncommitted edit is what discard_file would destroy, so finding "edited" afterwards shows
  // that the refused call did nothing.
  repo.write("f0.txt", "edited\n");
  const std::string headers = "Host: " + server.host() + "\r\nOrigin: " + server.origin() + "\r\n";
  // A JSON member without its braces, so that each body can add its own members after it.
  const std::string p = "\"path\":" + tessork::core::json::to_json(repo.str());
  struct Case {
    std::string command, body, error_part;
  } cases[] = {
      {"discard_file", "{" + p + R"(,"file":"f0.txt\u0000x"})", "unexpected NUL byte"},
      {"watch_repo", R"({"path":"/tmp\u0000/x"})", "unexpected NUL byte"},
      {"clone_repo", R"({"url":"fd::0","dest":"/tmp/tessork-never"})", "fd:: and ext::"},
      {"test_remote_connection", "{" + p + R"(,"nameOrUrl":"FD::0"})", "fd:: and ext::"},
      {"delete_remote_branch",
       "{" + p + ",\"remote\":" + tessork::core::json::to_json(repo.str()) + R"(,"name":"main"})",
       "no remote named"},
      {"discard_file", "{" + p + ",\"file\":\"" + std::string(1 << 20, 'y') + "\\u0000\"}",
       "unexpected NUL byte"},
      {"status", "{\"path\":" + std::string(400000, '[') + std::string(400000, ']') + "}",
       "missing required key path"},
      {"interactive_rebase",
       "{" + p + R"(,"from":"HEAD","steps":[{"action":"pick","id":"1\u0000"}]})",
       "unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    const std::string answer = round_trip(server.port, invoke(c.command, headers, c.body));
    EXPECT_EQ(status_of(answer), 400) << c.command << "\n" << answer.substr(0, 300);
    EXPECT_NE(body_of(answer).find(c.error_part), std::string::npos) << answer.substr(0, 300);
    // The error must not echo the arguments: one of the bodies carries a file name of more than 1
    // MiB.
    EXPECT_LT(body_of(answer).size(), 1000u) << c.command;
    EXPECT_EQ(repo.read("f0.txt"), "edited\n") << c.command;
    // A new connection after every call shows that the same process still serves requests.
    EXPECT_EQ(status_of(round_trip(server.port,
                                   "GET / HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n")),
              200)
        << "after " << c.command;
  }
}

// A clone waits on a remote that never answers; when the program is killed, its git child
// must end with it rather than wait on for ever.
TEST(Transport, ACloneEndsWithTheProgram) {
  // A listener that accepts connections into its backlog and never answers.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind() picks a free one and getsockname() below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int silent_port = ntohs(addr.sin_port);

  Server server;
  TempDir dest;
  const std::string headers = "Host: " + server.host() + "\r\nOrigin: " + server.origin() + "\r\n";
  const std::string body = "{\"url\":\"http://127.0.0.1:" + std::to_string(silent_port) +
                           "/x.git\",\"dest\":" + tessork::core::json::to_json(dest.str() + "/c") +
                           "}";
  // The call stays open: its answer would come only when the clone ends.
  int call = connect_to(server.port);
  ASSERT_GE(call, 0);
  const std::string request = invoke("clone_repo", headers, body);
  ASSERT_EQ(::send(call, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));

  std::vector<int> git;
  // Polls for up to 2000 x 5 ms, about 10 seconds, because git starts some time after the request
  // is sent.
  for (int i = 0; i < 2000 && git.empty(); ++i) {
    git = children_running(server.pid, "clone");
    if (git.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(git.size(), 1u) << "the clone's git never started";
  // Without this, a git that had already failed by itself would make the later check pass for the
  // wrong reason.
  ASSERT_FALSE(ended(git.front()));

  // The listener is still open here, so git's connection has not been cut from the far side; what
  // changes for git is that the server dies. Closing the listener earlier would spoil the test.
  server.end();
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = ended(git.front());
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone) << "git " << git.front() << " outlived the program";
  // A git that did outlive the server must not stay behind after the failed test.
  if (!gone) ::kill(git.front(), SIGKILL);
  ::close(call);
  ::close(listener);
}

#endif
