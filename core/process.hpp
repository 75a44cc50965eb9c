// Child processes without a shell: an argument vector, an explicit environment, captured output.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessork::core::process {

/// A program to start: looked up on PATH, given `args` as its argument vector (never through a
/// shell), with the caller's environment plus `env` (a name set twice takes the later value).
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;  ///< the child's working directory; the caller's when absent
  /// The child is killed when the thread that started it ends, and so when this program ends
  /// in any way (SIGKILL included): for long transfers that must not outlive the program.
  bool end_with_parent = false;
  /// The child leads a process group of its own, so that it can be ended together with
  /// everything it started (kill of the negated pid): for user scripts a command may stop.
  bool own_process_group = false;
  /// Given the child's pid as soon as it has started, before its output is read.
  std::function<void(int pid)> on_start;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

/// A child that has ended, with everything it wrote.
struct Finished {
  int wait_status = 0;  ///< as waitpid reports it
  std::string out;
  std::string err;
  bool success() const;
};

/// Where a run failed before it could finish; `errnum` is the system's error number.
struct Failure {
  enum class Stage { Start, Write, Wait } stage;
  int errnum;
};

/// Starts the command, feeds it `input` (standard input is the null device when absent),
/// reads both outputs to their end while it writes, and waits for the child. Git closing its
/// input early is not fatal: the child is still drained and reaped, and a Write failure is
/// reported only after it, in `Failure` together with what the child said (see run()).
struct Outcome {
  std::optional<Finished> finished;  ///< present unless the start or the wait failed
  std::optional<Failure> failure;    ///< set when something failed
};
Outcome run(const Command& cmd, std::optional<std::string_view> input);

/// A started child whose standard output and standard error are pipes, for streaming readers.
struct Child {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};
std::expected<Child, int> spawn_piped(const Command& cmd);

/// Non-blocking question whether the child has ended: the wait status once it has.
std::expected<std::optional<int>, int> try_wait(int pid);
/// Blocking wait (retries on EINTR).
std::expected<int, int> wait(int pid);

/// Starts a program that outlives the call (an editor, a file manager); the child is reaped
/// by a detached waiter so it never lingers as a zombie.
std::expected<void, int> spawn_detached(const Command& cmd);

}  // namespace tessork::core::process
