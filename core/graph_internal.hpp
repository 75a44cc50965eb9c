// Pieces of the graph build shared by its files: the commit sources and the lane layout.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph.hpp"

namespace tessork::core::graph::detail {

/// git's commit-graph file (a single file or a chain of layers), read for the parents and
/// committer times of the commits it holds so that a build need not inflate those objects.
class CommitGraphFile {
 public:
  /// Loads the commit-graph of the objects folder; absent when there is none or it is not a
  /// version this reader understands (the build then reads objects instead).
  static std::optional<CommitGraphFile> load(const std::string& objects_dir);

  /// Fills `out` from the file; false when the file does not hold the commit (or holds a
  /// time the file format cannot represent faithfully).
  bool lookup(const git_oid& id, CachedCommit& out) const;

  std::uint32_t size() const { return total_; }

 private:
  struct Layer {
    std::string bytes;
    const unsigned char* fanout = nullptr;
    const unsigned char* oids = nullptr;
    const unsigned char* data = nullptr;
    const unsigned char* edges = nullptr;
    std::uint64_t edge_count = 0;
    std::uint32_t count = 0;
    std::uint32_t base = 0;  ///< commits in the layers below this one
  };
  static std::optional<Layer> parse_layer(std::string bytes, std::uint32_t expected_bases);
  std::optional<std::uint32_t> position(const git_oid& id) const;
  bool oid_at(std::uint32_t pos, git_oid& out) const;

  std::vector<Layer> layers_;
  std::uint32_t total_ = 0;
};

/// Reads the parents and committer time of one commit from its raw object, parsing only the
/// header lines libgit2's commit parser requires; false when the object is missing, is not a
/// commit, or its header is one libgit2 would refuse.
bool read_commit_header(git_odb* odb, const git_oid& id, CachedCommit& out);

/// Lays out lanes for rows already in order. Row r's parents (in parent order) are
/// `parent_rows[offsets[r]] … parent_rows[offsets[r + 1] - 1]`, kNoRow for a parent without a
/// row. Fills each entry's lane and edge lists; returns the number of lane slots used.
inline constexpr std::uint32_t kNoRow = UINT32_MAX;
std::uint32_t assign_lanes(std::vector<Entry>& entries, const std::vector<std::uint32_t>& parent_rows,
                           const std::vector<std::uint32_t>& offsets);

/// The GraphRow of row `index`: reads the commit and its signature header anew.
Result<types::GraphRow> build_row(git_repository* repo, const Entry& entry, std::uint32_t index);

}  // namespace tessork::core::graph::detail
