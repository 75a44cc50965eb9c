// What a tree says at one level of a file history's path, read from the tree's first bytes
// or, for a tree stored as a delta against one read before, from the delta alone.
#pragma once

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/object_packs.hpp"

namespace tessork::core::history::detail {

/// What a tree holds at the path: an entry's mode and id, or nothing.
struct AtPath {
  bool found = false;
  std::uint32_t mode = 0;
  git_oid id{};
  bool operator==(const AtPath& o) const {
    return found == o.found && (!found || (mode == o.mode && git_oid_equal(&id, &o.id)));
  }
};

/// What a tree says at one level of the path: its entry of the name (or none), where in the
/// tree the entry that said so ends (UINT64_MAX when it was the tree's end that said so), and
/// where each entry up to that one starts (`starts` entries of a reader's Layouts from
/// `starts_from` on).
struct Decided {
  AtPath entry;
  std::uint64_t end = UINT64_MAX;
  std::uint64_t starts_from = 0;
  std::uint32_t starts = 0;
};

/// Where the entries of the trees read lately start, one after another in a ring that the
/// newest write over the oldest.
class Layouts {
 public:
  static constexpr std::size_t kRing = std::size_t(1) << 18;
  std::uint64_t written() const { return written_; }
  void push(std::uint32_t start) {
    if (ring_.empty()) ring_.resize(kRing);
    ring_[written_++ % kRing] = start;
    highest_ = std::max(highest_, written_);
  }
  /// Drops what was pushed since `written` was `mark` (what it wrote over stays lost).
  void drop_to(std::uint64_t mark) { written_ = mark; }
  /// Whether the `count` starts from `from` on are not written over yet, and will not be
  /// by `more` pushes.
  bool holds(std::uint64_t from, std::uint64_t count, std::uint64_t more = 0) const {
    return from + count <= written_ && std::max(highest_, written_ + more) - from <= kRing;
  }
  std::uint32_t at(std::uint64_t k) const { return ring_[k % kRing]; }

 private:
  std::vector<std::uint32_t> ring_;
  std::uint64_t written_ = 0, highest_ = 0;
};

struct PlaceHash {
  std::size_t operator()(const object_packs::Packs::Place& p) const {
    return std::size_t(((p.offset ^ (std::uint64_t(p.pack) << 56)) * 0x9e3779b97f4a7c15ull) >> 20);
  }
};

/// A tree entry's mode as git compares it: old trees may carry group-writable file modes,
/// which git reads as the plain file mode.
std::uint32_t canonical_mode(std::uint32_t mode);

/// Where a tree's entries say of a name: found (into `found`), absent (an entry past it
/// says so, or the tree ends), or not yet known from the part of the tree read.
enum class Looked { Found, Absent, Ended, Short, Damaged };

/// Looks for `name` among the entries of the first bytes of a tree, `data` (all of the
/// tree when `whole`); `end` is where the answer was found, the end of the entry that gave
/// it. Where each entry read starts goes to `starts`.
Looked look_up(std::string_view data, bool whole, std::string_view name, AtPath& found,
               std::size_t& end, Layouts& starts);

/// What a tree stored as `delta` against a base that said `base` says at the same level,
/// worked out from the delta alone when every entry of the tree up to the one that answers
/// is one of the base's up to its answering one, with its mode and name copied from there
/// (its id may be new): the entries then read as the base's did, and the answer is the
/// base's, with the id the delta gives the answering entry. False when that is not so; the
/// entries' starts go to `starts` either way.
bool by_delta(std::string_view delta, const Decided& base, Layouts& starts, Decided& out);

}  // namespace tessork::core::history::detail
