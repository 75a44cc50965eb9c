// Patches: applied, checked, and exported from commits, comparisons and the working tree.
//
// Each operation is one git run through the runner. Checking and exporting can work without
// a working tree and run in the working directory, else in the git directory itself; applying
// needs a working directory. Page-supplied ids and ranges never reach git where it would read
// them as options.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tessork::core::patches {

/// Applies `patch` (git reads it from standard input) to the working tree, with a three-way
/// merge when asked; a bare repository has nothing to apply it to (NoWorkdir).
Result<std::string> apply_patch(git_repository* repo, std::string_view patch, bool three_way);

/// Whether `patch` would apply; nothing is changed.
Result<void> check_patch(git_repository* repo, std::string_view patch);

/// The commit as a mail-formatted patch (`git format-patch -1 --stdout`).
Result<std::string> format_commit_patch(git_repository* repo, std::string_view id);

/// The working tree's changes to tracked files against HEAD (the index against HEAD when
/// `staged_only`; against the index when there is no commit yet), as a patch.
Result<std::string> format_workdir_patch(git_repository* repo, bool staged_only);

/// The diff between two revisions (`from..to`), as a patch.
Result<std::string> format_comparison_patch(git_repository* repo, std::string_view from,
                                            std::string_view to);

}  // namespace tessork::core::patches
