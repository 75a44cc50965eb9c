// Running the git program as a child process: every git child of the core is built here.
//
// The runner keeps no state and takes no lock; each call blocks its thread until git has
// exited. git works on `dir` through "-C" with GIT_TERMINAL_PROMPT=0, so it never waits for a
// password on a terminal nobody sees.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"

namespace tessork::core::git_runner {

using EnvPair = std::pair<std::string, std::string>;

/// Receives each non-empty, trimmed progress line of a streaming run, on the calling thread,
/// in the order git wrote them.
using ProgressCallback = std::function<void(const std::string& line)>;

/// The child-process command for the git program and nothing else: every git child of the
/// core is built on it.
process::Command git_command();

/// Runs `git -C dir args…` with standard input from the null device, GIT_TERMINAL_PROMPT=0
/// and then the caller's pairs; returns standard output followed by standard error, trimmed.
Result<std::string> git_with_env(std::string_view dir, const std::vector<std::string>& args,
                                 const std::vector<EnvPair>& env = {});

/// The same with `input` written to git's standard input.
Result<std::string> git_with_stdin(std::string_view dir, const std::vector<std::string>& args,
                                   std::string_view input, const std::vector<EnvPair>& env = {});

/// The child of git_with_env as it finished, for callers that read git's output bytes
/// themselves (patch exports, listings); a git that exits with an error is a value here, and
/// only a git that could not be started or waited for is "failed to run git: …".
Result<process::Finished> git_finished(std::string_view dir, const std::vector<std::string>& args,
                                       const std::vector<EnvPair>& env = {});

/// A long git run (fetch, pull, push, clone): progress lines from standard error go to
/// `progress` while git runs; the final text has each carriage-return redraw reduced to its
/// last state.
Result<std::string> git_streaming_cancelable(std::string_view dir,
                                             const std::vector<std::string>& args,
                                             const std::optional<EnvPair>& extra,
                                             const ProgressCallback& progress);

/// The same run's child as it finished, standard error reduced as above, for callers that put
/// several runs' texts together; only a git that could not be started or waited for fails.
Result<process::Finished> git_streaming_finished(std::string_view dir,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<EnvPair>& extra,
                                                 const ProgressCallback& progress);

/// Receives what git wrote to standard output since the last call (empty when it wrote
/// nothing for a tick); answers false to stop git.
using OutputReader = std::function<bool(std::string_view bytes)>;

/// A git run read as it goes (a blame's incremental output): standard output goes to
/// `reader` as it comes and at least every `tick_ms` milliseconds, so that the reader can
/// pass on what it gathered and ask whether it is still wanted. Once the reader answers
/// false git is killed and the run answers the empty text; otherwise the run answers as
/// collect_output does, standard output having gone to the reader.
Result<std::string> git_reading(std::string_view dir, const std::vector<std::string>& args,
                                const OutputReader& reader, int tick_ms);

/// The one rule from a finished git child to a result: success gives standard output then
/// standard error, trimmed; failure gives standard error trimmed, or standard output when
/// standard error is blank, each line cut to a few hundred bytes.
Result<std::string> collect_output(const process::Finished& finished);

/// Reduces each line of `err` to its part after the last carriage return.
std::string reduce_progress(std::string_view err);

/// "failed to run git: …" and the like, for modules that start git themselves.
Error run_failure(std::string_view what, int errnum);

}  // namespace tessork::core::git_runner
