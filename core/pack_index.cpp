#include "core/pack_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace tessork::core::pack_index {

namespace {

constexpr unsigned char kIdxMagic[4] = {0xff, 't', 'O', 'c'};

/// The packs mapped in the process, by pack path; an entry whose readers all let go of it
/// has expired and is mapped anew when asked for again.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const MappedPack>> packs;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: readers may outlive static teardown
  return *r;
}

/// Maps one pack and its index; null when either cannot be mapped or they do not agree.
SharedPack map_pack(const std::string& idx_path, const std::string& pack_path) {
  auto p = std::make_shared<MappedPack>();
  struct stat idx_st {
  }, pack_st{};
  p->idx = map_file(idx_path, p->idx_size, &idx_st);
  if (p->idx != nullptr) p->pack = map_file(pack_path, p->pack_size, &pack_st);
  p->pack_path = pack_path;
  p->device = std::uint64_t(pack_st.st_dev);
  p->inode = std::uint64_t(pack_st.st_ino);
  p->pack_file = identity_of(pack_st);
  p->idx_file = identity_of(idx_st);
  // Version 2 index: magic, version, fan-out, ids, CRCs, 32-bit offsets, 64-bit offsets,
  // two checksums. The pack: "PACK", version, count, entries, checksum.
  bool ok = p->idx != nullptr && p->pack != nullptr && p->idx_size >= 8 + 256 * 4 + 40 &&
            std::memcmp(p->idx, kIdxMagic, 4) == 0 && be32(p->idx + 4) == 2 &&
            p->pack_size >= 12 + 20 && std::memcmp(p->pack, "PACK", 4) == 0;
  if (ok) {
    p->count = be32(p->idx + 8 + 255 * 4);
    const std::uint64_t least = 8 + 256 * 4 + std::uint64_t(p->count) * (20 + 4 + 4) + 40;
    ok = p->idx_size >= least && be32(p->pack + 8) == p->count;
  }
  if (!ok) return nullptr;
  return p;
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size)};
}

MappedPack::~MappedPack() {
  if (idx != nullptr) ::munmap(const_cast<unsigned char*>(idx), idx_size);
  if (pack != nullptr) ::munmap(const_cast<unsigned char*>(pack), pack_size);
}

const unsigned char* map_file(const std::string& path, std::size_t& size, struct stat* st) {
  // A pipe or a device put in a pack's place must not hang the reader: opened without
  // blocking, and mapped only when it is a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat own {};
  struct stat& meta = st != nullptr ? *st : own;
  meta = {};
  const unsigned char* at = nullptr;
  if (::fstat(fd, &meta) == 0 && S_ISREG(meta.st_mode) && meta.st_size > 0) {
    void* m = ::mmap(nullptr, std::size_t(meta.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      at = static_cast<const unsigned char*>(m);
      size = std::size_t(meta.st_size);
    }
  }
  ::close(fd);
  return at;
}

std::vector<SharedPack> map_all(const std::string& objects_dir) {
  namespace fs = std::filesystem;
  std::vector<SharedPack> packs;
  std::error_code ec;
  fs::directory_iterator it(fs::path(objects_dir) / "pack", ec);
  if (ec) return packs;
  Registry& r = registry();
  for (const auto& entry : it) {
    const fs::path idx_path = entry.path();
    if (idx_path.extension() != ".idx") continue;
    fs::path pack_path = idx_path;
    pack_path.replace_extension(".pack");
    const std::string idx_name = idx_path.string(), pack_name = pack_path.string();
    struct stat idx_st {
    }, pack_st{};
    const bool listed =
        ::stat(idx_name.c_str(), &idx_st) == 0 && ::stat(pack_name.c_str(), &pack_st) == 0;
    {
      std::lock_guard lock(r.mutex);
      const auto held = r.packs.find(pack_name);
      if (held != r.packs.end()) {
        SharedPack p = held->second.lock();
        if (p != nullptr && listed && p->pack_file == identity_of(pack_st) &&
            p->idx_file == identity_of(idx_st)) {
          packs.push_back(std::move(p));
          continue;
        }
      }
    }
    // Mapped outside the lock: two readers that race here each map the pack, and the later
    // one's mapping is the one shared from then on.
    SharedPack p = map_pack(idx_name, pack_name);
    if (p == nullptr) continue;
    {
      std::lock_guard lock(r.mutex);
      r.packs[pack_name] = p;
      for (auto k = r.packs.begin(); k != r.packs.end();)
        k = k->second.expired() ? r.packs.erase(k) : std::next(k);
    }
    packs.push_back(std::move(p));
  }
  return packs;
}

std::optional<std::uint64_t> offset_in(const MappedPack& p, const git_oid& id) {
  const unsigned char* fanout = p.idx + 8;
  const unsigned first = id.id[0];
  std::uint32_t lo = first == 0 ? 0 : be32(fanout + (first - 1) * 4);
  std::uint32_t hi = be32(fanout + first * 4);
  if (hi > p.count || lo > hi) return std::nullopt;
  const unsigned char* ids = fanout + 256 * 4;
  std::uint64_t offset = 0;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int c = std::memcmp(ids + std::size_t(mid) * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
    if (c < 0) {
      lo = mid + 1;
      continue;
    }
    if (c > 0) {
      hi = mid;
      continue;
    }
    const unsigned char* small = ids + std::size_t(p.count) * (GIT_OID_RAWSZ + 4);
    const std::uint32_t v = be32(small + std::size_t(mid) * 4);
    if ((v & 0x80000000u) == 0) {
      offset = v;
    } else {
      // Offsets past 2 GiB sit in a table of 64-bit ones after the 32-bit table.
      const unsigned char* large = small + std::size_t(p.count) * 4;
      const std::uint64_t at = std::uint64_t(large - p.idx) + std::uint64_t(v & 0x7fffffffu) * 8;
      if (at + 8 + 40 > p.idx_size) return std::nullopt;
      offset = (std::uint64_t(be32(p.idx + at)) << 32) | be32(p.idx + at + 4);
    }
    // After the header and before the trailing checksum.
    if (offset < 12 || offset >= p.pack_size - 20) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

bool entry_header(const MappedPack& p, std::uint64_t offset, int& type, std::uint64_t& size,
                  const unsigned char*& data) {
  const std::size_t end = p.pack_size - 20;  // the trailing checksum
  if (offset < 12 || offset >= end) return false;
  const unsigned char* at = p.pack + offset;
  const unsigned char* limit = p.pack + end;
  unsigned char c = *at++;
  type = (c >> 4) & 7;
  size = c & 15;
  int shift = 4;
  while ((c & 0x80) != 0) {
    if (at == limit || shift > 57) return false;
    c = *at++;
    size |= std::uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  data = at;
  return true;
}

void release_pages(const std::vector<SharedPack>& packs) {
  for (const auto& held : packs) {
    ::madvise(const_cast<unsigned char*>(held->pack), held->pack_size, MADV_DONTNEED);
    ::madvise(const_cast<unsigned char*>(held->idx), held->idx_size, MADV_DONTNEED);
  }
}

}  // namespace tessork::core::pack_index
