#include "core/git_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/text.hpp"

namespace tessork::core::git_runner {

process::Command git_command() {
  return process::Command{.program = "git"};
}

Error run_failure(std::string_view what, int errnum) {
  return Error::message(std::string(what) + ": " + os_error_text(errnum));
}

namespace {

/// git's complaint with each line cut to a few hundred bytes: a longer line is an argument
/// git echoes back, and a huge argument would otherwise return whole in the error.
std::string bounded_lines(std::string_view s) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = s.find('\n', start);
    out += text::excerpt(s.substr(start, nl == std::string_view::npos ? s.npos : nl - start),
                         2 * text::kExcerptLimit);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

Result<std::string> collect_output(const process::Finished& finished) {
  std::string out = text::lossy_utf8(finished.out);
  std::string err = text::lossy_utf8(finished.err);
  if (finished.success()) return text::trimmed(out + err);
  std::string_view e = text::trim(err);
  if (!e.empty()) return std::unexpected(Error::message(bounded_lines(e)));
  return std::unexpected(Error::message(bounded_lines(text::trim(out))));
}

namespace {

process::Command git_for(std::string_view dir, const std::vector<std::string>& args) {
  process::Command cmd = git_command();
  // Arguments are checked for fd:: and ext:: before git runs; these also stop an address that
  // comes from the repository's configuration (a remote's URL, a rewrite rule, a submodule).
  cmd.arg("-c").arg("protocol.fd.allow=never").arg("-c").arg("protocol.ext.allow=never");
  cmd.arg("-C").arg(std::string(dir));
  for (const auto& a : args) cmd.arg(a);
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  return cmd;
}

Result<std::string> finish(process::Outcome outcome) {
  using Stage = process::Failure::Stage;
  if (!outcome.finished)
    return std::unexpected(run_failure("failed to run git", outcome.failure->errnum));
  if (outcome.failure && outcome.failure->stage == Stage::Write) {
    // git stopped reading its input; when it also failed, its own words say why.
    if (!outcome.finished->success()) return collect_output(*outcome.finished);
    return std::unexpected(run_failure("failed to write to git", outcome.failure->errnum));
  }
  return collect_output(*outcome.finished);
}

/// Progress lines from the standard-error reader to the polling thread; sends never block.
struct LineChannel {
  std::mutex mutex;
  std::deque<std::string> lines;
  void send(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::deque<std::string> take_all() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

void send_line(LineChannel& channel, std::string& current) {
  if (current.empty()) return;
  std::string line = text::trimmed(text::lossy_utf8(current));
  current.clear();
  if (!line.empty()) channel.send(std::move(line));
}

}  // namespace

Result<process::Finished> git_finished(std::string_view dir, const std::vector<std::string>& args,
                                       const std::vector<EnvPair>& env) {
  process::Command cmd = git_for(dir, args);
  for (const auto& [name, value] : env) cmd.set_env(name, value);
  auto outcome = process::run(cmd, std::nullopt);
  if (!outcome.finished)
    return std::unexpected(run_failure("failed to run git", outcome.failure->errnum));
  return std::move(*outcome.finished);
}

Result<std::string> git_with_env(std::string_view dir, const std::vector<std::string>& args,
                                 const std::vector<EnvPair>& env) {
  auto finished = git_finished(dir, args, env);
  if (!finished) return std::unexpected(finished.error());
  return collect_output(*finished);
}

Result<std::string> git_with_stdin(std::string_view dir, const std::vector<std::string>& args,
                                   std::string_view input, const std::vector<EnvPair>& env) {
  process::Command cmd = git_for(dir, args);
  for (const auto& [name, value] : env) cmd.set_env(name, value);
  return finish(process::run(cmd, input));
}

std::string reduce_progress(std::string_view err) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = err.find('\n', start);
    std::string_view piece =
        err.substr(start, nl == std::string_view::npos ? err.npos : nl - start);
    std::size_t cr = piece.rfind('\r');
    out.append(cr == std::string_view::npos ? piece : piece.substr(cr + 1));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

Result<std::string> git_streaming_cancelable(std::string_view dir,
                                             const std::vector<std::string>& args,
                                             const std::optional<EnvPair>& extra,
                                             const ProgressCallback& progress) {
  auto finished = git_streaming_finished(dir, args, extra, progress);
  if (!finished) return std::unexpected(finished.error());
  return collect_output(*finished);
}

Result<process::Finished> git_streaming_finished(std::string_view dir,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<EnvPair>& extra,
                                                 const ProgressCallback& progress) {
  process::Command cmd = git_for(dir, args);
  if (extra) cmd.set_env(extra->first, extra->second);
  // A clone or transfer can wait on the network for ever: it ends with the program.
  cmd.end_with_parent = true;
  auto child = process::spawn_piped(cmd);
  if (!child) return std::unexpected(run_failure("failed to run git", child.error()));

  std::string out_bytes, err_bytes;
  std::thread out_reader([fd = child->out_fd, &out_bytes] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out_bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  auto channel = std::make_shared<LineChannel>();
  std::thread err_reader([fd = child->err_fd, channel, &err_bytes] {
    char buf[4096];
    std::string current;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n < 0) continue;
      err_bytes.append(buf, static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        char c = buf[i];
        if (c == '\r' || c == '\n')
          send_line(*channel, current);
        else
          current += c;
      }
    }
    send_line(*channel, current);
    ::close(fd);
  });

  auto pass_on = [&] {
    for (auto& line : channel->take_all())
      if (progress) progress(line);
  };
  int status = 0;
  while (true) {
    pass_on();
    auto done = process::try_wait(child->pid);
    if (!done) {
      // The readers end on their own once git's streams close; they own nothing of ours
      // beyond this frame's buffers, so wait for them before those go away.
      out_reader.join();
      err_reader.join();
      return std::unexpected(run_failure("failed to wait on git", done.error()));
    }
    if (*done) {
      status = **done;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The readers end once git's streams close; wait for them before the last hand-over, so a
  // line git wrote just before it exited still reaches the callback.
  out_reader.join();
  err_reader.join();
  pass_on();

  return process::Finished{.wait_status = status,
                           .out = std::move(out_bytes),
                           .err = reduce_progress(text::lossy_utf8(err_bytes))};
}

Result<std::string> git_reading(std::string_view dir, const std::vector<std::string>& args,
                                const OutputReader& reader, int tick_ms) {
  process::Command cmd = git_for(dir, args);
  cmd.end_with_parent = true;
  auto child = process::spawn_piped(cmd);
  if (!child) return std::unexpected(run_failure("failed to run git", child.error()));
  std::string err_bytes;
  bool stopped = false;
  pollfd fds[2] = {{child->out_fd, POLLIN, 0}, {child->err_fd, POLLIN, 0}};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int ready = ::poll(fds, 2, tick_ms);
    if (ready < 0 && errno != EINTR) break;
    std::string_view out;
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;  // poll leaves a negative descriptor alone
        continue;
      }
      if (k == 0)
        out = std::string_view(buf, std::size_t(n));
      else
        err_bytes.append(buf, std::size_t(n));
    }
    // A tick without output asks the reader too.
    if ((!out.empty() || ready == 0) && !reader(out)) {
      stopped = true;
      ::kill(child->pid, SIGKILL);
      break;
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  auto status = process::wait(child->pid);
  if (!status) return std::unexpected(run_failure("failed to wait on git", status.error()));
  if (stopped) return std::string();
  // What git wrote last reaches the reader before the answer.
  reader(std::string_view());
  process::Finished finished{.wait_status = *status, .out = {}, .err = text::lossy_utf8(err_bytes)};
  return collect_output(finished);
}

}  // namespace tessork::core::git_runner
