// Running the git program; remotes, network plans, clone and the connection test.
#pragma once

#include <git2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "process.hpp"
#include "types.hpp"

namespace tessork::core::remote {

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
                                   std::string_view input);

/// A long git run (fetch, pull, push, clone): progress lines from standard error go to
/// `progress` while git runs; the final text has each carriage-return redraw reduced to its
/// last state.
Result<std::string> git_streaming_cancelable(std::string_view dir,
                                             const std::vector<std::string>& args,
                                             const std::optional<EnvPair>& extra,
                                             const ProgressCallback& progress);

/// The one rule from a finished git child to a result: success gives standard output then
/// standard error, trimmed; failure gives standard error trimmed, or standard output when
/// standard error is blank.
Result<std::string> collect_output(const process::Finished& finished);

/// Reduces each line of `err` to its part after the last carriage return.
std::string reduce_progress(std::string_view err);

/// "failed to run git: …" and the like, for modules that start git themselves.
Error run_failure(std::string_view what, int errnum);

// ---------------------------------------------------------------------------------------------
// Remotes, network plans, clone and connection test

/// One planned fetch, pull or push: computed under the session's lock, run without it.
struct NetworkPlan {
  std::string workdir;             ///< git runs on it with -C
  std::vector<std::string> args;   ///< starting with the subcommand
};

/// Fetches every remote, pruning.
Result<NetworkPlan> fetch_plan(git_repository* repo);
/// Fetches one remote (a name or a URL as the page gives it), pruning when asked.
Result<NetworkPlan> fetch_remote_plan(git_repository* repo, std::string_view remote, bool prune);
/// Pulls in mode "merge", "rebase" or "ff-only", stashing local changes around it.
Result<NetworkPlan> pull_plan(git_repository* repo, std::string_view mode);
/// Pushes the current branch, to origin with -u when it has no upstream yet.
Result<NetworkPlan> push_plan(git_repository* repo);
/// Pushes a named local branch to its upstream's remote (or origin, with -u).
Result<NetworkPlan> push_branch_plan(git_repository* repo, std::string_view branch,
                                     bool force_with_lease);

/// Runs a plan with progress lines passed to `progress`; git's editor is "true" so nothing
/// waits for a message.
Result<std::string> run_network(const NetworkPlan& plan, const ProgressCallback& progress);

/// Clones `url` into `dest`, which must not exist yet and whose parent must.
Result<std::string> clone_repo(std::string_view url, const std::filesystem::path& dest,
                               const ProgressCallback& progress);

/// Asks a remote (a configured name or a URL) for its branches; a remote that does not
/// answer is a result with ok false, not an error.
Result<types::RemoteConnectionTest> test_remote_connection(git_repository* repo,
                                                           std::string_view remote);

/// The configured remotes with their URLs taken apart, in libgit2's order.
Result<std::vector<types::RemoteInfo>> list_remotes(git_repository* repo);

/// Renames a remote (names trimmed; the same name is a no-op).
Result<void> rename_remote(git_repository* repo, std::string_view old_name,
                           std::string_view new_name);

}  // namespace tessork::core::remote
