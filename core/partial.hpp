// Staging, unstaging and discarding one hunk of a file, or chosen lines of it, by handing a
// rebuilt one-hunk patch to `git apply`.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff.hpp"
#include "core/error.hpp"

namespace tessork::core::partial {

/// Where the patch goes: forwards into the index, backwards out of the index, or backwards out
/// of the working tree.
enum class PartialMode { Stage, Unstage, Discard };

/// The two start lines of a hunk header ("@@ -OLD[,n] +NEW[,n] @@ ..."), or nothing when the
/// header is not a unified-diff hunk header.
struct HunkStarts {
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
};
std::optional<HunkStarts> parse_hunk_header(std::string_view header);

/// A path as git writes it in patch headers after "--- "/"+++ ": the prefix and path, in
/// double quotes with C escapes when the path holds a quote, a backslash, a control character
/// or a byte outside ASCII; followed by a tab when the result holds a blank, so that git reads
/// the name up to there.
std::string quote_patch_path(std::string_view prefix, std::string_view path);

/// The one-hunk patch holding only the selected changes of `hunk` (every change when
/// `selection` is absent), for applying in `mode` to a file whose change has `status`;
/// Message errors for an unparsable header and for a selection without a change.
Result<std::string> build_patch(const diff::RawHunk& hunk, std::string_view path,
                                const std::optional<std::vector<std::uint32_t>>& selection,
                                PartialMode mode,
                                types::FileStatus status = types::FileStatus::Modified);

/// Applies hunk `hunk_index` of `path`'s current working-tree diff (unstaged for Stage and
/// Discard, staged for Unstage) with `context_lines` lines of context, the hunks the page
/// shows, limited to the selected line indexes of that hunk.
Result<void> apply_partial(git_repository* repo, std::string_view path, std::uint32_t hunk_index,
                           const std::optional<std::vector<std::uint32_t>>& selection,
                           PartialMode mode, std::uint32_t context_lines = diff::kDefaultContext);

/// Hunk `hunk` of the file's unstaged changes, or the selected line indexes of it, into the
/// index (stage), out of the index (unstage, from the staged changes), or out of the working
/// tree (discard); the hunks are those of a diff with `context_lines` lines of context.
Result<void> stage_hunk(git_repository* repo, std::string_view path, std::uint32_t hunk,
                        const std::optional<std::vector<std::uint32_t>>& lines,
                        std::uint32_t context_lines = diff::kDefaultContext);
Result<void> unstage_hunk(git_repository* repo, std::string_view path, std::uint32_t hunk,
                          const std::optional<std::vector<std::uint32_t>>& lines,
                          std::uint32_t context_lines = diff::kDefaultContext);
Result<void> discard_hunk(git_repository* repo, std::string_view path, std::uint32_t hunk,
                          const std::optional<std::vector<std::uint32_t>>& lines,
                          std::uint32_t context_lines = diff::kDefaultContext);

}  // namespace tessork::core::partial
