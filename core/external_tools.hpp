// The user's own diff and merge programs, opened on a file through git's difftool and
// mergetool so that whichever tool git is configured with is used.
//
// A tool stays open as long as the user likes, so the run is split in two: the command is
// built from the repository (under the session's lock), and run without the repository, so
// the caller can let go of the session while the user's program is open.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/process.hpp"

namespace tessork::core::external_tools {

/// A prepared tool run: the git command and the label its failures carry.
struct ToolRun {
  process::Command command;
  std::string label;  ///< "external diff tool" or "external merge tool"
};

/// git difftool on one file: both commits when both are given, the new commit against its
/// first parent when only it is given, else the index against HEAD (`staged`) or the working
/// tree against the index. Revisions that start with "-" and paths that leave the working tree
/// are refused.
Result<ToolRun> diff_tool_run(git_repository* repo, std::string_view path, bool staged,
                              const std::optional<std::string>& from,
                              const std::optional<std::string>& to);

/// git mergetool on one conflicted file, or on every one in turn when no path is given.
Result<ToolRun> merge_tool_run(git_repository* repo, const std::optional<std::string>& path);

/// Runs the command until git (and the tool it waits for) ends; both outputs are read while it
/// runs, standard output discarded and standard error kept for the failure text.
Result<void> run_tool(const ToolRun& run);

/// Both steps at once, for callers that hold nothing else.
Result<void> launch_diff_tool(git_repository* repo, std::string_view path, bool staged,
                              const std::optional<std::string>& from,
                              const std::optional<std::string>& to);
Result<void> launch_merge_tool(git_repository* repo, const std::optional<std::string>& path);

/// The words for how a process ended: "exit status: N" or "signal: N".
std::string exit_status_text(int wait_status);

}  // namespace tessork::core::external_tools
