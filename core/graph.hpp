// The laid-out commit graph of a session and the per-commit data that graph builds reuse.
#pragma once

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace tessork::core::graph {

/// Hash of a commit id for the graph's maps: the id is already uniformly distributed.
struct OidHash {
  std::size_t operator()(const git_oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept {
    return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
  }
};
template <class V>
using OidMap = std::unordered_map<git_oid, V, OidHash, OidEqual>;

/// What a build has read of one commit.
struct CachedCommit {
  std::vector<git_oid> parents;  ///< in the commit's parent order
  std::int64_t time = 0;         ///< committer time, Unix seconds
};

/// The lower-cased text a graph search matches, and the id it matches by prefix.
struct SearchText {
  std::string text;  ///< summary, "\n", author name, "\n", author e-mail, lower-cased
  std::string id;    ///< 40 lower-case hexadecimal digits
};

/// Per-commit data kept across graph builds so that a rebuild reads only new commits.
struct CommitCache {
  OidMap<CachedCommit> commits;
  OidMap<SearchText> texts;
};

/// One row of the laid-out graph.
struct Entry {
  git_oid id{};
  std::uint32_t lane = 0;
  std::vector<std::uint32_t> parent_indices;  ///< rows of the parents that have one
  std::vector<std::uint32_t> parent_lanes;    ///< the lane of the edge to each of them
};

/// Where a build reads commits it has not cached.
enum class CommitSource : std::uint8_t {
  Automatic,    ///< the commit-graph file when the repository has a usable one, else objects
  ObjectsOnly,  ///< always the object database (the reference the fast path must match)
};

/// The laid-out commit graph: rows in display order (children above parents, newest first)
/// with lanes and parent links.
struct GraphIndex {
  std::vector<Entry> entries;
  /// Built by the first search, one per row; absent until then.
  std::optional<std::vector<SearchText>> search_texts;
  std::uint32_t lane_count = 0;

  /// Builds the graph of every commit reachable from the scope's tips, reading only commits
  /// the cache lacks; prunes the cache to the commits this build reached.
  static Result<GraphIndex> build_scoped(git_repository* repo, CommitCache& cache,
                                         types::GraphScope scope,
                                         CommitSource source = CommitSource::Automatic);

  /// `limit` rows from row `offset`, with every edge that crosses the top of the page.
  Result<types::GraphPage> page(git_repository* repo, std::uint32_t offset,
                                std::uint32_t limit) const;

  /// The row at `index`; absent when the graph has no such row.
  Result<std::optional<types::GraphRow>> row_at(git_repository* repo, std::uint32_t index) const;

  /// The first row showing commit `id`, found by a scan from the top.
  std::optional<std::uint32_t> row_of(const git_oid& id) const;

  /// Rows whose summary, author or e-mail contains `query` (case-insensitive) or whose id
  /// starts with it, in row order, at most `limit`.
  Result<std::vector<types::GraphRow>> search(git_repository* repo, CommitCache& cache,
                                              std::string_view query, std::uint32_t limit);
};

/// Whether the commit carries a signature header; never fails (any failure is false).
bool is_signed(git_repository* repo, const git_oid& id);

}  // namespace tessork::core::graph
