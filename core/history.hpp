// Blame and file history of one path, read with libgit2 alone.
#pragma once

#include <git2.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace tessork::core::history {

/// For every line of the file as of HEAD, the commit that last changed it with its author,
/// time and summary. Binary files are refused.
Result<std::vector<types::BlameLine>> blame_file(git_repository* repo, std::string_view path);

/// The commits reachable from HEAD, newest first, whose version of the path differs from their
/// first parent's; at most `limit`. Renames are not followed.
Result<std::vector<types::CommitInfo>> file_history(git_repository* repo, std::string_view path,
                                                    std::size_t limit);

}  // namespace tessork::core::history
