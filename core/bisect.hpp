// Binary search for the commit that brought a fault in, driven through `git bisect`.
//
// git's files are the state (BISECT_START, BISECT_LOG and the references under refs/bisect/);
// this module keeps none of its own. Unlike the runner's children, bisect's git runs in the
// working directory with the environment as it is: a `bisect run` script may need the user's
// whole environment, terminal prompt setting included.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::bisect {

/// `git bisect start [bad [good]]`, then the state. A good commit without a bad one is marked
/// with its own `git bisect good` after the start, so that git never takes it for the bad one.
/// A revision that starts with "-" is refused before git runs.
Result<types::BisectStatus> bisect_start(git_repository* repo,
                                         const std::optional<std::string>& bad,
                                         const std::optional<std::string>& good);

/// Marks the commit at HEAD, or the commit `id` (a full commit id) when given, "good", "bad" or
/// "skip". A git that refuses (no bisect running, …) is not an error: its text is the message
/// and the state is read as git left it. A commit marked both good and bad is an error.
Result<types::BisectStepResult> bisect_step(git_repository* repo, std::string_view decision,
                                            const std::optional<std::string>& id = std::nullopt);

/// `git bisect run sh -c script`: git tests every remaining commit with the script. A failing
/// script or run is not an error either.
Result<types::BisectStepResult> bisect_run(git_repository* repo, std::string_view script);

/// The same in three steps, so that the script (minutes, for a real test suite) runs with no
/// repository handle and no session lock: where it runs, read from the repository; the run,
/// in `dir`, with git leading a process group of its own (`started` is given its pid, which
/// ends the whole run when signalled as a group); and the answer, read from the repository as
/// the run left it, with git's text.
Result<std::string> bisect_run_dir(git_repository* repo);
Result<std::string> run_bisect_script(const std::string& dir, std::string_view script,
                                      const std::function<void(int pid)>& started);
types::BisectStepResult bisect_run_result(git_repository* repo, std::string message);

/// `git bisect reset`: back to where the bisect began.
Result<void> bisect_reset(git_repository* repo);

/// The bisect state as git keeps it. Never fails: whatever cannot be read stays empty.
types::BisectStatus bisect_status(git_repository* repo);

/// The list form of a commit; the short id falls back to 8 digits when libgit2 has none.
types::CommitInfo commit_to_info(git_commit* commit);

/// Steps left for `count` remaining commits: the base-2 logarithm rounded up, 0 below 2.
std::uint64_t steps_for(std::uint64_t count);

/// The commit id on the last line of git's message that names "is the first bad commit" and
/// resolves to a commit of the repository.
std::optional<types::CommitInfo> first_bad_in(git_repository* repo, std::string_view message);

}  // namespace tessork::core::bisect
