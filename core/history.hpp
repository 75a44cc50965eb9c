// Blame and file history of one path: git finds the commits, libgit2 reads them.
//
// Both read the repository through handles of their own, so that they can run while the
// repository's session serves other commands.
#pragma once

#include <git2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::history {

/// Where a read outside the session finds the repository.
struct RepoLocation {
  std::string git_dir;  ///< what libgit2 opens
  std::string run_dir;  ///< where git runs
};

/// For every line of the file as of HEAD, the commit that last changed it with its author,
/// time and summary. Binary files are refused.
Result<std::vector<types::BlameLine>> blame_file(const RepoLocation& at, std::string_view path);

/// The commits reachable from HEAD, newest first, whose version of the path differs from their
/// first parent's; at most `limit`. Renames are not followed.
Result<std::vector<types::CommitInfo>> file_history(const RepoLocation& at, std::string_view path,
                                                    std::size_t limit);

}  // namespace tessork::core::history
