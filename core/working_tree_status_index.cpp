// The index file's layout: a 12-byte header ("DIRC", version, entry count), the entries sorted
// by path, optional extensions, and the SHA-1 of everything before it. An entry is 62 fixed
// bytes (times, device, inode, mode, owner, size, object id, flags), 2 more with extended flags
// in format 3, then the path, padded with 1 to 8 NUL bytes to a multiple of 8.
#include "core/working_tree_status_index.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessork::core::working_tree::index_file {

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kChecksum = 20;
constexpr std::size_t kFixed = 62;
constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kStage = 0x3000;
constexpr std::uint16_t kNameMask = 0x0fff;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
         std::uint32_t(u[3]);
}

std::uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

/// One cached tree and those below it: the folder's name, its entry count (-1 when no longer
/// valid), a space, the number of folders below, a line end, then the tree's id when valid.
bool read_trees(const char*& at, const char* end, const std::string& parent, int depth,
                std::map<std::string, git_oid, std::less<>>& out) {
  if (depth > 4096) return false;
  const char* name_end = static_cast<const char*>(std::memchr(at, '\0', end - at));
  if (name_end == nullptr) return false;
  const std::string_view name(at, name_end - at);
  std::string path = parent.empty() ? std::string(name) : parent + "/" + std::string(name);
  at = name_end + 1;
  auto number = [&](char stop, long& value) {
    const bool negative = at < end && *at == '-';
    if (negative) ++at;
    long v = 0;
    const char* digits = at;
    while (at < end && *at >= '0' && *at <= '9' && at - digits < 9) v = v * 10 + (*at++ - '0');
    if (at == digits || at >= end || *at != stop) return false;
    ++at;
    value = negative ? -v : v;
    return true;
  };
  long entries = 0, subtrees = 0;
  if (!number(' ', entries) || !number('\n', subtrees) || subtrees < 0) return false;
  if (entries >= 0) {
    if (end - at < GIT_OID_RAWSZ) return false;
    git_oid id;
    std::memcpy(id.id, at, GIT_OID_RAWSZ);
    at += GIT_OID_RAWSZ;
    out.emplace(path, id);
  }
  for (long i = 0; i < subtrees; ++i)
    if (!read_trees(at, end, path, depth + 1, out)) return false;
  return true;
}

}  // namespace

Mapping::~Mapping() {
  if (bytes != nullptr) ::munmap(const_cast<char*>(bytes), size);
}

std::shared_ptr<const IndexFile> read(const std::string& path,
                                      std::shared_ptr<const IndexFile> previous) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto made = std::make_shared<IndexFile>();
  IndexFile& file = *made;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= off_t(kHeader + kChecksum);
  if (ok) {
    file.stamp = Stamp{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    if (previous && previous->stamp == file.stamp) {
      ::close(fd);
      return previous;
    }
    // Mapped rather than copied: a copy costs more than the rest of reading it.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ok = m != MAP_FAILED;
    if (ok) {
      file.map.bytes = static_cast<const char*>(m);
      file.map.size = size;
    }
  }
  ::close(fd);
  if (!ok) return nullptr;

  const char* data = file.map.bytes;
  const std::size_t end = file.map.size - kChecksum;
  if (std::memcmp(data, "DIRC", 4) != 0) return nullptr;
  const std::uint32_t version = be32(data + 4);
  if (version != 2 && version != 3) return nullptr;
  const std::uint32_t count = be32(data + 8);
  file.entries.reserve(std::min<std::size_t>(count, (end - kHeader) / (kFixed + 2)));
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at > end || end - at < kFixed + 2) return nullptr;
    const std::uint16_t flags = be16(data + at + 60);
    if ((flags & (kAssumeValid | kStage)) != 0) return nullptr;
    std::size_t fixed = kFixed;
    if (flags & kExtended) {
      if (version < 3 || be16(data + at + 62) != 0) return nullptr;
      fixed += 2;
    }
    const char* name = data + at + fixed;
    const std::size_t room = end - (at + fixed);
    const std::size_t length = ::strnlen(name, room);
    if (length == room || length == 0) return nullptr;
    if ((flags & kNameMask) != std::min<std::size_t>(length, kNameMask)) return nullptr;
    const std::string_view entry_path(name, length);
    if (!file.entries.empty() && !(file.entries.back().path < entry_path)) return nullptr;
    const std::string_view base = entry_path.substr(entry_path.rfind('/') + 1);
    if (base == ".gitattributes" || base == ".gitmodules") file.rule_files.push_back(i);
    file.entries.push_back({at, entry_path});
    at += (fixed + length + 8) & ~std::size_t(7);
    if (at > end) return nullptr;
  }
  // Extensions: one whose name starts with an upper-case letter only speeds readers up;
  // any other changes what the entries mean.
  while (at < end) {
    if (end - at < 8) return nullptr;
    if (data[at] < 'A' || data[at] > 'Z') return nullptr;
    const std::size_t length = be32(data + at + 4);
    if (length > end - at - 8) return nullptr;
    if (std::memcmp(data + at, "TREE", 4) == 0 && length > 0) {
      // Unreadable cached trees only cost the walks the time they would have saved.
      const char* tree = data + at + 8;
      if (!read_trees(tree, data + at + 8 + length, "", 0, file.trees)) file.trees.clear();
    }
    at += 8 + length;
  }
  return made;
}

bool checksum_matches(const IndexFile& file) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const std::size_t body = file.map.size - kChecksum;
  if (EVP_Digest(file.map.bytes, body, digest, &length, EVP_sha1(), nullptr) != 1 ||
      length != kChecksum)
    return false;
  return std::memcmp(digest, file.map.bytes + body, kChecksum) == 0;
}

void fill(const IndexFile& file, std::size_t i, git_index_entry& out) {
  const Entry& e = file.entries[i];
  const char* p = file.map.bytes + e.offset;
  out = git_index_entry{};
  out.ctime.seconds = static_cast<std::int32_t>(be32(p));
  out.ctime.nanoseconds = be32(p + 4);
  out.mtime.seconds = static_cast<std::int32_t>(be32(p + 8));
  out.mtime.nanoseconds = be32(p + 12);
  out.dev = be32(p + 16);
  out.ino = be32(p + 20);
  out.mode = be32(p + 24);
  out.uid = be32(p + 28);
  out.gid = be32(p + 32);
  out.file_size = be32(p + 36);
  std::memcpy(out.id.id, p + 40, GIT_OID_RAWSZ);
  out.path = e.path.data();
  // As libgit2 does on reading the file: an entry not older than the file may hide a change
  // made in the same tick as the stamp it records. Submodules are exempt.
  const std::int64_t seconds = be32(p + 8);
  const bool racy = seconds > file.stamp.mtime_seconds ||
                    (seconds == file.stamp.mtime_seconds &&
                     std::int64_t(out.mtime.nanoseconds) >= file.stamp.mtime_nanoseconds);
  if (racy && out.mode != GIT_FILEMODE_COMMIT) out.file_size = 0;
}

}  // namespace tessork::core::working_tree::index_file
