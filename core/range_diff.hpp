// Comparing two commit ranges with git's range-diff: which commit of one range became which
// commit of the other, with the diff of their patches.
#pragma once

#include <git2.h>

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::range_diff {

/// Runs `git range-diff --no-color range1 range2` in the working directory and reads its
/// pairs, each commit by its full id. A range that starts with "-" is refused: range-diff takes
/// no end-of-options marker.
Result<types::RangeDiffResult> range_diff(git_repository* repo, std::string_view range1,
                                          std::string_view range2);

/// The pairs of range-diff's output in order; lines before the first pair are dropped and the
/// lines below a pair are its diff lines. Never fails.
std::vector<types::RangeDiffEntry> parse(std::string_view output);

}  // namespace tessork::core::range_diff
