// The index file read as plain bytes for the threads of a split status walk. Parsing the file
// into a libgit2 index costs more than the rest of a status of a large tree, and a libgit2
// index may be used by one thread at a time only; so the file is read once, here, and each
// thread fills a small index object of its own with the entries of the part it walks.
#pragma once

#include <git2.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessork::core::working_tree::index_file {

struct Entry {
  std::size_t offset = 0;  ///< of the entry's fixed fields in the file
  std::string_view path;   ///< into the file's mapping
};

/// What tells one version of the file from another without reading it.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_seconds = 0, mtime_nanoseconds = 0, ctime_seconds = 0, ctime_nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

/// The file mapped read-only. Writers of the index put a new file in its place rather than
/// change it, so the mapping keeps the version read.
struct Mapping {
  const char* bytes = nullptr;
  std::size_t size = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();
};

struct IndexFile {
  Stamp stamp;
  Mapping map;
  std::vector<Entry> entries;  ///< in the file's order, which is byte-wise by path
  /// Positions of the entries that say how other files are read: ".gitattributes" and
  /// ".gitmodules" files, wherever they are.
  std::vector<std::size_t> rule_files;
  /// The tree objects the entries below a folder make, for the folders the file records as
  /// still valid (its cached trees), by folder path ("" for the root).
  std::map<std::string, git_oid, std::less<>> trees;
};

/// Reads and checks the layout of the index file at `path`. Absent when there is none, or
/// when it holds anything the copies could not carry faithfully: a format other than 2 or 3,
/// conflict stages, entries marked assume-unchanged, skip-worktree or intent-to-add, an
/// extension that readers must understand, or bytes that do not make a well-formed file.
/// `previous` is answered again when the file still has its stamp.
std::shared_ptr<const IndexFile> read(const std::string& path,
                                      std::shared_ptr<const IndexFile> previous);

/// Whether the file's closing checksum is the checksum of its contents.
bool checksum_matches(const IndexFile& file);

/// Entry `i` as libgit2 takes it (`out.path` points into the file's mapping). An entry stamped
/// no earlier than the file may differ from the file on disk with the same size and time
/// stamp; its size is given as 0, so that the walk compares its contents.
void fill(const IndexFile& file, std::size_t i, git_index_entry& out);

}  // namespace tessork::core::working_tree::index_file
