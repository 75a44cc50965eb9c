#include "core/history_trees.hpp"

#include <cstring>

namespace tessork::core::history::detail {

namespace {

/// Whether an entry named `entry` (a directory when `dir`) sorts after every entry that
/// could be named `name`, file or directory, in git's order of tree entries (as if a
/// directory's name ended in '/').
bool past(std::string_view entry, bool dir, std::string_view name) {
  const std::size_t n = std::min(entry.size(), name.size());
  if (const int c = std::memcmp(entry.data(), name.data(), n); c != 0) return c > 0;
  if (entry.size() > name.size()) return static_cast<unsigned char>(entry[n]) > '/';
  if (entry.size() == name.size()) return false;
  return dir && static_cast<unsigned char>(name[n]) < '/';
}

}  // namespace

std::uint32_t canonical_mode(std::uint32_t mode) {
  switch (mode & 0170000) {
    case 0100000:
      return (mode & 0100) != 0 ? 0100755 : 0100644;
    case 0120000:
      return 0120000;
    case 0040000:
      return 0040000;
    default:
      return 0160000;
  }
}

Looked look_up(std::string_view data, bool whole, std::string_view name, AtPath& found,
               std::size_t& end, Layouts& starts) {
  // Entries: "<octal mode> <name>\0<20-byte id>", sorted by name: the first entry past the
  // name says that the tree has none of it.
  const auto* const begin = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* at = begin;
  const unsigned char* const stop = begin + data.size();
  const auto first = static_cast<unsigned char>(name[0]);
  const Looked cut = whole ? Looked::Damaged : Looked::Short;
  while (at < stop) {
    starts.push(std::uint32_t(at - begin));
    const unsigned char* c = at;
    // git writes five digits for a folder and six for anything else, checked here at once.
    if (stop - at > 8 && (at[5] == ' ' || at[6] == ' ')) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t digits = at[5] == ' ' ? 0xff'ffff'ffffull : 0xffff'ffff'ffffull;
      // Each of the digits' bytes is 0x30 to 0x37.
      if ((word & 0xf8f8'f8f8'f8f8'f8f8ull & digits) != (0x3030'3030'3030'3030ull & digits))
        return Looked::Damaged;
      c = at + (at[5] == ' ' ? 5 : 6);
    } else {
      for (; c < stop && *c != ' '; ++c)
        if (*c < '0' || *c > '7') return Looked::Damaged;
      if (c == stop) return cut;
    }
    const unsigned char* const mode_at = at;
    auto mode = [&] {
      std::uint32_t m = 0;
      for (const unsigned char* d = mode_at; d < c; ++d) m = m * 8 + std::uint32_t(*d - '0');
      return m;
    };
    const unsigned char* const entry_at = c + 1;
    const auto* nul = static_cast<const unsigned char*>(
        std::memchr(entry_at, '\0', std::size_t(stop - entry_at)));
    if (nul == nullptr || stop - nul - 1 < GIT_OID_RAWSZ) return cut;
    at = nul + 1 + GIT_OID_RAWSZ;
    end = std::size_t(at - begin);
    // Most entries differ from the name in their first byte, which then says whether the
    // entry sorts before the name or past it.
    if (entry_at < nul && *entry_at != first) {
      if (*entry_at > first) return Looked::Absent;
      continue;
    }
    const std::string_view entry(reinterpret_cast<const char*>(entry_at),
                                 std::size_t(nul - entry_at));
    if (entry == name) {
      found.found = true;
      found.mode = canonical_mode(mode());
      std::memcpy(found.id.id, nul + 1, GIT_OID_RAWSZ);
      return Looked::Found;
    }
    if (past(entry, (mode() & 0170000) == 0040000, name)) return Looked::Absent;
  }
  end = data.size();
  return whole ? Looked::Ended : Looked::Short;
}

bool by_delta(std::string_view delta, const Decided& base, Layouts& starts, Decided& out) {
  object_packs::DeltaReader reader(delta);
  if (!reader.ok() || base.starts == 0 || base.end == UINT64_MAX ||
      !starts.holds(base.starts_from, base.starts, base.starts))
    return false;
  const std::uint32_t last = base.starts - 1;  // the answering entry
  auto start_of = [&](std::uint32_t j) { return std::uint64_t(starts.at(base.starts_from + j)); };
  auto end_of = [&](std::uint32_t j) { return j < last ? start_of(j + 1) : base.end; };
  // The tree's entries are at most the base's, so the base's starts outlast their pushing.
  const std::uint64_t from = starts.written();
  std::uint64_t pos = 0;  // where the next entry of the tree starts
  object_packs::DeltaReader::Op op;
  bool have = false;
  for (;;) {
    while (!have || pos >= op.out + op.size) {
      if (!reader.next(op)) return false;
      have = true;
    }
    // An entry of the delta's own, or more entries than the base has (copied twice).
    if (op.bytes != nullptr || starts.written() - from >= base.starts) return false;
    const std::uint64_t q = op.from + (pos - op.out), copied_to = op.from + op.size;
    // The base's entry that starts at q.
    std::uint32_t lo = 0, hi = last + 1;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (start_of(mid) < q)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo > last || start_of(lo) != q) return false;
    const std::uint32_t j = lo;
    // The base's entries from j on copied whole (the last such one found by halving).
    std::uint32_t whole_to = j, whole_hi = last + 1;
    while (whole_to < whole_hi) {
      const std::uint32_t mid = whole_to + (whole_hi - whole_to) / 2;
      if (end_of(mid) <= copied_to)
        whole_to = mid + 1;
      else
        whole_hi = mid;
    }
    // Entries j .. whole_to - 1 are copied whole.
    if (starts.written() - from + (whole_to - j) > base.starts) return false;
    for (std::uint32_t k = j; k < whole_to; ++k) starts.push(std::uint32_t(pos + start_of(k) - q));
    if (whole_to > last) {
      out.entry = base.entry;
      out.end = pos + base.end - q;
      out.starts_from = from;
      out.starts = std::uint32_t(starts.written() - from);
      return true;
    }
    if (whole_to > j) {
      pos += start_of(whole_to) - q;
      continue;
    }
    // Entry j's mode and name copied, its id made otherwise.
    const std::uint64_t id_from = end_of(j) - GIT_OID_RAWSZ;
    if (copied_to < id_from) return false;
    starts.push(std::uint32_t(pos));
    const std::uint64_t id_at = pos + (id_from - q);
    if (j < last) {
      pos = id_at + GIT_OID_RAWSZ;
      continue;
    }
    out.entry = base.entry;
    out.end = id_at + GIT_OID_RAWSZ;
    out.starts_from = from;
    out.starts = std::uint32_t(starts.written() - from);
    if (!base.entry.found) return true;  // an entry past the name: absent, whatever its id
    // The answering entry's id, from the delta's bytes and copies of the base's id.
    const std::uint64_t base_id_at = base.end - GIT_OID_RAWSZ;
    for (std::uint64_t k = id_at; k < id_at + GIT_OID_RAWSZ;) {
      while (k >= op.out + op.size)
        if (!reader.next(op)) return false;
      const std::uint64_t n = std::min(op.out + op.size, id_at + GIT_OID_RAWSZ) - k;
      auto* to = reinterpret_cast<char*>(out.entry.id.id) + (k - id_at);
      if (op.bytes != nullptr) {
        std::memcpy(to, op.bytes + (k - op.out), n);
      } else {
        const std::uint64_t b = op.from + (k - op.out);
        if (b < base_id_at || b + n > base.end) return false;
        std::memcpy(to, reinterpret_cast<const char*>(base.entry.id.id) + (b - base_id_at), n);
      }
      k += n;
    }
    return true;
  }
}

}  // namespace tessork::core::history::detail
