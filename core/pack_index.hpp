// A repository's pack files and their version-2 indexes, mapped read-only: the one place that
// knows how an index finds an object's offset, for the graph's commit reader and the reader
// of whole objects alike. Each pack file is mapped once for the whole process and shared by
// every reader that holds it, so that a page two readers read counts once in its memory.
#pragma once

#include <git2.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessork::core::pack_index {

/// Which file a path named when it was mapped: a repack writes new files (new inodes) even
/// where it gives a pack the name of an old one. The modification time is left out: git
/// touches a pack whenever it would have written an object the pack already holds.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file `st` describes.
FileIdentity identity_of(const struct stat& st);

/// One pack and its index, both mapped whole for as long as the value lives.
struct MappedPack {
  const unsigned char* idx = nullptr;
  std::size_t idx_size = 0;
  const unsigned char* pack = nullptr;
  std::size_t pack_size = 0;
  std::uint32_t count = 0;  ///< objects in the pack
  std::string pack_path;
  std::uint64_t device = 0, inode = 0;  ///< of the pack file mapped
  FileIdentity pack_file, idx_file;
  /// This mapping's own number, never given to another in the process: what a reader's
  /// cache of resolved entries keys them by, so that no entry of a pack mapped earlier (or
  /// of another repository) is ever taken for one of this pack.
  std::uint64_t serial = 0;
  /// The pack file itself, kept open for readers that copy its bytes out (see Bytes) rather
  /// than fault its pages in; -1 for a small pack, or when it could not be kept.
  int fd = -1;
  int idx_fd = -1;  ///< the same for the index

  MappedPack() = default;
  MappedPack(const MappedPack&) = delete;
  MappedPack& operator=(const MappedPack&) = delete;
  ~MappedPack();
};

/// A mapped pack, shared by every reader of it in the process.
using SharedPack = std::shared_ptr<const MappedPack>;

inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
inline std::uint64_t be64(const unsigned char* p) {
  return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

/// Maps a whole file read-only; null when it cannot (or it is empty). `st`, when given,
/// receives the file's metadata.
/// With `keep_open`, the file's descriptor is left open there (-1 when the mapping failed).
const unsigned char* map_file(const std::string& path, std::size_t& size, struct stat* st = nullptr,
                              int* keep_open = nullptr);

/// Every pack of `objects_dir` whose index is version 2 and whose sizes agree with it; any
/// other pack is left out (its objects stay the object database's to read). A pack some
/// reader of this process still holds, the same files unchanged, is shared rather than
/// mapped again: a fetch that adds one pack maps only that one. Safe from several threads.
std::vector<SharedPack> map_all(const std::string& objects_dir);

/// Where `id` starts in `pack`, by its index; nullopt when the pack does not hold it or the
/// index's entry points outside it.
std::optional<std::uint64_t> offset_in(const MappedPack& pack, const git_oid& id);

/// The same answer with the index's bytes read from its file rather than through the
/// mapping: for a few ids scattered over a large index whose pages this process has not
/// touched (a page of rows far down a graph), where every page met would cost a fault that
/// takes far longer than copying the bytes out. Falls back to offset_in when the file cannot
/// be read.
std::optional<std::uint64_t> offset_in_by_reading(const MappedPack& pack, const git_oid& id);

/// What a reader that copies a pack's bytes out keeps between its readings: the bytes it read
/// last, which often hold what it asks for next (an entry's data after its header).
struct ReadBuffer {
  std::vector<unsigned char> bytes;
  std::uint64_t serial = 0;  ///< the mapping whose pack they were read from; 0: none
  std::uint64_t at = 0;      ///< the offset they start at
  std::size_t size = 0;
};

/// A pack's bytes for one reading: through the mapping, or copied out of the file with pread
/// into a reader's buffer, so that a few scattered entries in pages the process has not
/// touched cost no faults (each of which takes far longer than copying the bytes out).
class Bytes {
 public:
  /// Without `buffer` (or when the pack's file could not be kept open), through the mapping.
  Bytes(const MappedPack& pack, ReadBuffer* buffer)
      : pack_(pack), buffer_(pack.fd >= 0 ? buffer : nullptr) {}
  /// The bytes from `offset` to the end of the pack's entries, at least `want` of them (all
  /// that are left when fewer are); valid until the next call. Empty when `offset` lies
  /// outside the entries or the file cannot be read.
  std::pair<const unsigned char*, std::size_t> at(std::uint64_t offset, std::size_t want);
  const MappedPack& pack() const { return pack_; }

 private:
  const MappedPack& pack_;
  ReadBuffer* buffer_;
};

/// The entry types of a pack: whole objects 1 to 4 (commit, tree, blob, tag) and the two
/// kinds of delta.
inline constexpr int kPackCommit = 1, kPackTree = 2, kPackBlob = 3, kPackTag = 4, kPackOfsDelta = 6,
                     kPackRefDelta = 7;

/// The type and inflated size of the entry at `offset` and where its data starts (an offset
/// into the pack), from the bytes `bytes` gives; false when the offset or the entry header
/// runs outside the pack's entries.
bool entry_header(Bytes& bytes, std::uint64_t offset, int& type, std::uint64_t& size,
                  std::uint64_t& data);

/// Where the base of the delta entry at `offset` (of type `type`, its data at offset `data`)
/// starts: before the pack's own offset of it (an offset delta) or where the index puts the id
/// it names (a reference delta). `data` is moved past the base's naming to the delta's stream.
/// False when the entry names its base outside the pack or not in a form read here.
bool delta_base(Bytes& bytes, int type, std::uint64_t offset, std::uint64_t& data,
                std::uint64_t& base_offset);

/// The object type number (kPackCommit … kPackTag) of the entry at `offset`, through the
/// headers of its delta chain alone (nothing inflated); false when the chain leaves the pack
/// or anything on it is off.
bool resolved_type(const MappedPack& pack, std::uint64_t offset, int& type);

/// The type number of object `id` when one of `packs` holds it and the headers of its
/// delta chain resolve (see resolved_type); absent otherwise (a loose object, a damaged
/// entry, a base in another pack), which leaves the question to the object database.
std::optional<int> packed_type(const std::vector<SharedPack>& packs, const git_oid& id);

/// packed_type of each of `ids` (slot k for ids[k]), for many scattered objects at once: the
/// index is searched in id order and the entries' headers are read in pack order, so that
/// the pages of both are met front to back (each fault maps its neighbours too) rather than
/// one fault for nearly every id in a pack of millions of objects.
std::vector<std::optional<int>> packed_types(const std::vector<SharedPack>& packs,
                                             const std::vector<git_oid>& ids);

/// Gives every page of `packs` (pack and index) back to the kernel; a reader that still needs
/// one faults it in again from the page cache.
void release_pages(const std::vector<SharedPack>& packs);

}  // namespace tessork::core::pack_index
