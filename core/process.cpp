#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace tessork::core::process {

bool Finished::success() const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

namespace {

/// The child's environment, built here rather than with setenv, which is unsafe while other
/// threads may read the environment.
std::vector<std::string> child_environment(const Command& cmd) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : cmd.env) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& s) { return s.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

/// The program as execvp would find it on PATH, or nothing.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

/// Starts the child with the given descriptors as its standard streams (-1: the null device).
std::expected<int, int> start(const Command& cmd, int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto stream = [&](int fd, int target, int flags) {
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
  };
  stream(in_fd, 0, O_RDONLY);
  stream(out_fd, 1, O_WRONLY);
  stream(err_fd, 2, O_WRONLY);
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd->c_str());

  // The child starts with default signal handling and an empty mask, whatever this process
  // ignores or blocks (SIGPIPE in particular, so git still stops when its reader goes away).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (cmd.own_process_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_store;
  // posix_spawn cannot set the parent-death signal; setpriv (util-linux) sets it and then
  // execs the program in its place, same process, same descriptors.
  // The program is looked up here, so a missing one fails the start as it would without it.
  if (cmd.end_with_parent) {
    auto found = find_program(cmd.program);
    if (!found) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return std::unexpected(ENOENT);
    }
    argv_store = {"setpriv", "--pdeathsig", "KILL", "--", *found};
  } else {
    argv_store.push_back(cmd.program);
  }
  argv_store.insert(argv_store.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(cmd);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      posix_spawnp(&pid, argv_store.front().c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

/// Writes without being killed by SIGPIPE when the reader has gone: the signal is blocked on
/// this thread for the write, and a pending one is consumed before it is unblocked.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, len);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

std::expected<int, int> wait(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

std::expected<std::optional<int>, int> try_wait(int pid) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, WNOHANG)) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  std::optional<int> ended;
  if (r != 0) ended = status;
  return ended;
}

Outcome run(const Command& cmd, std::optional<std::string_view> input) {
  Outcome outcome;
  Pipe in, out, err;
  if ((input && !in.open()) || !out.open() || !err.open()) {
    int e = errno;
    close_fd(in.read), close_fd(in.write), close_fd(out.read), close_fd(out.write);
    close_fd(err.read), close_fd(err.write);
    outcome.failure = Failure{Failure::Stage::Start, e};
    return outcome;
  }
  auto pid = start(cmd, input ? in.read : -1, out.write, err.write);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (!pid) {
    close_fd(in.write), close_fd(out.read), close_fd(err.read);
    outcome.failure = Failure{Failure::Stage::Start, pid.error()};
    return outcome;
  }
  if (cmd.on_start) cmd.on_start(*pid);

  // One poll loop writes the input and drains both outputs, so a child that writes much
  // before it has read all its input cannot deadlock against us.
  Finished finished;
  std::size_t written = 0;
  if (input && input->empty()) close_fd(in.write);
  if (in.write >= 0) fcntl(in.write, F_SETFL, fcntl(in.write, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in.write >= 0) idx_in = n, fds[n++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) idx_out = n, fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) idx_err = n, fds[n++] = {err.read, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      ssize_t w = write_no_sigpipe(in.write, input->data() + written, input->size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == input->size()) close_fd(in.write);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        if (!outcome.failure) outcome.failure = Failure{Failure::Stage::Write, errno};
        close_fd(in.write);
      }
    }
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0)
        into.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
    };
    drain(idx_out, out.read, finished.out);
    drain(idx_err, err.read, finished.err);
  }
  close_fd(in.write), close_fd(out.read), close_fd(err.read);

  auto status = wait(*pid);
  if (!status) {
    outcome.failure = Failure{Failure::Stage::Wait, status.error()};
    return outcome;
  }
  finished.wait_status = *status;
  outcome.finished = std::move(finished);
  return outcome;
}

std::expected<Child, int> spawn_piped(const Command& cmd) {
  Pipe out, err;
  if (!out.open()) return std::unexpected(errno);
  if (!err.open()) {
    int e = errno;
    close_fd(out.read), close_fd(out.write);
    return std::unexpected(e);
  }
  auto pid = start(cmd, -1, out.write, err.write);
  close_fd(out.write);
  close_fd(err.write);
  if (!pid) {
    close_fd(out.read), close_fd(err.read);
    return std::unexpected(pid.error());
  }
  return Child{*pid, out.read, err.read};
}

std::expected<void, int> spawn_detached(const Command& cmd) {
  auto pid = start(cmd, -1, -1, -1);
  if (!pid) return std::unexpected(pid.error());
  std::thread([p = *pid] { (void)wait(p); }).detach();
  return {};
}

}  // namespace tessork::core::process
