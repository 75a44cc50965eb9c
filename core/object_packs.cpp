#include "core/object_packs.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <utility>

namespace tessork::core::object_packs {

namespace {

constexpr int kCommit = 1, kTree = 2, kBlob = 3, kTag = 4, kOfsDelta = 6, kRefDelta = 7;
/// Longer chains than git ever writes mean a damaged pack (or a loop).
constexpr std::size_t kLongestChain = 4096;

/// A delta's size fields: seven bits a byte, least significant first.
bool delta_size(const unsigned char*& at, const unsigned char* end, std::uint64_t& out) {
  out = 0;
  for (unsigned shift = 0; at < end && shift < 64; shift += 7) {
    const unsigned char c = *at++;
    out |= std::uint64_t(c & 0x7f) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

/// A delta's two sizes, the base's and the result's, with `at` moved past them to its
/// instructions.
bool delta_sizes(const unsigned char*& at, const unsigned char* end, std::uint64_t& from,
                 std::uint64_t& to) {
  return delta_size(at, end, from) && delta_size(at, end, to);
}

/// One instruction of a delta at `at`: a copy of `size` bytes of the base from `offset`, or
/// (`offset` UINT64_MAX) `size` bytes of its own, which follow it (`at` is left on them).
bool delta_op(const unsigned char*& at, const unsigned char* end, std::uint64_t& offset,
              std::uint64_t& size) {
  const unsigned char op = *at++;
  if ((op & 0x80) != 0) {
    offset = 0;
    size = 0;
    for (int k = 0; k < 4; ++k)
      if ((op & (1 << k)) != 0) {
        if (at >= end) return false;
        offset |= std::uint64_t(*at++) << (8 * k);
      }
    for (int k = 0; k < 3; ++k)
      if ((op & (0x10 << k)) != 0) {
        if (at >= end) return false;
        size |= std::uint64_t(*at++) << (8 * k);
      }
    if (size == 0) size = 0x10000;
    return true;
  }
  if (op == 0 || std::uint64_t(end - at) < op) return false;
  offset = UINT64_MAX;
  size = op;
  return true;
}

/// What the first bytes of a delta said of the part of its base wanted.
enum class Wanted { Known, Short, Damaged };

/// How much of the base the first `want` bytes of the delta's result are copied from: the end
/// of the furthest base range they take, into `most`. `delta` may be the first bytes of the
/// delta alone (`complete` false): Short when they end before saying. Damaged when the delta
/// is off (an instruction outside the base or past the result's size).
Wanted base_wanted(const std::string& delta, bool complete, std::uint64_t want, std::uint64_t& most,
                   std::uint64_t& to) {
  const auto* at = reinterpret_cast<const unsigned char*>(delta.data());
  const unsigned char* end = at + delta.size();
  const Wanted cut = complete ? Wanted::Damaged : Wanted::Short;
  std::uint64_t from = 0;
  if (!delta_sizes(at, end, from, to)) return cut;
  most = 0;
  for (std::uint64_t made = 0; made < want && made < to;) {
    if (at >= end) return cut;
    std::uint64_t offset = 0, size = 0;
    // An instruction cut off where the bytes end is not known to be off yet.
    const unsigned char op = *at;
    if (!delta_op(at, end, offset, size)) return op == 0 ? Wanted::Damaged : cut;
    if (made + size > to) return Wanted::Damaged;
    if (offset == UINT64_MAX) {
      at += size;
    } else {
      if (offset + size > from) return Wanted::Damaged;
      most = std::max(most, offset + std::min(size, want - made));
    }
    made += size;
  }
  return Wanted::Known;
}

/// `base` (the first bytes of a base of `base_size` bytes, as many as the delta's copies into
/// the first `want` bytes need) with the delta's instructions applied, into `out`: all of the
/// result when `want` reaches its size, else its first `want` bytes.
bool apply_delta(std::string_view base, std::uint64_t base_size, const std::string& delta,
                 std::uint64_t want, std::string& out) {
  const auto* at = reinterpret_cast<const unsigned char*>(delta.data());
  const unsigned char* end = at + delta.size();
  std::uint64_t from = 0, to = 0;
  if (!delta_sizes(at, end, from, to) || from != base_size || base.size() > base_size) return false;
  const std::uint64_t made = std::min(want, to);
  out.clear();
  out.reserve(made);
  while (out.size() < made) {
    if (at >= end) return false;
    std::uint64_t offset = 0, size = 0;
    if (!delta_op(at, end, offset, size) || out.size() + size > to) return false;
    const std::uint64_t taken = std::min(size, made - out.size());
    if (offset == UINT64_MAX) {
      out.append(reinterpret_cast<const char*>(at), taken);
      at += size;
    } else {
      if (offset + size > from || offset + taken > base.size()) return false;
      out.append(base.substr(offset, taken));
    }
  }
  // A whole result uses every instruction, and nothing follows them.
  return made < to || at == end;
}

}  // namespace

DeltaReader::DeltaReader(std::string_view delta)
    : at_(reinterpret_cast<const unsigned char*>(delta.data())), end_(at_ + delta.size()) {
  ok_ = delta_sizes(at_, end_, base_size_, result_size_);
}

bool DeltaReader::next(Op& op) {
  if (!ok_ || at_ >= end_ || made_ >= result_size_) return false;
  std::uint64_t offset = 0, size = 0;
  if (!delta_op(at_, end_, offset, size) || made_ + size > result_size_ ||
      (offset != UINT64_MAX && offset + size > base_size_)) {
    ok_ = false;
    return false;
  }
  op.out = made_;
  op.size = size;
  op.from = offset;
  op.bytes = nullptr;
  if (offset == UINT64_MAX) {
    op.bytes = reinterpret_cast<const char*>(at_);
    at_ += size;
  }
  made_ += size;
  return true;
}

bool inflate_entry(z_stream& z, pack_index::Bytes& bytes, std::uint64_t data, std::uint64_t size,
                   std::string& out) {
  if (inflateReset(&z) != Z_OK) return false;
  out.resize(size);
  z.next_out = reinterpret_cast<unsigned char*>(out.data());
  z.avail_out = unsigned(size);
  // Deflate's stored blocks add five bytes in 64 KiB, so a stream is rarely longer than its
  // content and a little more; anything longer is read on in larger steps.
  std::size_t want = std::size_t(size) + 64;
  // One spare byte, so that a stream longer than its header says is noticed.
  unsigned char spare = 0;
  bool spare_given = false;
  for (;;) {
    const auto [at, avail] = bytes.at(data, want);
    if (at == nullptr) return false;
    z.next_in = const_cast<unsigned char*>(at);
    z.avail_in = unsigned(std::min<std::size_t>(avail, UINT32_MAX));
    for (;;) {
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) return z.total_out == size;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (z.avail_out != 0) break;
      if (spare_given) return false;
      z.next_out = &spare;
      z.avail_out = 1;
      spare_given = true;
    }
    // Room left for output and the input all taken: the stream goes on past what was read.
    if (z.avail_in != 0) return false;
    data += z.next_in - at;
    want = std::max<std::size_t>(want, 64 << 10);
  }
}

bool inflate_prefix(z_stream& z, pack_index::Bytes& bytes, std::uint64_t data, std::uint64_t size,
                    std::uint64_t want, std::string& out) {
  if (want >= size) return inflate_entry(z, bytes, data, size, out);
  if (inflateReset(&z) != Z_OK) return false;
  out.resize(want);
  z.next_out = reinterpret_cast<unsigned char*>(out.data());
  z.avail_out = unsigned(want);
  // Compressed text takes less room than it gives, so the first read nearly always holds the
  // stream as far as it is wanted.
  std::size_t ask = std::size_t(want) + 64;
  for (;;) {
    const auto [at, avail] = bytes.at(data, ask);
    if (at == nullptr) return false;
    z.next_in = const_cast<unsigned char*>(at);
    z.avail_in = unsigned(std::min<std::size_t>(avail, UINT32_MAX));
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
    // An end before the stated size is a damaged entry.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    if (z.avail_in != 0) return false;
    data += z.next_in - at;
    ask = std::max<std::size_t>(ask, 64 << 10);
  }
}

namespace {

/// A zlib stream inflated a part at a time, as far as its reader asks: to its end (checked
/// as inflate_entry checks it) only when all of it is asked for.
class PartInflater {
 public:
  PartInflater(z_stream& z, pack_index::Bytes& bytes, std::uint64_t data, std::uint64_t size,
               std::string& out)
      : z_(z), bytes_(bytes), data_(data), size_(size), out_(out) {
    out_.clear();
    ok_ = inflateReset(&z_) == Z_OK;
    // What an earlier stream left unread is not this one's.
    z_.next_in = nullptr;
    z_.avail_in = 0;
  }
  bool complete() const { return out_.size() == size_; }
  /// The first `n` bytes (all of them when there are fewer) into the output.
  bool upto(std::uint64_t n) {
    n = std::min(n, size_);
    if (!ok_ || out_.size() >= n) return ok_;
    if (n == size_) return ok_ = rest();
    const std::size_t had = out_.size();
    out_.resize(n);
    z_.next_out = reinterpret_cast<unsigned char*>(out_.data() + had);
    z_.avail_out = unsigned(n - had);
    while (z_.avail_out != 0) {
      if (z_.avail_in == 0 && !feed()) return ok_ = false;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // An end before the stated size is a damaged entry.
      if (z_.avail_out != 0 && rc != Z_OK && rc != Z_BUF_ERROR) return ok_ = false;
      if (rc == Z_BUF_ERROR && z_.avail_in != 0) return ok_ = false;
    }
    return true;
  }

 private:
  /// The rest of the stream, which must end exactly at the stated size.
  bool rest() {
    const std::size_t had = out_.size();
    out_.resize(size_);
    z_.next_out = reinterpret_cast<unsigned char*>(out_.data() + had);
    z_.avail_out = unsigned(size_ - had);
    // One spare byte, so that a stream longer than its header says is noticed.
    unsigned char spare = 0;
    bool spare_given = false;
    for (;;) {
      if (z_.avail_in == 0 && !feed()) return false;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) return z_.total_out == size_;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (z_.avail_out == 0) {
        if (spare_given) return false;
        z_.next_out = &spare;
        z_.avail_out = 1;
        spare_given = true;
      } else if (z_.avail_in != 0) {
        return false;  // no progress with input left: the stream is off
      }
    }
  }
  /// The next input: through a mapping all that is left of the pack at once, else a read
  /// a little longer than what is still to come out.
  bool feed() {
    const std::size_t want = std::max<std::size_t>(std::size_t(size_ - z_.total_out) + 64, 4096);
    const auto [at, avail] = bytes_.at(data_, want);
    if (at == nullptr || avail == 0) return false;
    z_.next_in = const_cast<unsigned char*>(at);
    z_.avail_in = unsigned(std::min<std::size_t>(avail, UINT32_MAX));
    data_ += z_.avail_in;
    return true;
  }
  z_stream& z_;
  pack_index::Bytes& bytes_;
  std::uint64_t data_, size_;
  std::string& out_;
  bool ok_ = false;
};

}  // namespace

struct Scratch::Impl {
  z_stream z{};
  bool ready = false;
  /// Objects resolved lately, in slots by their pack and offset (a newer one takes an older
  /// one's slot), within a bound on the bytes held.
  struct Base {
    std::uint64_t pack = 0;  ///< the pack mapping's serial; 0: an empty slot
    std::uint64_t at = 0;
    int type = 0;
    std::uint64_t size = 0;  ///< the whole object's, of which `data` may hold the first bytes
    std::string data;
    bool whole() const { return data.size() == size; }
  };
  std::size_t most_bytes;
  std::vector<Base> bases;
  std::size_t bytes = 0;
  /// The slots in the order they were filled, each with what it was filled with (a slot since
  /// taken by another object is skipped).
  struct Filled {
    std::size_t slot;
    std::uint64_t pack, at;
  };
  std::deque<Filled> filled;
  std::string delta, built;
  std::vector<std::string> deltas;  ///< a part's chain, inflated on the way down
  /// A step of the chain of deltas from an object down to a base kept or stored whole.
  struct Step {
    std::uint64_t at;
    std::uint64_t data;
    std::uint64_t size;
    std::uint64_t want;  ///< how much of this step's result is wanted; UINT64_MAX: all
  };
  std::vector<Step> chain;
  std::string base;

  std::size_t slot_of(std::uint64_t pack, std::uint64_t at) const {
    const std::uint64_t h = (at ^ (pack * 0xff51afd7ed558ccdull)) * 0x9e3779b97f4a7c15ull;
    return std::size_t(h >> 40) & (bases.size() - 1);
  }
  const Base* find(std::uint64_t pack, std::uint64_t at) const {
    const Base& b = bases[slot_of(pack, at)];
    return b.pack == pack && b.at == at ? &b : nullptr;
  }
  /// Keeps `data`, the first bytes of an object of `size` bytes or all of them (taking its
  /// bytes, and giving back the slot's old buffer in its place for reuse) unless the slot
  /// holds as much of it already. Once the bound is reached the bases kept longest
  /// ago go: a history is read in order, and what was resolved first is the least likely base
  /// of what comes next. (Refusing new ones instead left the first bases in place for good, and
  /// every later delta chain was resolved from its far end again.)
  void keep(std::uint64_t pack, std::uint64_t at, int type, std::uint64_t size, std::string& data) {
    const std::size_t slot = slot_of(pack, at);
    Base& b = bases[slot];
    if ((b.pack == pack && b.at == at && b.data.size() >= data.size()) ||
        data.size() > most_bytes / 4)
      return;
    bytes -= b.data.size();
    b.pack = 0;
    b.data.clear();
    while (bytes + data.size() > most_bytes && !filled.empty()) {
      const Filled oldest = filled.front();
      filled.pop_front();
      Base& gone = bases[oldest.slot];
      if (gone.pack != oldest.pack || gone.at != oldest.at) continue;
      bytes -= gone.data.size();
      gone.pack = 0;
      std::string().swap(gone.data);
    }
    b.pack = pack;
    b.at = at;
    b.type = type;
    b.size = size;
    b.data.swap(data);
    bytes += b.data.size();
    filled.push_back({slot, pack, at});
    // Slots taken over by other objects leave stale entries behind: dropped now and then.
    if (filled.size() > 4 * bases.size())
      std::erase_if(filled, [&](const Filled& f) {
        return bases[f.slot].pack != f.pack || bases[f.slot].at != f.at;
      });
  }

  Impl(std::size_t slots, std::size_t most) : most_bytes(most), bases(std::bit_ceil(slots)) {
    ready = inflateInit(&z) == Z_OK;
  }
  ~Impl() {
    if (ready) inflateEnd(&z);
  }

  /// The first `want` bytes of the `size` inflated from the stream at `data` (all of them,
  /// checked to the stream's end, when `want` reaches `size`) into `out`.
  bool inflate_into(pack_index::Bytes& bytes, std::uint64_t data, std::uint64_t size,
                    std::string& out, std::uint64_t want = UINT64_MAX) {
    return ready && inflate_prefix(z, bytes, data, size, want, out);
  }
};

Scratch::Scratch(std::size_t slots, std::size_t most_bytes)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(slots, 1), most_bytes)) {}
Scratch::~Scratch() = default;

Packs::Packs(Packs&& other) noexcept : packs_(std::exchange(other.packs_, {})) {}

Packs& Packs::operator=(Packs&& other) noexcept {
  if (this != &other) {
    Packs gone(std::move(*this));
    packs_ = std::exchange(other.packs_, {});
  }
  return *this;
}

Packs::~Packs() {
  // The reading is over: the pages it faulted in go back (a few scattered reads fault in
  // much of a pack, as the kernel maps the pages around each one), and a reader that shares
  // the mappings and still needs a page faults it in again from the page cache.
  release_pages();
}

Packs Packs::open(const std::string& objects_dir) {
  Packs files;
  files.packs_ = pack_index::map_all(objects_dir);
  return files;
}

Packs Packs::open(const std::vector<std::string>& objects_dirs) {
  Packs files;
  for (const std::string& dir : objects_dirs) {
    auto mapped = pack_index::map_all(dir);
    files.packs_.insert(files.packs_.end(), mapped.begin(), mapped.end());
  }
  return files;
}

bool Packs::find(const git_oid& id, std::size_t& pack, std::uint64_t& offset) const {
  for (std::size_t k = 0; k < packs_.size(); ++k) {
    if (const auto at = pack_index::offset_in(*packs_[k], id)) {
      pack = k;
      offset = *at;
      return true;
    }
  }
  return false;
}

bool read_entry(const pack_index::MappedPack& p, std::uint64_t offset, int& type, std::string& out,
                Scratch& scratch) {
  pack_index::Bytes bytes(p, nullptr);
  return read_entry(bytes, offset, type, out, scratch);
}

bool read_entry(pack_index::Bytes& bytes, std::uint64_t offset, int& type, std::string& out,
                Scratch& scratch) {
  std::uint64_t size = 0;
  return read_entry_prefix(bytes, offset, UINT64_MAX, UINT64_MAX, type, size, out, scratch);
}

bool read_entry_prefix(pack_index::Bytes& bytes, std::uint64_t offset, std::uint64_t want,
                       std::uint64_t least, int& type, std::uint64_t& size, std::string& out,
                       Scratch& scratch, const SettledByBase* settled_by_base, bool* settled) {
  if (settled != nullptr) *settled = false;
  Scratch::Impl& s = *scratch.impl_;
  const pack_index::MappedPack& p = bytes.pack();
  // The deltas from the object down to a base already resolved (as far as it is wanted) or
  // stored whole. For a part of the object, each delta is inflated on the way down, as it
  // says how much of its base the part is made from; for all of it, on the way back up, so
  // that a long chain of large deltas is not held at once.
  auto& chain = s.chain;
  chain.clear();
  std::uint64_t at = offset, need = want;
  // The buffers go round between this one, the kept bases and the output, so that a reading
  // allocates nothing once they have grown.
  std::string& base = s.base;
  std::uint64_t base_size = 0;
  // A base found among those kept is read where it is kept, not copied out.
  const Scratch::Impl::Base* kept = nullptr;
  for (;;) {
    // The object itself may be kept with fewer bytes than wanted that still do.
    if (const auto* hit = s.find(p.serial, at);
        hit != nullptr &&
        (hit->whole() || hit->data.size() >= (chain.empty() ? std::min(least, need) : need))) {
      type = hit->type;
      kept = hit;
      base_size = hit->size;
      break;
    }
    if (chain.size() > kLongestChain) return false;
    int entry_type = 0;
    std::uint64_t entry_size = 0, h = 0;
    if (!pack_index::entry_header(bytes, at, entry_type, entry_size, h)) return false;
    if (entry_type >= kCommit && entry_type <= kTag) {
      if (!s.inflate_into(bytes, h, entry_size, base, need)) return false;
      type = entry_type;
      base_size = entry_size;
      break;
    }
    std::uint64_t base_at = 0;
    if (entry_type != kOfsDelta && entry_type != kRefDelta) return false;
    if (!pack_index::delta_base(bytes, entry_type, at, h, base_at)) return false;
    chain.push_back({at, h, entry_size, need});
    if (need != UINT64_MAX) {
      if (s.deltas.size() < chain.size()) s.deltas.resize(chain.size());
      std::string& delta = s.deltas[chain.size() - 1];
      // The delta is inflated as far as its instructions for the part go: they come in the
      // order of the result, and a part of a large tree takes the first few of them.
      if (!s.ready) return false;
      PartInflater part(s.z, bytes, h, entry_size, delta);
      std::uint64_t most = 0, to = 0;
      for (std::uint64_t n = 512;; n *= 2) {
        if (!part.upto(n)) return false;
        const Wanted wanted = base_wanted(delta, part.complete(), need, most, to);
        if (wanted == Wanted::Damaged) return false;
        if (wanted == Wanted::Known) break;
      }
      // All of the result is made from all of the delta, read to its checked end.
      if (need >= to && !part.upto(entry_size)) return false;
      // What the caller wants of the object may follow from what it knows of the base.
      if (chain.size() == 1 && settled_by_base != nullptr && *settled_by_base &&
          (*settled_by_base)(base_at, delta)) {
        *settled = true;
        return true;
      }
      need = most;
    }
    at = base_at;
  }
  if (type < kCommit || type > kTag) return false;
  if (chain.empty()) {
    size = base_size;
    if (kept != nullptr)
      out.assign(kept->data, 0, std::min<std::uint64_t>(kept->data.size(), want));
    else
      out.swap(base);
    return true;
  }
  // Each base is kept once the delta on it is applied, moved into its slot instead of copied
  // (only what deltas were resolved against is kept: an object stored whole is as quickly read
  // again); the object itself is kept too, as the next version read is most likely a delta
  // against it, and copied out once.
  std::uint64_t base_at = at;
  for (std::size_t k = chain.size(); k-- > 0;) {
    const Scratch::Impl::Step& step = chain[k];
    std::string& delta = step.want != UINT64_MAX ? s.deltas[k] : s.delta;
    if (step.want == UINT64_MAX && !s.inflate_into(bytes, step.data, step.size, delta))
      return false;
    const std::string_view from = kept != nullptr ? std::string_view(kept->data) : base;
    if (!apply_delta(from, base_size, delta, step.want, s.built)) return false;
    if (kept == nullptr) s.keep(p.serial, base_at, type, base_size, base);
    kept = nullptr;
    // The result's size is the delta's second; apply_delta checked the first against the base.
    const auto* sizes = reinterpret_cast<const unsigned char*>(delta.data());
    std::uint64_t from_size = 0;
    delta_sizes(sizes, sizes + delta.size(), from_size, base_size);
    // The slot's old buffer, given back by keep, is the next delta's output.
    std::swap(base, s.built);
    base_at = step.at;
  }
  size = base_size;
  out = base;
  s.keep(p.serial, base_at, type, base_size, base);
  return true;
}

namespace {

std::size_t common_digits(const unsigned char* a, const unsigned char* b) {
  std::size_t k = 0;
  while (k < 20 && a[k] == b[k]) ++k;
  if (k == 20) return 40;
  return 2 * k + ((a[k] >> 4) == (b[k] >> 4) ? 1 : 0);
}

}  // namespace

std::size_t Packs::shared_digits(const git_oid& id) const {
  std::size_t most = 0;
  for (const auto& held : packs_) {
    const Pack& p = *held;
    const unsigned char* ids = p.idx + 8 + 256 * 4;
    // The first entry not below `id`; its neighbours are the nearest other ids.
    std::uint32_t lo = 0, hi = p.count;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (std::memcmp(ids + std::size_t(mid) * 20, id.id, 20) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    auto consider = [&](std::uint32_t at) {
      if (at >= p.count) return;
      const unsigned char* other = ids + std::size_t(at) * 20;
      if (std::memcmp(other, id.id, 20) != 0) most = std::max(most, common_digits(other, id.id));
    };
    if (lo > 0) consider(lo - 1);
    consider(lo);
    if (lo < p.count && std::memcmp(ids + std::size_t(lo) * 20, id.id, 20) == 0) consider(lo + 1);
  }
  return most;
}

void Packs::release_pages() const {
  pack_index::release_pages(packs_);
}

bool Packs::read(const git_oid& id, git_object_t type, std::string& out, Scratch& scratch) const {
  bool whole = false;
  return read_prefix(id, type, SIZE_MAX, out, whole, scratch);
}

bool Packs::read_prefix(const git_oid& id, git_object_t type, std::size_t want, std::string& out,
                        bool& whole, Scratch& scratch) const {
  const auto at = place(id);
  bool settled = false;
  return at && read_prefix(*at, type, want, want, out, whole, scratch, {}, settled);
}

std::optional<Packs::Place> Packs::place(const git_oid& id) const {
  std::size_t pack = 0;
  std::uint64_t offset = 0;
  if (!find(id, pack, offset)) return std::nullopt;
  return Place{std::uint32_t(pack), offset};
}

bool Packs::read_prefix(const Place& place, git_object_t type, std::size_t want, std::size_t least,
                        std::string& out, bool& whole, Scratch& scratch,
                        const SettledByBase& settled_by_base, bool& settled) const {
  if (place.pack >= packs_.size()) return false;
  int got = 0;
  std::uint64_t size = 0;
  pack_index::Bytes bytes(*packs_[place.pack], nullptr);
  const std::uint64_t wanted = want == SIZE_MAX ? UINT64_MAX : std::uint64_t(want);
  const std::uint64_t will_do = least == SIZE_MAX ? UINT64_MAX : std::uint64_t(least);
  auto by_offset = object_packs::SettledByBase();
  if (settled_by_base)
    by_offset = [&](std::uint64_t base, std::string_view delta) {
      return settled_by_base(Place{place.pack, base}, delta);
    };
  if (!read_entry_prefix(bytes, place.offset, wanted, will_do, got, size, out, scratch, &by_offset,
                         &settled))
    return false;
  if (settled) return true;
  whole = out.size() == size;
  const git_object_t as = got == kCommit ? GIT_OBJECT_COMMIT
                          : got == kTree ? GIT_OBJECT_TREE
                          : got == kBlob ? GIT_OBJECT_BLOB
                                         : GIT_OBJECT_TAG;
  return as == type;
}

}  // namespace tessork::core::object_packs
