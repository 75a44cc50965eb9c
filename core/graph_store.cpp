// The commit cache's flat store: parents and committer times of every cached commit.
#include <algorithm>
#include <cstring>

#include "core/graph.hpp"

namespace tessork::core::graph {

namespace {
// Open-addressing hash table over parallel arrays: slots_ holds row numbers into ids_, times_ and
// begin_, and a collision moves on to the next slot, wrapping at the end. The slot count is a
// power of two and at least twice the row count, so each probe meets an empty slot and ends.
constexpr std::uint32_t kEmptySlot = CommitStore::npos;
// Object ids are hashes already, so their first eight bytes serve as the hash; the mask works as a
// modulo only for power-of-two sizes.
std::size_t slot_of(const git_oid& id, std::size_t mask) {
  std::uint64_t h;
  std::memcpy(&h, id.id, sizeof h);
  return std::size_t(h) & mask;
}
}  // namespace

std::uint32_t CommitStore::find(const git_oid& id) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = slot_of(id, mask);; at = (at + 1) & mask) {
    const std::uint32_t n = slots_[at];
    if (n == kEmptySlot) return npos;
    if (std::memcmp(ids_[n].id, id.id, GIT_OID_RAWSZ) == 0) return n;
  }
}

void CommitStore::prefetch(const git_oid& id) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(id, slots_.size() - 1)]);
}

std::uint32_t CommitStore::add(const git_oid& id, const CachedCommit& commit) {
  return add(id, commit.time, commit.parents);
}

std::uint32_t CommitStore::add(const git_oid& id, std::int64_t time,
                               std::span<const git_oid> parents) {
  // Grows before the row is appended, since rehash enters whatever ids_ holds and would enter the
  // new row twice. With 1024 slots, the 513th row gives 1026 > 1024 and doubles the table.
  if ((ids_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(slots_.size() * 2, 1024));
  const auto n = std::uint32_t(ids_.size());
  ids_.push_back(id);
  times_.push_back(time);
  parents_.insert(parents_.end(), parents.begin(), parents.end());
  // Marks where this row's parents end in the shared array, which is where the next row's begin.
  begin_.push_back(std::uint32_t(parents_.size()));
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot_of(id, mask);
  while (slots_[at] != kEmptySlot) at = (at + 1) & mask;
  slots_[at] = n;
  return n;
}

void CommitStore::reserve(std::size_t count) {
  ids_.reserve(count);
  times_.reserve(count);
  begin_.reserve(count + 1);
  parents_.reserve(count + count / 8);
}

void CommitStore::expect(std::size_t count) {
  // Without shrink = false, rehash would cut the table back to fit the rows present: for 10000
  // expected commits in an empty store, 32768 slots would fall to 1024.
  if ((count + 1) * 2 > slots_.size()) rehash((count + 1) * 2, false);
}

void CommitStore::erase(const git_oid& id) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot_of(id, mask);
  for (;; at = (at + 1) & mask) {
    const std::uint32_t n = slots_[at];
    if (n == kEmptySlot) return;
    if (std::memcmp(ids_[n].id, id.id, GIT_OID_RAWSZ) == 0) break;
  }
  // The row itself stays in the arrays, so other row numbers remain valid; rehash skips those
  // listed here.
  erased_.push_back(slots_[at]);
  // Backward-shift deletion: each later entry of the run moves into the hole unless its own
  // slot lies cyclically after the hole (then a lookup would no longer reach it there).
  std::size_t hole = at;
  for (std::size_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
    const std::uint32_t n = slots_[j];
    if (n == kEmptySlot) break;
    const std::size_t home = slot_of(ids_[n], mask);
    // With the hole at 5 and j at 7, home 6 stays but home 4 moves. The second case is a run that
    // wrapped past the table's end.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = n;
    hole = j;
  }
  slots_[hole] = kEmptySlot;
  if (erased_.size() * 8 > ids_.size() + 1024) keep_if([](const git_oid&) { return true; });
}

void CommitStore::rehash(std::size_t capacity, bool shrink) {
  std::size_t cap = 1024;
  while (cap < capacity || cap < (ids_.size() + 1) * 2) cap <<= 1;
  // Shrinks too, after a prune that dropped most of the commits.
  while (shrink && cap > 1024 && cap / 4 > (ids_.size() + 1) * 2) cap >>= 1;
  std::vector<std::uint32_t>(cap, kEmptySlot).swap(slots_);
  const std::size_t mask = cap - 1;
  std::vector<char> erased;
  if (!erased_.empty()) {
    erased.assign(ids_.size(), 0);
    for (std::uint32_t n : erased_) erased[n] = 1;
  }
  for (std::uint32_t n = 0; n < ids_.size(); ++n) {
    if (!erased.empty() && erased[n] != 0) continue;
    std::size_t at = slot_of(ids_[n], mask);
    while (slots_[at] != kEmptySlot) at = (at + 1) & mask;
    slots_[at] = n;
  }
}

}  // namespace tessork::core::graph
