// Where a graph build reads the commits it has not cached: git's commit-graph file when there
// is one, else the raw commit objects with only their header lines parsed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/graph_internal.hpp"
#include "core/page_paths.hpp"
#include "util/threads.hpp"

namespace tessork::core::graph::detail {

namespace {

constexpr std::uint32_t kParentNone = 0x70000000u;
constexpr std::uint32_t kParentExtended = 0x80000000u;
constexpr std::size_t kDataWidth = GIT_OID_RAWSZ + 16;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
std::uint64_t be64(const unsigned char* p) {
  return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}
/// An id's first eight bytes as a number that orders as the ids do.
std::uint64_t leading_bytes(const unsigned char* id) {
  return be64(id);
}

}  // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (bytes < 2 * kHuge) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // Only advice: where the kernel gives none, the pages are ordinary ones.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

CommitGraphFile::Mapped::~Mapped() {
  if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
}

namespace {

/// The file mapped rather than copied: the graph of a large history is tens of megabytes,
/// and only the parts a build touches need be in memory. Absent when it cannot be opened.
std::int64_t ns_of(const timespec& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// The file at `path` mapped whole; one of `earlier` when that is the very file still.
std::optional<std::shared_ptr<const CommitGraphFile::Mapped>> map_whole(
    const std::string& path,
    std::span<const std::shared_ptr<const CommitGraphFile::Mapped>> earlier = {}) {
  // Without blocking, and regular files only: a pipe in the file's place would hang the build.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (const auto& m : earlier) {
    if (ok && m->path == path && m->device == std::uint64_t(st.st_dev) &&
        m->inode == std::uint64_t(st.st_ino) && m->size == std::size_t(st.st_size) &&
        m->mtime_ns == ns_of(st.st_mtim) && m->ctime_ns == ns_of(st.st_ctim)) {
      ::close(fd);
      return m;
    }
  }
  auto mapped = std::make_shared<CommitGraphFile::Mapped>();
  mapped->path = path;
  mapped->device = std::uint64_t(st.st_dev);
  mapped->inode = std::uint64_t(st.st_ino);
  mapped->mtime_ns = ns_of(st.st_mtim);
  mapped->ctime_ns = ns_of(st.st_ctim);
  if (ok && st.st_size > 0) {
    void* m = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ok = m != MAP_FAILED;
    if (ok) {
      mapped->data = static_cast<const unsigned char*>(m);
      mapped->size = std::size_t(st.st_size);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return std::shared_ptr<const CommitGraphFile::Mapped>(std::move(mapped));
}

}  // namespace

std::optional<CommitGraphFile::Layer> CommitGraphFile::parse_layer(
    std::shared_ptr<const Mapped> bytes, std::uint32_t expected_bases) {
  Layer layer;
  layer.bytes = std::move(bytes);
  const unsigned char* b = layer.bytes->data;
  const std::size_t size = layer.bytes->size;
  if (size < 8 || std::memcmp(b, "CGPH", 4) != 0) return std::nullopt;
  if (b[4] != 1 || b[5] != 1) return std::nullopt;  // file version 1, SHA-1
  const std::uint32_t chunks = b[6];
  if (b[7] != expected_bases) return std::nullopt;
  if (size < 8 + (chunks + 1) * 12 + GIT_OID_RAWSZ) return std::nullopt;
  const std::size_t data_end = size - GIT_OID_RAWSZ;  // the trailing checksum
  std::uint64_t oidl_len = 0, cdat_len = 0, bidx_len = 0, bdat_len = 0;
  const unsigned char* bidx = nullptr;
  const unsigned char* bdat = nullptr;
  for (std::uint32_t i = 0; i < chunks; ++i) {
    const unsigned char* row = b + 8 + i * 12;
    const std::uint64_t off = be64(row + 4), next = be64(row + 16);
    if (off > next || next > data_end) return std::nullopt;
    const unsigned char* at = b + off;
    const std::uint64_t len = next - off;
    if (std::memcmp(row, "OIDF", 4) == 0) {
      if (len != 256 * 4) return std::nullopt;
      layer.fanout = at;
    } else if (std::memcmp(row, "OIDL", 4) == 0) {
      layer.oids = at;
      oidl_len = len;
    } else if (std::memcmp(row, "CDAT", 4) == 0) {
      layer.data = at;
      cdat_len = len;
    } else if (std::memcmp(row, "EDGE", 4) == 0) {
      layer.edges = at;
      layer.edge_count = len / 4;
    } else if (std::memcmp(row, "BIDX", 4) == 0) {
      bidx = at;
      bidx_len = len;
    } else if (std::memcmp(row, "BDAT", 4) == 0) {
      bdat = at;
      bdat_len = len;
    }
  }
  if (layer.fanout == nullptr || layer.oids == nullptr || layer.data == nullptr)
    return std::nullopt;
  layer.count = be32(layer.fanout + 255 * 4);
  if (oidl_len != std::uint64_t(layer.count) * GIT_OID_RAWSZ) return std::nullopt;
  if (cdat_len != std::uint64_t(layer.count) * kDataWidth) return std::nullopt;
  // The filters are only ever a shortcut: a layer whose filters are not of a form read
  // here is read as one without them. Hash versions 1 and 2 agree on ASCII paths, the only
  // ones asked about; a filter of a key's bits that a version does not set would be unsafe.
  if (bidx != nullptr && bdat != nullptr && bidx_len == std::uint64_t(layer.count) * 4 &&
      bdat_len >= 12) {
    const std::uint32_t version = be32(bdat), hashes = be32(bdat + 4);
    if ((version == 1 || version == 2) && hashes >= 1 && hashes <= 32) {
      layer.bloom_index = bidx;
      layer.bloom_data = bdat + 12;
      layer.bloom_size = bdat_len - 12;
      layer.bloom_hashes = hashes;
    }
  }
  return layer;
}

namespace {

std::uint32_t rotate_left(std::uint32_t value, int count) {
  return (value << count) | (value >> (32 - count));
}

/// git's seeded 32-bit murmur3 of the changed-path filters, for bytes below 0x80 (the only
/// ones given to it here, where every hash version of git agrees).
std::uint32_t murmur3_seeded(std::uint32_t seed, std::string_view data) {
  constexpr std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593, m = 5, n = 0xe6546b64;
  const std::size_t blocks = data.size() / 4;
  auto byte = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(data[k])); };
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint32_t k =
        byte(4 * i) | (byte(4 * i + 1) << 8) | (byte(4 * i + 2) << 16) | (byte(4 * i + 3) << 24);
    k *= c1;
    k = rotate_left(k, 15);
    k *= c2;
    seed ^= k;
    seed = rotate_left(seed, 13) * m + n;
  }
  const std::size_t tail = blocks * 4;
  std::uint32_t k1 = 0;
  switch (data.size() & 3) {
    case 3:
      k1 ^= byte(tail + 2) << 16;
      [[fallthrough]];
    case 2:
      k1 ^= byte(tail + 1) << 8;
      [[fallthrough]];
    case 1:
      k1 ^= byte(tail);
      k1 *= c1;
      k1 = rotate_left(k1, 15);
      k1 *= c2;
      seed ^= k1;
      break;
    default:
      break;
  }
  seed ^= std::uint32_t(data.size());
  seed ^= seed >> 16;
  seed *= 0x85ebca6b;
  seed ^= seed >> 13;
  seed *= 0xc2b2ae35;
  seed ^= seed >> 16;
  return seed;
}

}  // namespace

CommitGraphFile::ChangedPathKeys CommitGraphFile::changed_path_keys(std::string_view path) {
  ChangedPathKeys keys;
  if (path.empty()) return keys;
  for (const char c : path)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return keys;
  // The path first, then each leading folder: git adds them all for every changed path.
  for (std::string_view at = path;;) {
    keys.hashes.emplace_back(murmur3_seeded(0x293ae76f, at), murmur3_seeded(0x7e646e2c, at));
    const std::size_t slash = at.rfind('/');
    if (slash == std::string_view::npos || slash == 0) break;
    at = at.substr(0, slash);
  }
  return keys;
}

bool CommitGraphFile::has_changed_paths() const {
  for (const auto& layer : layers_)
    if (layer.bloom_index != nullptr) return true;
  return false;
}

bool CommitGraphFile::may_have_changed(std::uint32_t pos, const ChangedPathKeys& keys) const {
  const Layer* layer = layer_at(pos);
  if (layer == nullptr || layer->bloom_index == nullptr || keys.empty()) return true;
  const std::uint32_t local = pos - layer->base;
  const std::uint64_t begin =
      local == 0 ? 0 : be32(layer->bloom_index + std::size_t(local - 1) * 4);
  const std::uint64_t end = be32(layer->bloom_index + std::size_t(local) * 4);
  // An empty filter is one git did not compute; a malformed one says nothing either.
  if (begin >= end || end > layer->bloom_size) return true;
  const unsigned char* filter = layer->bloom_data + begin;
  const std::uint64_t bits = (end - begin) * 8;
  for (const auto& [h0, h1] : keys.hashes) {
    bool present = true;
    for (std::uint32_t i = 0; i < layer->bloom_hashes && present; ++i) {
      const std::uint64_t bit = std::uint32_t(h0 + i * h1) % bits;
      present = (filter[bit / 8] & (1u << (bit % 8))) != 0;
    }
    // Every changed path sets its own bits and its folders': one key without its bits means
    // the path did not change.
    if (!present) return false;
  }
  return true;
}

std::optional<CommitGraphFile> CommitGraphFile::load(const std::string& objects_dir,
                                                     const CommitGraphFile* earlier) {
  CommitGraphFile file;
  std::vector<std::shared_ptr<const Mapped>> mapped;
  if (earlier != nullptr)
    for (const auto& layer : earlier->layers_) mapped.push_back(layer.bytes);
  if (auto single = map_whole(objects_dir + "/info/commit-graph", mapped)) {
    auto layer = parse_layer(std::move(*single), 0);
    if (!layer) return std::nullopt;
    file.layers_.push_back(std::move(*layer));
  } else if (auto chain = page_paths::read_regular_file(objects_dir +
                                                        "/info/commit-graphs/commit-graph-chain")) {
    std::istringstream lines(*chain);
    std::string hash;
    while (std::getline(lines, hash)) {
      if (hash.empty()) continue;
      if (hash.size() != GIT_OID_HEXSZ ||
          hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
      auto bytes = map_whole(objects_dir + "/info/commit-graphs/graph-" + hash + ".graph", mapped);
      if (!bytes) return std::nullopt;
      auto layer = parse_layer(std::move(*bytes), std::uint32_t(file.layers_.size()));
      if (!layer) return std::nullopt;
      file.layers_.push_back(std::move(*layer));
    }
    if (file.layers_.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::uint64_t total = 0;
  for (auto& layer : file.layers_) {
    layer.base = std::uint32_t(total);
    total += layer.count;
    if (total >= kParentNone) return std::nullopt;
  }
  file.total_ = std::uint32_t(total);
  return file;
}

void CommitGraphFile::release_pages() const {
  for (const auto& layer : layers_)
    if (layer.bytes->size > 0)
      ::madvise(const_cast<unsigned char*>(layer.bytes->data), layer.bytes->size, MADV_DONTNEED);
}

std::optional<std::uint32_t> CommitGraphFile::position(const git_oid& id) const {
  const unsigned first = id.id[0];
  for (const auto& layer : layers_) {
    std::uint32_t lo = first == 0 ? 0 : be32(layer.fanout + (first - 1) * 4);
    std::uint32_t hi = be32(layer.fanout + first * 4);
    if (hi > layer.count || lo > hi) continue;
    // Ids are spread evenly, so where the id's value falls between the ends of the range
    // is close to where it stands: a few such guesses narrow the range to a handful of rows,
    // each guess a page or two of a file the walk has mostly not read yet.
    const std::uint64_t want = leading_bytes(id.id);
    for (int guess = 0; guess < 3 && hi - lo > 8; ++guess) {
      const std::uint64_t low = leading_bytes(layer.oids + std::size_t(lo) * GIT_OID_RAWSZ);
      const std::uint64_t high = leading_bytes(layer.oids + std::size_t(hi - 1) * GIT_OID_RAWSZ);
      if (want <= low || want >= high) break;
      const auto span = static_cast<unsigned __int128>(hi - 1 - lo);
      const auto at = lo + std::uint32_t(span * (want - low) / (high - low));
      const int c = std::memcmp(layer.oids + std::size_t(at) * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
      if (c == 0) return layer.base + at;
      if (c < 0)
        lo = at + 1;
      else
        hi = at;
    }
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int c =
          std::memcmp(layer.oids + std::size_t(mid) * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
      if (c == 0) return layer.base + mid;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  return std::nullopt;
}

const CommitGraphFile::Layer* CommitGraphFile::layer_at(std::uint32_t pos) const {
  for (const auto& layer : layers_)
    if (pos >= layer.base && pos < layer.base + layer.count) return &layer;
  return nullptr;
}

bool CommitGraphFile::oid_at(std::uint32_t pos, git_oid& out) const {
  const Layer* layer = layer_at(pos);
  if (layer == nullptr) return false;
  std::memcpy(out.id, layer->oids + std::size_t(pos - layer->base) * GIT_OID_RAWSZ, GIT_OID_RAWSZ);
  return true;
}

bool CommitGraphFile::lookup(const git_oid& id, CachedCommit& out) const {
  git_oid tree;
  return lookup(id, out, tree);
}

bool CommitGraphFile::lookup(const git_oid& id, CachedCommit& out, git_oid& tree) const {
  const auto pos = position(id);
  return pos && read_at(*pos, out, nullptr, &tree);
}

void CommitGraphFile::prefetch(std::uint32_t pos) const {
  if (const Layer* layer = layer_at(pos))
    __builtin_prefetch(layer->data + std::size_t(pos - layer->base) * kDataWidth);
}

void CommitGraphFile::prefetch_parents(std::uint32_t pos) const {
  const Layer* layer = layer_at(pos);
  if (layer == nullptr) return;
  const unsigned char* row = layer->data + std::size_t(pos - layer->base) * kDataWidth;
  for (const std::uint32_t parent : {be32(row + GIT_OID_RAWSZ), be32(row + GIT_OID_RAWSZ + 4)}) {
    if (parent == kParentNone || (parent & kParentExtended) != 0) continue;
    if (const Layer* at = layer_at(parent))
      __builtin_prefetch(at->oids + std::size_t(parent - at->base) * GIT_OID_RAWSZ);
  }
}

bool CommitGraphFile::read_at(std::uint32_t pos, CachedCommit& out,
                              std::vector<std::uint32_t>* parent_positions, git_oid* tree) const {
  const Layer* layer = layer_at(pos);
  if (layer == nullptr) return false;
  const unsigned char* row = layer->data + std::size_t(pos - layer->base) * kDataWidth;
  // Each row starts with the commit's tree.
  if (tree != nullptr) std::memcpy(tree->id, row, GIT_OID_RAWSZ);
  const std::uint32_t p1 = be32(row + GIT_OID_RAWSZ);
  const std::uint32_t p2 = be32(row + GIT_OID_RAWSZ + 4);
  const std::uint64_t time =
      (std::uint64_t(be32(row + GIT_OID_RAWSZ + 8) & 0x3u) << 32) | be32(row + GIT_OID_RAWSZ + 12);
  // git stores dates before 1970 (and unparsable ones) as 0; the object has the real value.
  if (time == 0) return false;
  out.parents.clear();
  if (parent_positions != nullptr) parent_positions->clear();
  out.time = std::int64_t(time);
  git_oid parent;
  auto take = [&](std::uint32_t at) {
    if (!oid_at(at, parent)) return false;
    out.parents.push_back(parent);
    if (parent_positions != nullptr) parent_positions->push_back(at);
    return true;
  };
  if (p1 != kParentNone && !take(p1)) return false;
  if (p2 == kParentNone) return true;
  if ((p2 & kParentExtended) == 0) return take(p2);
  // An octopus merge: its second and later parents are a run in the extra-edges list of the
  // same layer, the last one flagged.
  if (layer->edges == nullptr) return false;
  for (std::uint64_t e = p2 & ~kParentExtended; e < layer->edge_count; ++e) {
    const std::uint32_t v = be32(layer->edges + e * 4);
    if (!take(v & ~kParentExtended)) return false;
    if ((v & kParentExtended) != 0) return true;
  }
  return false;
}

namespace {

/// The rest of the line after `prefix` when the text at `at` starts with it.
bool take_line(const char*& at, const char* end, std::string_view prefix, std::string_view& line) {
  if (std::size_t(end - at) < prefix.size() || std::memcmp(at, prefix.data(), prefix.size()) != 0)
    return false;
  const char* start = at + prefix.size();
  const char* nl = static_cast<const char*>(std::memchr(start, '\n', std::size_t(end - start)));
  if (nl == nullptr) return false;
  line = std::string_view(start, std::size_t(nl - start));
  at = nl + 1;
  return true;
}

bool parse_hex_id(std::string_view text, git_oid& out) {
  return text.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&out, text.data(), text.size()) == 0;
}

/// The time of a signature line as libgit2 reads it: the decimal number after the last '>',
/// 0 when there is none.
std::int64_t signature_time(std::string_view line) {
  const auto gt = line.rfind('>');
  if (gt == std::string_view::npos) return 0;
  std::size_t i = gt + 1;
  while (i < line.size() && line[i] == ' ') ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  std::int64_t value = 0;
  bool any = false;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (value > (INT64_MAX - (line[i] - '0')) / 10) return 0;
    value = value * 10 + (line[i] - '0');
    any = true;
  }
  if (!any) return 0;
  return negative ? -value : value;
}

}  // namespace

bool read_commit_header(git_odb* odb, const git_oid& id, CachedCommit& out) {
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, odb, &id) < 0) {
    git_error_clear();
    return false;
  }
  struct Free {
    git_odb_object* p;
    ~Free() { git_odb_object_free(p); }
  } guard{raw};
  if (git_odb_object_type(raw) != GIT_OBJECT_COMMIT) return false;
  return parse_commit_header(static_cast<const char*>(git_odb_object_data(raw)),
                             git_odb_object_size(raw), out);
}

bool parse_commit_header(const char* data, std::size_t size, CachedCommit& out) {
  const char* at = data;
  const char* end = data + size;
  std::string_view line;
  git_oid oid;
  if (!take_line(at, end, "tree ", line) || !parse_hex_id(line, oid)) return false;
  out.parents.clear();
  while (take_line(at, end, "parent ", line)) {
    if (!parse_hex_id(line, oid)) return false;
    out.parents.push_back(oid);
  }
  if (!take_line(at, end, "author ", line)) return false;
  if (!take_line(at, end, "committer ", line)) return false;
  out.time = signature_time(line);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(git_repository* repo, CommitSource source, std::shared_ptr<const PackFiles> earlier,
               const CommitGraphFile* earlier_graph) {
  // A linked worktree shares the objects (and the shallow file) of the main repository.
  const std::string git_dir = git_repository_commondir(repo);
  objects_ = git_dir + "objects";
  struct stat st {};
  // git itself ignores the commit-graph of a shallow repository or one with grafts: the
  // parents recorded there need not be the ones the objects now name.
  altered_ = ::stat((git_dir + "shallow").c_str(), &st) == 0 ||
             ::stat((objects_ + "/info/grafts").c_str(), &st) == 0;
  if (source == CommitSource::Automatic && !altered_)
    graph_ = CommitGraphFile::load(objects_, earlier_graph);
  if (earlier != nullptr && earlier->same_as(objects_))
    packs_ = std::move(earlier);
  else
    packs_ = std::make_shared<const PackFiles>(PackFiles::open(objects_));
  odbs_.push_back(open_odb());
}

Reader::~Reader() {
  stop_workers();
  for (git_odb* odb : odbs_) git_odb_free(odb);
}

namespace {

/// The object a tag names when it names a commit or another tag.
bool tag_target(std::string_view tag, git_oid& target, bool& names_commit) {
  constexpr std::string_view object = "object ";
  if (tag.size() < object.size() + GIT_OID_HEXSZ + 1 || !tag.starts_with(object)) return false;
  const std::string_view hex = tag.substr(object.size(), GIT_OID_HEXSZ);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  const std::string_view rest = tag.substr(object.size() + GIT_OID_HEXSZ);
  names_commit = rest.starts_with("\ntype commit\n");
  if (!names_commit && !rest.starts_with("\ntype tag\n")) return false;
  return git_oid_fromstrn(&target, hex.data(), hex.size()) == 0;
}

}  // namespace

bool Reader::known_commit(const git_oid& id, git_oid& commit) {
  git_oid at = id;
  bool must_be_commit = false;  // what the last tag said it names
  for (int depth = 0; depth < 16; ++depth) {
    // New commits (a commit just made, a fetch) are in no commit-graph yet: a loose object
    // or a new pack holds them.
    if ((graph_ && graph_->contains(at)) || packs_->holds_commit(at) ||
        read_loose(objects_, at, GIT_OBJECT_COMMIT, tag_)) {
      commit = at;
      return true;
    }
    if (must_be_commit) return false;
    if (!packs_->read_tag(at, tag_) && !read_loose(objects_, at, GIT_OBJECT_TAG, tag_))
      return false;
    if (!tag_target(tag_, at, must_be_commit)) return false;
  }
  return false;
}

void Reader::read_all(const std::vector<git_oid>& ids, std::vector<CachedCommit>& out,
                      std::vector<char>& ok) {
  out.resize(ids.size());
  ok.assign(ids.size(), 0);
  pending_.clear();
  read_since_release_ += ids.size();
  if (read_since_release_ >= 16384) {
    packs_->release_pages_if_short();
    read_since_release_ = 0;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (graph_ && graph_->lookup(ids[i], out[i]))
      ok[i] = 1;
    else
      pending_.push_back(std::uint32_t(i));
  }
  objects_read_ += pending_.size();
  if (pending_.empty()) return;
  if (pending_.size() < kParallelFrom) {
    std::string buf;
    for (std::uint32_t i : pending_) ok[i] = read_object(odbs_[0], ids[i], out[i], buf);
    return;
  }
  start_workers();
  job_ids_ = &ids;
  job_out_ = &out;
  job_ok_ = &ok;
  next_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    active_ = workers_.size();
    ++generation_;
  }
  wake_.notify_all();
  drain(odbs_[0]);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return active_ == 0; });
}

void Reader::done_reading() {
  // A walk goes down from the tips level by level, in no order of the packs', so what a walk
  // over many commits faulted in is most of the packs' commit pages; none of it is read
  // again, and it would stay resident under the layout's tables.
  constexpr std::size_t kManyCommits = 16384;
  if (objects_read_ >= kManyCommits) packs_->release_pack_pages();
  objects_read_ = 0;
}

git_odb* Reader::open_odb() const {
  git_odb* odb = nullptr;
  if (git_odb_open(&odb, objects_.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  return odb;
}

bool Reader::read_object(git_odb* odb, const git_oid& id, CachedCommit& out,
                         std::string& buf) const {
  // The packs' bytes are the object database's bytes (each entry's stream checked by zlib,
  // as git's walk checks them), so a commit read there parses exactly as it would through
  // libgit2.
  if (packs_->read_commit(id, buf) || read_loose(objects_, id, GIT_OBJECT_COMMIT, buf))
    return parse_commit_header(buf.data(), buf.size(), out);
  return odb != nullptr && read_commit_header(odb, id, out);
}

void Reader::drain(git_odb* odb) {
  const auto& ids = *job_ids_;
  std::string buf;
  for (;;) {
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= pending_.size()) return;
    const std::uint32_t i = pending_[k];
    (*job_ok_)[i] = read_object(odb, ids[i], (*job_out_)[i], buf);
  }
}

void Reader::start_workers() {
  if (!workers_.empty()) return;
  const unsigned count = util::thread_count(8) - 1;
  for (unsigned t = 0; t < count; ++t) {
    git_odb* odb = open_odb();
    if (odb == nullptr) break;
    odbs_.push_back(odb);
    workers_.emplace_back([this, odb] { work(odb); });
  }
}

void Reader::work(git_odb* odb) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    drain(odb);
    std::lock_guard lock(mutex_);
    if (--active_ == 0) done_.notify_one();
  }
}

void Reader::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
}

}  // namespace tessork::core::graph::detail

namespace tessork::core::graph::detail {

std::shared_ptr<const PackFiles> Reader::share_packs() {
  stop_workers();
  // The pages the build read stay for the pages and searches that read the same commits
  // next, unless the machine needs the room.
  packs_->release_pages_if_short();
  return packs_;
}

std::shared_ptr<const CommitGraphFile> Reader::share_graph_file() const {
  return graph_ ? std::make_shared<const CommitGraphFile>(*graph_) : nullptr;
}

void finish_build(GraphIndex& graph, Reader& reader, std::shared_ptr<PageHelpers> helpers) {
  index_crossings(graph);
  adopt_packs(graph, reader, std::move(helpers));
  // A full build read much of the file; a rebuild reads a few pages of it.
  if (graph.commit_graph != nullptr) graph.commit_graph->release_pages();
}

void adopt_packs(GraphIndex& graph, Reader& reader, std::shared_ptr<PageHelpers> helpers) {
  graph.helpers.reset();
  graph.commit_graph = reader.share_graph_file();
  graph.packs = reader.share_packs();
  // Helpers of the same packs are kept: starting them again costs a page that follows a
  // rebuild more than the page itself.
  if (helpers != nullptr && helpers_packs(*helpers) == graph.packs.get()) {
    graph.helpers = std::move(helpers);
    return;
  }
  helpers.reset();  // they read packs no longer the repository's
  if (!graph.packs->empty() && graph.size() > 0) {
    std::vector<git_oid> top;
    for (std::uint32_t r = 0; r < std::min(graph.size(), kWarmRows); ++r)
      top.push_back(graph.id(r));
    graph.helpers = start_page_helpers(graph.packs, reader.objects_dir(), std::move(top));
  }
}

void read_ahead(GraphIndex& graph, Reader& reader, std::vector<git_oid> top,
                std::shared_ptr<PageHelpers> helpers) {
  if (reader.packs() == nullptr || reader.packs()->empty() || top.empty()) return;
  if (helpers != nullptr && helpers_packs(*helpers) == reader.packs()) {
    warm_up(*helpers, std::move(top));
    graph.helpers = std::move(helpers);
    return;
  }
  graph.helpers = start_page_helpers(reader.shared_packs(), reader.objects_dir(), std::move(top));
}

}  // namespace tessork::core::graph::detail
