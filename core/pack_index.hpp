// A repository's pack files and their version-2 indexes, mapped read-only: the one place that
// knows how an index finds an object's offset, for the graph's commit reader and the reader
// of whole objects alike.
#pragma once

#include <git2.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessork::core::pack_index {

/// One pack and its index, both mapped whole.
struct MappedPack {
  const unsigned char* idx = nullptr;
  std::size_t idx_size = 0;
  const unsigned char* pack = nullptr;
  std::size_t pack_size = 0;
  std::uint32_t count = 0;  ///< objects in the pack
  std::string pack_path;
  std::uint64_t device = 0, inode = 0;  ///< of the pack file mapped
};

inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

/// Maps a whole file read-only; null when it cannot (or it is empty). `st`, when given,
/// receives the file's metadata.
const unsigned char* map_file(const std::string& path, std::size_t& size,
                              struct stat* st = nullptr);

/// Maps every pack of `objects_dir` whose index is version 2 and whose sizes agree with it;
/// any other pack is left out (its objects stay the object database's to read).
std::vector<MappedPack> map_all(const std::string& objects_dir);

/// Unmaps what `map_all` mapped.
void unmap_all(std::vector<MappedPack>& packs) noexcept;

/// Where `id` starts in `pack`, by its index; nullopt when the pack does not hold it or the
/// index's entry points outside it.
std::optional<std::uint64_t> offset_in(const MappedPack& pack, const git_oid& id);

}  // namespace tessork::core::pack_index
