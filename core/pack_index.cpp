#include "core/pack_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tessork::core::pack_index {

namespace {

constexpr unsigned char kIdxMagic[4] = {0xff, 't', 'O', 'c'};
/// Longer chains than git ever writes mean a damaged pack (or a loop).
constexpr int kLongestChain = 4096;
std::atomic<std::uint64_t> next_serial{1};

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
  p->idx = map_file(idx_path, p->idx_size, &idx_st, &p->idx_fd);
  if (p->idx != nullptr) p->pack = map_file(pack_path, p->pack_size, &pack_st, &p->fd);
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
  p->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  // Only a large pack's files stay open for reading: a small index is searched in a page or
  // two of its mapping, and a repository that fetched often has hundreds of small packs,
  // whose descriptors would run the process out of them.
  constexpr std::uint32_t kKeepOpenFrom = 16384;
  if (p->count < kKeepOpenFrom) {
    ::close(std::exchange(p->idx_fd, -1));
    ::close(std::exchange(p->fd, -1));
  }
  return p;
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size)};
}

MappedPack::~MappedPack() {
  if (idx != nullptr) ::munmap(const_cast<unsigned char*>(idx), idx_size);
  if (pack != nullptr) ::munmap(const_cast<unsigned char*>(pack), pack_size);
  if (idx_fd >= 0) ::close(idx_fd);
  if (fd >= 0) ::close(fd);
}

const unsigned char* map_file(const std::string& path, std::size_t& size, struct stat* st,
                              int* keep_open) {
  if (keep_open != nullptr) *keep_open = -1;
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
  if (at != nullptr && keep_open != nullptr)
    *keep_open = fd;
  else
    ::close(fd);
  return at;
}

namespace {

/// `n` bytes of the file `fd` from `offset` into `out`; false on a short or failed read.
bool read_exactly(int fd, std::uint64_t offset, std::size_t n, unsigned char* out) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += std::size_t(r);
  }
  return true;
}

/// An entry's header in the `avail` bytes at `at`: its type and size, and how many bytes the
/// header takes.
bool parse_header(const unsigned char* at, std::size_t avail, int& type, std::uint64_t& size,
                  std::size_t& used) {
  if (avail == 0) return false;
  std::size_t k = 0;
  unsigned char c = at[k++];
  type = (c >> 4) & 7;
  size = c & 15;
  int shift = 4;
  while ((c & 0x80) != 0) {
    if (k == avail || shift > 57) return false;
    c = at[k++];
    size |= std::uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  used = k;
  return true;
}

/// How far back an offset delta's base starts, in git's offset encoding (each further byte
/// adds one before shifting, so that no distance has two spellings), from the `avail` bytes
/// at `at`; `used` is how many it takes.
bool parse_distance(const unsigned char* at, std::size_t avail, std::uint64_t& back,
                    std::size_t& used) {
  if (avail == 0) return false;
  std::size_t k = 0;
  unsigned char c = at[k++];
  back = c & 0x7f;
  while ((c & 0x80) != 0) {
    if (k == avail || back > (UINT64_MAX >> 8)) return false;
    c = at[k++];
    back = ((back + 1) << 7) | (c & 0x7f);
  }
  used = k;
  return true;
}

/// The longest entry header with its base's naming: a size of 64 bits in sevens, and an id.
constexpr std::size_t kLongestHeader = 10 + GIT_OID_RAWSZ;

}  // namespace

std::pair<const unsigned char*, std::size_t> Bytes::at(std::uint64_t offset, std::size_t want) {
  const std::uint64_t end = pack_.pack_size - 20;  // the trailing checksum
  if (offset < 12 || offset >= end) return {nullptr, 0};
  const std::size_t left = std::size_t(end - offset);
  if (buffer_ == nullptr) return {pack_.pack + offset, left};
  // An entry's header and most often the whole of a commit's stream after it, in one call.
  constexpr std::size_t kLeast = 2048, kMost = std::size_t(64) << 10;
  ReadBuffer& b = *buffer_;
  const std::size_t n = std::min(want, left);
  if (b.serial == pack_.serial && b.size > 0 && offset >= b.at && offset + n <= b.at + b.size) {
    const std::size_t skip = std::size_t(offset - b.at);
    return {b.bytes.data() + skip, b.size - skip};
  }
  const std::size_t ask = std::min(std::max(n, kLeast), left);
  // A rare large entry's room is not kept for the reads after it.
  if (b.bytes.size() > kMost && ask <= kMost) std::vector<unsigned char>(kMost).swap(b.bytes);
  if (b.bytes.size() < ask) b.bytes.resize(ask);
  b.size = 0;
  if (!read_exactly(pack_.fd, offset, ask, b.bytes.data())) return {nullptr, 0};
  b.serial = pack_.serial;
  b.at = offset;
  b.size = ask;
  return {b.bytes.data(), ask};
}

bool entry_header(Bytes& bytes, std::uint64_t offset, int& type, std::uint64_t& size,
                  std::uint64_t& data) {
  const auto [at, avail] = bytes.at(offset, kLongestHeader);
  std::size_t used = 0;
  if (at == nullptr || !parse_header(at, avail, type, size, used)) return false;
  data = offset + used;
  return true;
}

bool delta_base(Bytes& bytes, int type, std::uint64_t offset, std::uint64_t& data,
                std::uint64_t& base_offset) {
  const auto [at, avail] = bytes.at(data, kLongestHeader);
  if (at == nullptr) return false;
  if (type == kPackOfsDelta) {
    std::uint64_t back = 0;
    std::size_t used = 0;
    if (!parse_distance(at, avail, back, used) || back == 0 || back > offset) return false;
    data += used;
    base_offset = offset - back;
    return true;
  }
  if (type == kPackRefDelta) {
    if (avail < GIT_OID_RAWSZ) return false;
    git_oid base_id;
    std::memcpy(base_id.id, at, GIT_OID_RAWSZ);
    data += GIT_OID_RAWSZ;
    // A base in another pack (a thin pack completed elsewhere) is left to the caller's fallback.
    const auto found = offset_in(bytes.pack(), base_id);
    if (!found) return false;
    base_offset = *found;
    return true;
  }
  return false;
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
  // Ids are spread evenly, so where the id's value falls between the ends of the range is
  // close to where it stands: a few such guesses narrow the range to a handful of entries.
  // A halving search instead touches a page of the id table at every step, and a reader that
  // looks up scattered ids in a large index it has not read yet (a page far down the graph:
  // 200 ids in an index of millions) waits for a fault at each of them.
  const std::uint64_t want = be64(id.id);
  for (int guess = 0; guess < 3 && hi - lo > 8; ++guess) {
    const std::uint64_t low = be64(ids + std::size_t(lo) * GIT_OID_RAWSZ);
    const std::uint64_t high = be64(ids + std::size_t(hi - 1) * GIT_OID_RAWSZ);
    if (want <= low || want >= high) break;
    const auto span = static_cast<unsigned __int128>(hi - 1 - lo);
    const auto at = lo + std::uint32_t(span * (want - low) / (high - low));
    const int c = std::memcmp(ids + std::size_t(at) * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
    if (c == 0) {
      lo = at;
      hi = at + 1;
      break;
    }
    if (c < 0)
      lo = at + 1;
    else
      hi = at;
  }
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

namespace {

/// The offset the index gives entry `k`, read from the index file.
std::optional<std::uint64_t> read_offset(const MappedPack& p, std::uint32_t k) {
  const std::uint64_t small = 8 + 256 * 4 + std::uint64_t(p.count) * (GIT_OID_RAWSZ + 4);
  unsigned char b[8];
  if (!read_exactly(p.idx_fd, small + std::uint64_t(k) * 4, 4, b)) return std::nullopt;
  const std::uint32_t v = be32(b);
  std::uint64_t offset = v;
  if ((v & 0x80000000u) != 0) {
    // Offsets past 2 GiB sit in a table of 64-bit ones after the 32-bit table.
    const std::uint64_t at =
        small + std::uint64_t(p.count) * 4 + std::uint64_t(v & 0x7fffffffu) * 8;
    if (at + 8 + 40 > p.idx_size || !read_exactly(p.idx_fd, at, 8, b)) return std::nullopt;
    offset = be64(b);
  }
  if (offset < 12 || offset >= p.pack_size - 20) return std::nullopt;
  return offset;
}

}  // namespace

std::optional<std::uint64_t> offset_in_by_reading(const MappedPack& p, const git_oid& id) {
  if (p.idx_fd < 0) return offset_in(p, id);
  // The fan-out table is one page that every search reads.
  const unsigned char* fanout = p.idx + 8;
  const unsigned first = id.id[0];
  std::uint32_t lo = first == 0 ? 0 : be32(fanout + (first - 1) * 4);
  std::uint32_t hi = be32(fanout + first * 4);
  if (hi > p.count || lo >= hi) return std::nullopt;
  constexpr std::uint64_t ids_at = 8 + 256 * 4;
  // Ids are spread evenly over the range their first byte gives, so an id stands within a
  // few dozen entries of where its value says, even in a range of many thousands: one read
  // of the entries around that place nearly always holds it, where a search through the
  // mapping faults in a page at each of its steps.
  constexpr std::uint32_t kWindow = 256;
  unsigned char window[2 * kWindow * GIT_OID_RAWSZ];
  const std::uint64_t want = be64(id.id) << 8;  // the bits below the first byte
  std::uint32_t from = lo, to = hi;
  if (hi - lo > 2 * kWindow) {
    const auto guess = lo + std::uint32_t((static_cast<unsigned __int128>(hi - lo) * want) >> 64);
    from = std::min(guess > lo + kWindow ? guess - kWindow : lo, hi - 2 * kWindow);
    to = from + 2 * kWindow;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::size_t n = std::size_t(to - from);
    if (!read_exactly(p.idx_fd, ids_at + std::uint64_t(from) * GIT_OID_RAWSZ, n * GIT_OID_RAWSZ,
                      window))
      return offset_in(p, id);
    // Outside the window: the next one lies beside it, on the id's side.
    if (std::memcmp(id.id, window, GIT_OID_RAWSZ) < 0) {
      if (from == lo) return std::nullopt;
      to = from;
      from = to - std::min(to - lo, 2 * kWindow);
      continue;
    }
    if (std::memcmp(id.id, window + (n - 1) * GIT_OID_RAWSZ, GIT_OID_RAWSZ) > 0) {
      if (to == hi) return std::nullopt;
      from = to;
      to = from + std::min(hi - from, 2 * kWindow);
      continue;
    }
    std::uint32_t a = 0, b = std::uint32_t(n);
    while (a < b) {
      const std::uint32_t mid = a + (b - a) / 2;
      const int c = std::memcmp(window + std::size_t(mid) * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
      if (c == 0) return read_offset(p, from + mid);
      if (c < 0)
        a = mid + 1;
      else
        b = mid;
    }
    return std::nullopt;
  }
  // Not found within a few windows (ids far from evenly spread): the mapped search decides.
  return offset_in(p, id);
}

bool resolved_type(const MappedPack& p, std::uint64_t offset, int& type) {
  Bytes bytes(p, nullptr);
  for (int step = 0; step <= kLongestChain; ++step) {
    std::uint64_t size = 0, data = 0;
    if (!entry_header(bytes, offset, type, size, data)) return false;
    if (type >= kPackCommit && type <= kPackTag) return true;
    std::uint64_t base = 0;
    if (!delta_base(bytes, type, offset, data, base)) return false;
    offset = base;
  }
  return false;
}

std::optional<int> packed_type(const std::vector<SharedPack>& packs, const git_oid& id) {
  for (const auto& held : packs) {
    const auto offset = offset_in(*held, id);
    if (!offset) continue;
    int type = 0;
    if (resolved_type(*held, *offset, type)) return type;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::optional<int>> packed_types(const std::vector<SharedPack>& packs,
                                             const std::vector<git_oid>& ids) {
  std::vector<std::optional<int>> types(ids.size());
  std::vector<std::uint32_t> order(ids.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::memcmp(ids[a].id, ids[b].id, GIT_OID_RAWSZ) < 0;
  });
  struct Found {
    std::uint32_t pack, slot;
    std::uint64_t offset;
  };
  std::vector<Found> found;
  found.reserve(ids.size());
  for (const std::uint32_t k : order) {
    for (std::uint32_t p = 0; p < packs.size(); ++p) {
      if (const auto offset = offset_in(*packs[p], ids[k])) {
        found.push_back({p, k, *offset});
        break;
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.pack != b.pack ? a.pack < b.pack : a.offset < b.offset;
  });
  // The first byte of each entry is read with pread rather than through the mapping: in a
  // pack of millions of objects the entries asked for lie pages apart, and faulting in a
  // page (with its neighbours) costs many times copying one byte out of the page cache.
  // A delta's chain is followed through the mapping (few references name one).
  int fd = -1;
  std::uint32_t fd_pack = UINT32_MAX;
  for (const Found& f : found) {
    const MappedPack& pack = *packs[f.pack];
    if (f.pack != fd_pack) {
      if (fd >= 0) ::close(fd);
      fd_pack = f.pack;
      fd = ::open(pack.pack_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      struct stat st {};
      // Only the very file mapped: a pack replaced since under the same name is another.
      if (fd >= 0 && (::fstat(fd, &st) != 0 || identity_of(st) != pack.pack_file)) {
        ::close(fd);
        fd = -1;
      }
    }
    unsigned char first = 0;
    if (fd >= 0 && ::pread(fd, &first, 1, off_t(f.offset)) == 1) {
      const int type = (first >> 4) & 7;
      if (type >= kPackCommit && type <= kPackTag) {
        types[f.slot] = type;
        continue;
      }
    }
    int type = 0;
    if (resolved_type(pack, f.offset, type)) types[f.slot] = type;
  }
  if (fd >= 0) ::close(fd);
  return types;
}

void release_pages(const std::vector<SharedPack>& packs) {
  for (const auto& held : packs) {
    ::madvise(const_cast<unsigned char*>(held->pack), held->pack_size, MADV_DONTNEED);
    ::madvise(const_cast<unsigned char*>(held->idx), held->idx_size, MADV_DONTNEED);
  }
}

}  // namespace tessork::core::pack_index
