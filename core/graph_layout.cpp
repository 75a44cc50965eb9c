// Lane assignment: which lane each row sits in and in which lane each edge to a parent runs;
// and the index of the edges crossing the graph's checkpoints, which pages start from.
#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "core/graph_internal.hpp"

namespace tessork::core::graph::detail {

// Assigns lanes in one pass from the top row down, then stores them by bottom-up position.
// LaneSlots is the running state: a lane is free or awaits one row, and the lanes awaiting the
// same row form a linked list found by that row's number. Placing a row frees the lanes that
// awaited it and hands its own lane to its first parent, so children must be placed before
// parents. The crossing index is built from the finished edge arrays, in full or by reusing the
// entries of unchanged lower rows.
LaneSlots::LaneSlots(std::size_t key_count)
    : head_bytes_(std::max<std::size_t>(key_count, 1) * sizeof(std::uint32_t)) {
  // Anonymous pages arrive zeroed and heads are stored XORed with kNoRow, so an untouched entry
  // already reads as an empty list and needs no filling loop.
  void* p =
      ::mmap(nullptr, head_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  head_ = static_cast<std::uint32_t*>(p);
}

LaneSlots::~LaneSlots() {
  ::munmap(head_, head_bytes_);
}

// Keeps the awaited key, the free bitmap and a joined pair's count in step, but not the linked
// lists: free and await relink those around it.
void LaneSlots::set(std::uint32_t slot, std::uint32_t key) {
  const std::uint32_t before = awaits_[slot];
  awaits_[slot] = key;
  const std::uint64_t bit = std::uint64_t(1) << (slot % 64);
  if (key == kNoRow) {
    free_bits_[slot / 64] |= bit;
    first_word_ = std::min<std::uint32_t>(first_word_, slot / 64);
  } else {
    free_bits_[slot / 64] &= ~bit;
  }
  if (pair_ == nullptr || before == key) return;
  const LaneSlots& other = pair_->a == this ? *pair_->b : *pair_->a;
  const std::uint32_t there = other.awaited(slot);
  // Applies this slot's change alone: if the other side awaits 7 here, going from 7 to 9 adds 1
  // and going back subtracts 1.
  pair_->differing += std::int64_t(key != there) - std::int64_t(before != there);
}

void LaneSlots::free(std::uint32_t slot) {
  const std::uint32_t key = awaits_[slot];
  if (key == kNoRow) return;
  if (const std::uint32_t first = head_[key] ^ kNoRow; first == slot) {
    head_[key] = next_[slot] ^ kNoRow;
  } else {
    std::uint32_t s = first;
    while (next_[s] != slot) s = next_[s];
    next_[s] = next_[slot];
  }
  set(slot, kNoRow);
}

void LaneSlots::await(std::uint32_t slot, std::uint32_t key) {
  free(slot);
  set(slot, key);
  next_[slot] = head_[key] ^ kNoRow;
  head_[key] = slot ^ kNoRow;
}

// The returned slot stays free until it is passed to await, so a second call before that returns
// the same slot.
std::uint32_t LaneSlots::lowest_free() {
  // Every word below first_word_ is known to have no free slot.
  for (; first_word_ < free_bits_.size(); ++first_word_) {
    if (const std::uint64_t w = free_bits_[first_word_]; w != 0)
      return first_word_ * 64 + std::uint32_t(__builtin_ctzll(w));
  }
  // A new slot: free until the caller claims it.
  const std::uint32_t slot = size();
  awaits_.push_back(kNoRow);
  next_.push_back(kNoRow);
  // Slot 64 needs a second word. Slot 10 fits in a full first word, and the set below then brings
  // first_word_ back from 1 to 0.
  if (slot / 64 >= free_bits_.size()) free_bits_.push_back(0);
  set(slot, kNoRow);
  return slot;
}

void LaneSlots::awaiting(std::uint32_t key, std::vector<std::uint32_t>& out) const {
  out.clear();
  for (std::uint32_t s = head_[key] ^ kNoRow; s != kNoRow; s = next_[s]) out.push_back(s);
  if (out.size() > 1) std::sort(out.begin(), out.end());
}

// Suppose lanes 0 to 3 are taken and 1 and 3 await key: the row sits in 1 and both are freed. Its
// first parent is awaited in 1, even if another lane awaits it too; a second parent that no lane
// awaits gets 3, the lowest free.
std::uint32_t LaneSlots::place(std::uint32_t key, std::span<const std::uint32_t> parents,
                               std::vector<std::uint32_t>& edge_lanes, bool* breaks) {
  awaiting(key, scratch_);
  // Counted before this row changes anything: only an edge to the first parent (excluded
  // below) or a lane opened earlier in the row (already a break) could change them.
  bool plain = scratch_.size() == 1 && !parents.empty();
  // Edges from several children meet here: the leftmost one carries on.
  const std::uint32_t lane = scratch_.empty() ? lowest_free() : scratch_.front();
  for (std::uint32_t s : scratch_) free(s);
  for (std::size_t k = 0; k < parents.size(); ++k) {
    const std::uint32_t parent = parents[k];
    if (parent == kNoRow) {  // not loaded: no edge, the position still counts
      // When the first parent is the missing one, the row's own lane stays free and a later
      // parent's edge may take it.
      plain = false;
      continue;
    }
    std::uint32_t edge_lane;
    if (k == 0) {
      await(lane, parent);
      edge_lane = lane;
    } else if (awaiting(parent, others_), !others_.empty()) {
      edge_lane = others_.front();
      plain = plain && others_.size() == 1 && parent != parents[0];
    } else {
      edge_lane = lowest_free();
      await(edge_lane, parent);
      plain = false;
    }
    edge_lanes.push_back(edge_lane);
  }
  if (breaks != nullptr) *breaks = !plain;
  return lane;
}

// Marks all slots free, then claims the listed ones. With 70 slots the second word has only bits 0
// to 5 set, so lowest_free cannot return a slot past the end. head_ is not reset, so no key may be
// awaited beforehand; awaits_ is refilled without set, so join must come afterwards.
void LaneSlots::restore(std::uint32_t count,
                        std::span<const std::pair<std::uint32_t, std::uint32_t>> awaiting) {
  awaits_.assign(count, kNoRow);
  next_.assign(count, kNoRow);
  free_bits_.assign((count + 63) / 64, 0);
  for (std::uint32_t s = 0; s < count; ++s) free_bits_[s / 64] |= std::uint64_t(1) << (s % 64);
  first_word_ = 0;
  for (const auto& [slot, key] : awaiting) await(slot, key);
}

// Compares every slot once; from then on set keeps differing current. Both sides hold a pointer to
// pair, so it must outlive their changes.
void LaneSlots::join(Pair& pair, LaneSlots& a, LaneSlots& b) {
  pair.a = &a;
  pair.b = &b;
  pair.differing = 0;
  const std::uint32_t n = std::max(a.size(), b.size());
  for (std::uint32_t s = 0; s < n; ++s) pair.differing += a.awaited(s) != b.awaited(s);
  a.pair_ = &pair;
  b.pair_ = &pair;
}

std::uint32_t assign_lanes(GraphIndex& graph, const std::vector<std::uint32_t>& parent_rows,
                           const std::vector<std::uint32_t>& offsets) {
  const std::uint32_t n = graph.size();
  // Laid out from the top row down, stored bottom-up: row r is position n - 1 - r.
  std::vector<std::uint32_t> row_lane;
  std::vector<std::uint32_t> lanes_by_row;
  std::vector<std::uint32_t> row_edges;
  row_lane.reserve(n);
  lanes_by_row.reserve(parent_rows.size());
  row_edges.reserve(n + 1);
  for (const auto* v : {&row_lane, &lanes_by_row, &row_edges}) prefer_huge_pages(*v);
  row_lane.resize(n);
  row_edges.resize(n + 1, 0);
  graph.lane_breaks.assign((std::size_t(n) + 63) / 64, 0);
  LaneSlots slots(n);
  for (std::uint32_t r = 0; r < n; ++r) {
    row_edges[r] = std::uint32_t(lanes_by_row.size());
    const std::span<const std::uint32_t> parents(parent_rows.data() + offsets[r],
                                                 offsets[r + 1] - offsets[r]);
    bool breaks = false;
    row_lane[r] = slots.place(r, parents, lanes_by_row, &breaks);
    if (breaks) set_lane_break(graph.lane_breaks, n - 1 - r, true);
  }
  row_edges[n] = std::uint32_t(lanes_by_row.size());

  room_for(graph, n, lanes_by_row.size());
  graph.lanes.resize(n);
  graph.edge_begin.assign(1, 0);
  graph.edge_parent.clear();
  graph.edge_lane.clear();
  for (std::uint32_t p = 0; p < n; ++p) {
    const std::uint32_t r = n - 1 - p;
    graph.lanes[p] = row_lane[r];
    std::uint32_t e = row_edges[r];
    for (std::uint32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
      // Skips the same parents as place did, which keeps e in step with the recorded lanes. With
      // five rows, parent row 3 becomes position 1.
      if (parent_rows[k] == kNoRow) continue;
      graph.edge_parent.push_back(n - 1 - parent_rows[k]);
      graph.edge_lane.push_back(lanes_by_row[e++]);
    }
    graph.edge_begin.push_back(std::uint32_t(graph.edge_parent.size()));
  }
  // A slot is added only when none is free and none is removed, so this is the number of lanes the
  // layout needed.
  return slots.size();
}

}  // namespace tessork::core::graph::detail

namespace tessork::core::graph::detail {

void index_crossings(GraphIndex& graph) {
  constexpr std::uint32_t step = GraphIndex::kCrossingStep;
  graph.crossing_begin.clear();
  graph.crossing_edges.clear();
  const std::uint32_t rows = graph.size();
  if (rows == 0) return;
  const std::uint32_t checkpoints = (rows - 1) / step + 1;  // at positions 0, step, 2 step, …
  // Edge e from position p down to q crosses checkpoint positions c with q <= c < p.
  std::vector<std::uint32_t> begin(checkpoints + 1, 0);
  auto each = [&](auto&& visit) {
    for (std::uint32_t p = rows - 1; p > 0; --p) {
      for (std::uint32_t e = graph.edge_begin[p]; e < graph.edge_begin[p + 1]; ++e) {
        // Rounds the parent up and the child down. Were step 100, an edge from 250 to 100 would
        // cross checkpoints 1 and 2, while one from 200 to 101 gives first 2 and last 1, so none.
        const std::uint32_t first = (graph.edge_parent[e] + step - 1) / step;
        const std::uint32_t last = (p - 1) / step;
        for (std::uint32_t k = first; k <= last; ++k) visit(k, e);
      }
    }
  };
  each([&](std::uint32_t k, std::uint32_t) { ++begin[k + 1]; });
  for (std::uint32_t k = 0; k < checkpoints; ++k) begin[k + 1] += begin[k];
  graph.crossing_edges.resize(begin[checkpoints]);
  std::vector<std::uint32_t> at(begin.begin(), begin.end() - 1);
  each([&](std::uint32_t k, std::uint32_t e) { graph.crossing_edges[at[k]++] = e; });
  graph.crossing_begin = std::move(begin);
}

// Gives the same lists as index_crossings, provided the rows below boundary kept their edges and
// edge numbers. It rebuilds in full when no row is kept or the old index is empty or does not
// match its edge list.
void index_crossings_above(GraphIndex& graph, std::uint32_t boundary) {
  constexpr std::uint32_t step = GraphIndex::kCrossingStep;
  const std::uint32_t rows = graph.size();
  if (rows == 0 || boundary == 0 || graph.crossing_begin.empty() ||
      graph.crossing_begin.back() != graph.crossing_edges.size())
    return index_crossings(graph);
  const std::uint32_t checkpoints = (rows - 1) / step + 1;
  const std::uint32_t old_checkpoints = std::uint32_t(graph.crossing_begin.size() - 1);
  const std::uint32_t kept_edges = graph.edge_begin[boundary];
  // A checkpoint's edges run from the highest child down, so the old edges of the rows that
  // were replaced come first in its list and the ones kept follow.
  std::vector<std::uint32_t> kept_from(checkpoints, 0), kept_to(checkpoints, 0);
  // Checkpoints past the old ones keep an empty range, since edges from rows below boundary do not
  // reach up to them.
  for (std::uint32_t k = 0; k < std::min(checkpoints, old_checkpoints); ++k) {
    std::uint32_t i = graph.crossing_begin[k];
    const std::uint32_t end = graph.crossing_begin[k + 1];
    while (i < end && graph.crossing_edges[i] >= kept_edges) ++i;
    kept_from[k] = i;
    kept_to[k] = end;
  }
  auto each_new = [&](auto&& visit) {
    for (std::uint32_t p = rows - 1; p >= boundary && p > 0; --p) {
      for (std::uint32_t e = graph.edge_begin[p]; e < graph.edge_begin[p + 1]; ++e) {
        const std::uint32_t first = (graph.edge_parent[e] + step - 1) / step;
        const std::uint32_t last = (p - 1) / step;
        for (std::uint32_t k = first; k <= last; ++k) visit(k, e);
      }
    }
  };
  std::vector<std::uint32_t> begin(checkpoints + 1, 0);
  each_new([&](std::uint32_t k, std::uint32_t) { ++begin[k + 1]; });
  for (std::uint32_t k = 0; k < checkpoints; ++k)
    begin[k + 1] += begin[k] + (kept_to[k] - kept_from[k]);
  std::vector<std::uint32_t> edges(begin[checkpoints]);
  std::vector<std::uint32_t> at(begin.begin(), begin.end() - 1);
  each_new([&](std::uint32_t k, std::uint32_t e) { edges[at[k]++] = e; });
  // at[k] now stands just past the new edges, so the kept ones follow them and the order stays
  // highest child first.
  for (std::uint32_t k = 0; k < checkpoints; ++k)
    std::copy(graph.crossing_edges.begin() + kept_from[k],
              graph.crossing_edges.begin() + kept_to[k], edges.begin() + at[k]);
  graph.crossing_begin = std::move(begin);
  graph.crossing_edges = std::move(edges);
}

}  // namespace tessork::core::graph::detail
