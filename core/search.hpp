// History searches that run git: commits whose changes match a text, a pattern or a path, and
// the files of one commit whose change matches a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/graph.hpp"
#include "core/types.hpp"

namespace tessork::core::search {

/// git's arguments for a code search: "regex" or "-G" search by pattern, "path" by pathspec,
/// anything else by occurrences of the text. `query` is already trimmed.
std::vector<std::string> code_search_args(const std::optional<std::string>& mode,
                                          std::string_view query, std::uint32_t limit);

/// The graph rows of the commits git finds for the search, in git's order; commits outside
/// the graph are left out. A blank query gives no rows; when git fails its error text comes
/// with the rows of the commits it printed before it stopped.
types::CodeSearchResult search_code(git_repository* repo, const graph::GraphIndex& graph,
                                    std::string_view dir, const std::optional<std::string>& mode,
                                    std::string_view query, std::uint32_t limit);

/// git's arguments for the files of `commit` whose change alters the occurrences of `query`.
std::vector<std::string> code_search_files_args(std::string_view commit, std::string_view query);

/// Paths (relative to the repository root) of the files of `commit` whose change alters the
/// number of occurrences of `query`. A blank query or any git failure gives the empty list.
/// git runs in the working directory, else in the git directory.
std::vector<std::string> code_search_files(git_repository* repo, std::string_view commit,
                                           std::string_view query);

}  // namespace tessork::core::search
