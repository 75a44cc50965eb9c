// Reading commits (and tags) straight from the pack files, so that a graph build can inflate them
// on several threads at once.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/graph_internal.hpp"
#include "core/object_packs.hpp"
#include "core/pack_index.hpp"

namespace tessork::core::graph::detail {

namespace {

using pack_index::kPackCommit;
using pack_index::kPackTag;
// An object larger than this is left to the object database rather than buffered here.
constexpr std::uint64_t kLargestCommit = std::uint64_t(64) << 20;

/// This thread's inflate stream: setting one up allocates its window each time, which costs
/// as much as inflating a small commit. Null when zlib cannot.
z_stream* thread_inflater() {
  struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit(&z) == Z_OK; }
    ~Inflater() {
      if (ready) inflateEnd(&z);
    }
  };
  thread_local Inflater inflater;
  return inflater.ready ? &inflater.z : nullptr;
}

/// This thread's bases of delta-stored commits. A commit's delta chain runs through other
/// commits of a few hundred bytes, and the commits of one chain are read close together, so
/// a few slots keep what the next reading of the chain needs; they are small enough that a
/// build's threads hold well under a megabyte each.
object_packs::Scratch& thread_delta_scratch() {
  thread_local object_packs::Scratch scratch(256, std::size_t(1) << 20);
  return scratch;
}

/// This thread's copy of the pack bytes it read last.
pack_index::ReadBuffer& thread_read_buffer() {
  thread_local pack_index::ReadBuffer buffer;
  return buffer;
}

}  // namespace

PackFiles::PackFiles(PackFiles&& other) noexcept : packs_(std::exchange(other.packs_, {})) {}

PackFiles& PackFiles::operator=(PackFiles&& other) noexcept {
  if (this != &other) {
    PackFiles gone(std::move(*this));
    packs_ = std::exchange(other.packs_, {});
  }
  return *this;
}

PackFiles::~PackFiles() = default;

PackFiles PackFiles::open(const std::string& objects_dir) {
  PackFiles files;
  files.packs_ = pack_index::map_all(objects_dir);
  return files;
}

std::optional<std::uint64_t> PackFiles::offset_in(const Pack& p, const git_oid& id) const {
  return pack_index::offset_in(p, id);
}

bool PackFiles::holds_commit(const git_oid& id) const {
  for (const auto& held : packs_) {
    const Pack& p = *held;
    const auto offset = offset_in(p, id);
    if (!offset) continue;
    int type = 0;
    return pack_index::resolved_type(p, *offset, type) && type == kPackCommit;
  }
  return false;
}

bool PackFiles::read_commit(const git_oid& id, std::string& out, Lookup lookup) const {
  return read_object(id, kPackCommit, out, lookup);
}

bool PackFiles::read_tag(const git_oid& id, std::string& out) const {
  return read_object(id, kPackTag, out, Lookup::Mapped);
}

bool PackFiles::read_object(const git_oid& id, int pack_type, std::string& out,
                            Lookup lookup) const {
  for (const auto& held : packs_) {
    const Pack& p = *held;
    const auto offset =
        lookup == Lookup::Reading ? pack_index::offset_in_by_reading(p, id) : offset_in(p, id);
    if (!offset) continue;
    // A page's few scattered entries are copied out of the file rather than faulted in
    // through the mapping; a reading of most commits (a build) goes through the mapping,
    // which costs it far fewer calls.
    pack_index::Bytes bytes(p, lookup == Lookup::Reading ? &thread_read_buffer() : nullptr);
    int type = 0;
    std::uint64_t size = 0, data = 0;
    if (!pack_index::entry_header(bytes, *offset, type, size, data)) return false;
    if (type == pack_index::kPackOfsDelta || type == pack_index::kPackRefDelta) {
      // git stores some commits as deltas against others (about one in fourteen of its own
      // history's); their chains are resolved here as libgit2 would, without its lock.
      return object_packs::read_entry(bytes, *offset, type, out, thread_delta_scratch()) &&
             type == pack_type && !out.empty() && out.size() <= kLargestCommit;
    }
    if (type != pack_type || size == 0 || size > kLargestCommit) return false;
    z_stream* zs = thread_inflater();
    // Not hashed, as git's own walk does not hash the commits it reads: zlib has checked the
    // stream's checksum and the size is the one the entry states.
    return zs != nullptr && object_packs::inflate_entry(*zs, bytes, data, size, out);
  }
  return false;
}

bool PackFiles::same_as(const std::string& objects_dir) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(objects_dir) / "pack", ec);
  if (ec) return false;
  std::size_t listed = 0;
  for (const auto& entry : it) {
    const fs::path idx_path = entry.path();
    if (idx_path.extension() != ".idx") continue;
    fs::path pack_path = idx_path;
    pack_path.replace_extension(".pack");
    const std::string path = pack_path.string();
    const auto mapped = std::find_if(packs_.begin(), packs_.end(),
                                     [&](const auto& p) { return p->pack_path == path; });
    // A pack that could not be mapped is listed too: mapping it again might now succeed.
    if (mapped == packs_.end()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || std::uint64_t(st.st_dev) != (*mapped)->device ||
        std::uint64_t(st.st_ino) != (*mapped)->inode)
      return false;
    ++listed;
  }
  return listed == packs_.size();
}

bool PackFiles::still_present() const {
  for (const auto& held : packs_) {
    const Pack& p = *held;
    struct stat st {};
    if (::stat(p.pack_path.c_str(), &st) != 0 || std::uint64_t(st.st_dev) != p.device ||
        std::uint64_t(st.st_ino) != p.inode)
      return false;
  }
  return true;
}

bool memory_is_short() {
  // MemAvailable is the kernel's own estimate of what can be had without swapping; the
  // file is a few hundred bytes and reading it costs microseconds.
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return false;
  char line[128];
  long long total = -1, available = -1;
  while (std::fgets(line, sizeof line, f) != nullptr && (total < 0 || available < 0)) {
    long long kib = 0;
    if (std::sscanf(line, "MemTotal: %lld kB", &kib) == 1)
      total = kib;
    else if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1)
      available = kib;
  }
  std::fclose(f);
  if (total <= 0 || available < 0) return false;
  return available < std::max<long long>(total / 8, 256 * 1024);
}

bool PackFiles::release_pages_if_short() const {
  if (!memory_is_short()) return false;
  release_pages();
  return true;
}

void PackFiles::release_pages() const {
  pack_index::release_pages(packs_);
}

void PackFiles::release_pack_pages() const {
  for (const auto& held : packs_)
    ::madvise(const_cast<unsigned char*>(held->pack), held->pack_size, MADV_DONTNEED);
}

void PackFiles::release_behind(const git_oid& then, const git_oid& now) const {
  for (const auto& held : packs_) {
    const auto from = offset_in(*held, then);
    if (!from) continue;
    const auto to = offset_in(*held, now);
    if (!to) return;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    auto* base = const_cast<unsigned char*>(held->pack);
    if (*to > *from) {
      // Read upwards: the pages wholly below `then`.
      const std::size_t end = std::size_t(*from) / page * page;
      if (end > 0) ::madvise(base, end, MADV_DONTNEED);
    } else {
      // Read downwards: the pages wholly above `then`.
      const std::size_t begin = (std::size_t(*from) / page + 1) * page;
      if (begin < held->pack_size) ::madvise(base + begin, held->pack_size - begin, MADV_DONTNEED);
    }
    return;
  }
}

std::size_t PackFiles::object_count() const {
  std::size_t total = 0;
  for (const auto& p : packs_) total += p->count;
  return total;
}

bool read_loose(const std::string& objects_dir, const git_oid& id, git_object_t type,
                std::string& out) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  const std::string path = objects_dir + "/" + std::string(hex, 2) + "/" + (hex + 2);
  // Read, not mapped: a loose commit is a few hundred bytes, and unmapping costs a process
  // with many threads more than reading (most of a page's time when its rows were loose).
  std::string bytes;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              std::uint64_t(st.st_size) <= kLargestCommit;
    if (ok) {
      bytes.resize(std::size_t(st.st_size));
      std::size_t got = 0;
      while (ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) got += std::size_t(n);
      }
    }
    ::close(fd);
    if (!ok) return false;
  }
  const auto* mapped = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(mapped);
  z.avail_in = uInt(std::min<std::size_t>(size, UINT32_MAX));
  std::string text;
  unsigned char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    text.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
    if (text.size() > kLargestCommit) rc = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  // "<type> <size>\0<content>"
  const std::string_view want = git_object_type2string(type);
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos || text.compare(0, want.size(), want) != 0 ||
      nul <= want.size() + 1 || text[want.size()] != ' ')
    return false;
  std::uint64_t length = 0;
  for (std::size_t i = want.size() + 1; i < nul; ++i) {
    if (text[i] < '0' || text[i] > '9' || length > kLargestCommit) return false;
    length = length * 10 + std::uint64_t(text[i] - '0');
  }
  if (length != text.size() - nul - 1) return false;
  out.assign(text, nul + 1, std::string::npos);
  git_oid check;
  if (git_odb_hash(&check, out.data(), out.size(), type) < 0) {
    git_error_clear();
    return false;
  }
  return git_oid_equal(&check, &id) != 0;
}

}  // namespace tessork::core::graph::detail
