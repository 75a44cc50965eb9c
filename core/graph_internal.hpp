// Pieces of the graph build shared by its files: the commit sources and the lane layout.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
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

  /// A file mapped read-only (git replaces these files by renaming, never rewrites them).
  struct Mapped {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    Mapped() = default;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped();
  };

  /// Whether the file lists the commit.
  bool contains(const git_oid& id) const { return position(id).has_value(); }

 private:
  struct Layer {
    std::shared_ptr<const Mapped> bytes;
    const unsigned char* fanout = nullptr;
    const unsigned char* oids = nullptr;
    const unsigned char* data = nullptr;
    const unsigned char* edges = nullptr;
    std::uint64_t edge_count = 0;
    std::uint32_t count = 0;
    std::uint32_t base = 0;  ///< commits in the layers below this one
  };
  static std::optional<Layer> parse_layer(std::shared_ptr<const Mapped> bytes,
                                          std::uint32_t expected_bases);
  std::optional<std::uint32_t> position(const git_oid& id) const;
  bool oid_at(std::uint32_t pos, git_oid& out) const;

  std::vector<Layer> layers_;
  std::uint32_t total_ = 0;
};

/// Reads the parents and committer time of one commit from its raw object, parsing only the
/// header lines libgit2's commit parser requires; false when the object is missing, is not a
/// commit, or its header is one libgit2 would refuse.
bool read_commit_header(git_odb* odb, const git_oid& id, CachedCommit& out);

/// The same reading of a commit's raw text (the object's content, without git's object header).
bool parse_commit_header(const char* data, std::size_t size, CachedCommit& out);

/// The pack files of an objects folder, read directly so that several threads can inflate
/// commits at once: libgit2 1.5 serialises every pack read behind one process-wide lock.
/// Anything out of the ordinary (a deltified commit, an index version other than 2, a corrupt
/// entry) is left to the object database, so this is only ever a faster path to the same bytes.
class PackFiles {
 public:
  /// Maps the packs of `objects_dir`; with no readable pack the set is empty.
  static PackFiles open(const std::string& objects_dir);

  PackFiles() = default;
  PackFiles(PackFiles&&) noexcept;
  PackFiles& operator=(PackFiles&&) noexcept;
  PackFiles(const PackFiles&) = delete;
  PackFiles& operator=(const PackFiles&) = delete;
  ~PackFiles();

  bool empty() const { return packs_.empty(); }

  /// How many objects the packs hold, of every type: a bound on the commits they hold.
  std::size_t object_count() const;

  /// The raw text of commit `id` into `out` (its hash checked, as libgit2 checks it); false
  /// when no pack holds it as a whole commit or anything about the entry is off. Safe to call
  /// from several threads at once, each with its own `out`.
  bool read_commit(const git_oid& id, std::string& out) const;

  /// The same for an annotated tag object.
  bool read_tag(const git_oid& id, std::string& out) const;

  /// Whether a pack holds `id` as a whole (undeltified) commit, judged by its entry header.
  bool holds_commit(const git_oid& id) const;

 private:
  struct Pack {
    const unsigned char* idx = nullptr;
    std::size_t idx_size = 0;
    const unsigned char* pack = nullptr;
    std::size_t pack_size = 0;
    std::uint32_t count = 0;
  };
  std::optional<std::uint64_t> offset_in(const Pack& pack, const git_oid& id) const;
  bool read_whole(const git_oid& id, int pack_type, git_object_t type, std::string& out) const;
  /// The type and size of the entry at `offset` and where its data starts; false when the
  /// entry header runs past the pack.
  static bool entry_header(const Pack& pack, std::uint64_t offset, int& type, std::uint64_t& size,
                           const unsigned char*& data);
  std::vector<Pack> packs_;
};

/// Lays out lanes for rows already in order. Row r's parents (in parent order) are
/// `parent_rows[offsets[r]] … parent_rows[offsets[r + 1] - 1]`, kNoRow for a parent without a
/// row. Fills each entry's lane and edge lists (kept in the graph's edge arrays); returns the
/// number of lane slots used.
inline constexpr std::uint32_t kNoRow = UINT32_MAX;
std::uint32_t assign_lanes(GraphIndex& graph, const std::vector<std::uint32_t>& parent_rows,
                           const std::vector<std::uint32_t>& offsets);

/// The GraphRow of row `index`: reads the commit and its signature header anew.
Result<types::GraphRow> build_row(git_repository* repo, const Entry& entry, std::uint32_t index);

}  // namespace tessork::core::graph::detail
