// Conflicted files cut into plain stretches and conflict blocks at git's markers, resolved one
// block at a time; and the working-tree file reads and writes of the page's own editor.
//
// Works on the files alone: the index's conflict stages are neither read nor staged.
#pragma once

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::conflicts {

/// One piece of a parsed file. Lines are kept without their line ends.
struct Segment {
  bool is_conflict = false;
  std::vector<std::string> lines;  ///< plain: its lines; conflict: every line, markers included
  std::vector<std::string> ours;   ///< conflict only: between the opening and the base or separator
  std::vector<std::string> theirs;  ///< conflict only: between the separator and the closing marker
};

/// The absolute path of a page-supplied working-tree path (page_paths::safe_join's rule).
Result<std::filesystem::path> safe_join(git_repository* repo, std::string_view path);

/// The whole file as UTF-8 text.
Result<std::string> read_workdir_file(git_repository* repo, std::string_view path);

/// Replaces the file's content (creating it, but not its folders), through a temporary file and
/// a rename so that a failed write leaves the old file whole.
Result<void> write_workdir_file(git_repository* repo, std::string_view path,
                                std::string_view content);

/// The length of git's conflict markers when a file's `conflict-marker-size` attribute is unset.
inline constexpr std::size_t kDefaultMarkerSize = 7;

/// Cuts text into segments at markers of exactly `marker_size` characters (the length git wrote
/// them with); a block without its closing marker is an error.
Result<std::vector<Segment>> parse(std::string_view text,
                                   std::size_t marker_size = kDefaultMarkerSize);

/// The file's segments as the page shows them, cut at markers of the length its attributes give.
Result<std::vector<types::ConflictSegment>> conflict_segments(git_repository* repo,
                                                              std::string_view path);

/// Rewrites the file with conflict block `block` (counted from 0) replaced by "ours",
/// "theirs" or "both" (ours, then theirs); every other block stays as it is.
Result<void> resolve_conflict_block(git_repository* repo, std::string_view path,
                                    std::uint32_t block, std::string_view choice);

/// The same with the block replaced by the lines of `text` (an empty text removes it).
Result<void> resolve_conflict_custom(git_repository* repo, std::string_view path,
                                     std::uint32_t block, std::string_view text);

}  // namespace tessork::core::conflicts
