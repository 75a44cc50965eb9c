/*
 * Prepares and runs git difftool and git mergetool for the user's configured programs. The two
 * builders check their input, start from tool_command and return a ToolRun that no longer refers
 * to the repository; run_tool then blocks on it and turns a failed start, a non-zero exit or a
 * signal into an Error carrying the run's label. The launch functions chain both steps.
 */
#include "core/external_tools.hpp"

#include <sys/wait.h>

#include "core/git_runner.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tessork::core::external_tools {

namespace {

constexpr const char* kDiffLabel = "external diff tool";
constexpr const char* kMergeLabel = "external merge tool";

/// difftool hands its revisions on to git diff, which has no end-of-options marker of its own
/// there: a revision that starts with "-" would be read as an option, so it is refused.
Result<void> check_revision(const std::optional<std::string>& rev) {
  if (rev && rev->starts_with('-'))
    return std::unexpected(Error::message("invalid revision: " + *rev));
  return {};
}

// The directory is given both to git through -C and to the process as its working directory.
// GIT_TERMINAL_PROMPT=0 makes git fail instead of asking for credentials on a terminal.
process::Command tool_command(const std::string& dir) {
  process::Command cmd = git_runner::git_command();
  cmd.arg("-C").arg(dir);
  cmd.cwd = dir;
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  return cmd;
}

}  // namespace

// Takes the raw status from wait, not an exit code: on Linux an exit with 1 arrives as 256 and
// gives "exit status: 1", while a process ended by SIGKILL gives "signal: 9".
std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return text::cat("exit status: ", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return text::cat("signal: ", WTERMSIG(wait_status));
  return text::cat("wait status: ", wait_status);
}

Result<ToolRun> diff_tool_run(git_repository* repo, std::string_view path, bool staged,
                              const std::optional<std::string>& from,
                              const std::optional<std::string>& to) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  if (auto ok = page_paths::check_relative(path); !ok) return std::unexpected(ok.error());
  if (auto ok = check_revision(from); !ok) return std::unexpected(ok.error());
  if (auto ok = check_revision(to); !ok) return std::unexpected(ok.error());

  process::Command cmd = tool_command(*dir);
  // By default difftool ignores how the tool ended; --trust-exit-code passes the tool's failure
  // on, which run_tool needs to report it. --no-prompt drops the question before the tool opens.
  cmd.arg("difftool").arg("--no-prompt").arg("--trust-exit-code");
  // The order of the branches sets the precedence: `staged` counts only when `to` is absent, and
  // `from` without `to` has no effect on the comparison.
  if (from && to) {
    cmd.arg(*from).arg(*to);
  } else if (to) {
    // The "^" suffix names the first parent, so a `to` of "abc123" becomes the pair "abc123^
    // abc123".
    cmd.arg(*to + "^").arg(*to);
  } else if (staged) {
    cmd.arg("--cached");
  }
  // After "--" git reads the argument as a path, even when it looks like an option or a revision.
  cmd.arg("--").arg(std::string(path));
  return ToolRun{.command = std::move(cmd), .label = kDiffLabel};
}

Result<ToolRun> merge_tool_run(git_repository* repo, const std::optional<std::string>& path) {
  auto dir = page_paths::workdir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  if (path)
    if (auto ok = page_paths::check_relative(*path); !ok) return std::unexpected(ok.error());
  process::Command cmd = tool_command(*dir);
  // -c is an option of git itself, so it has to stand before the subcommand's name.
  cmd.arg("-c").arg("mergetool.trustExitCode=true").arg("mergetool").arg("--no-prompt");
  if (path) cmd.arg("--").arg(*path);
  return ToolRun{.command = std::move(cmd), .label = kMergeLabel};
}

Result<void> run_tool(const ToolRun& run) {
  // Both pipes are read while git and the tool run, so a chatty tool never blocks on a full
  // pipe; what it prints on standard output is dropped.
  process::Outcome outcome = process::run(run.command, std::nullopt);
  // Without a finished result no exit status exists, and the errno in `failure` is what explains
  // the error.
  if (!outcome.finished)
    return std::unexpected(Error::message(
        text::cat("failed to launch ", run.label, ": ", os_error_text(outcome.failure->errnum))));
  const process::Finished& f = *outcome.finished;
  if (f.success()) return {};
  std::string err = text::trimmed(text::lossy_utf8(f.err));
  // The tool's own words are preferred. If it printed nothing but white space, the status stands
  // in, as in "external merge tool exited with failure code exit status: 1".
  if (!err.empty()) return std::unexpected(Error::message(text::cat(run.label, " failed: ", err)));
  return std::unexpected(Error::message(
      text::cat(run.label, " exited with failure code ", exit_status_text(f.wait_status))));
}

Result<void> launch_diff_tool(git_repository* repo, std::string_view path, bool staged,
                              const std::optional<std::string>& from,
                              const std::optional<std::string>& to) {
  // A refused path or revision returns here, before any process starts.
  auto run = diff_tool_run(repo, path, staged, from, to);
  if (!run) return std::unexpected(run.error());
  return run_tool(*run);
}

Result<void> launch_merge_tool(git_repository* repo, const std::optional<std::string>& path) {
  auto run = merge_tool_run(repo, path);
  if (!run) return std::unexpected(run.error());
  return run_tool(*run);
}

}  // namespace tessork::core::external_tools
