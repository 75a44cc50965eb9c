// Submodules: the list with one state word each, read through libgit2; additions, updates and
// URL synchronisation made by `git submodule`.
//
// git's transport rules hold for every clone git makes here: a submodule from a local path is
// refused unless the user's own configuration allows the file protocol; nothing here allows it.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"

namespace tessork::core::submodules {

/// Every submodule, sorted by path byte by byte, with "uninitialized", "missing", "modified",
/// "dirty" or "clean".
Result<std::vector<types::SubmoduleInfo>> list_submodules(git_repository* repo);

/// Clones `url` into `path` (inside the working tree) and records it. Both are passed to git as
/// received, after "--", so neither can be read as an option.
Result<std::string> add_submodule(git_repository* repo, std::string_view url,
                                  std::string_view path);

/// Initialises and updates every submodule, recursively, or only the one at `path`.
Result<std::string> update_submodules(git_repository* repo, const std::optional<std::string>& path);

/// Copies the URLs of ".gitmodules" into the configuration, recursively.
Result<std::string> sync_submodules(git_repository* repo);

}  // namespace tessork::core::submodules
