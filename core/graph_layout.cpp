// Lane assignment: which lane each row sits in and in which lane each edge to a parent runs.
#include <algorithm>
#include <functional>
#include <queue>

#include "graph_internal.hpp"

namespace tessork::core::graph::detail {

namespace {

/// The lane slots: each free or awaiting one row (an edge is heading down towards it). The
/// slots awaiting a row are indexed by that row so that a row finds them without a scan, and
/// the free slots sit in a min-heap (entries made stale by a later claim are skipped).
class Slots {
 public:
  explicit Slots(std::size_t rows) : awaited_by_(rows) {}

  std::uint32_t size() const { return std::uint32_t(awaits_.size()); }

  /// The slots awaiting `row`, ascending.
  std::vector<std::uint32_t>& awaiting(std::uint32_t row) {
    auto& list = awaited_by_[row];
    std::sort(list.begin(), list.end());
    return list;
  }

  void free(std::uint32_t slot) {
    if (awaits_[slot] == kNoRow) return;
    auto& list = awaited_by_[awaits_[slot]];
    list.erase(std::find(list.begin(), list.end(), slot));
    awaits_[slot] = kNoRow;
    free_.push(slot);
  }

  /// The lowest free slot, or a new one at the end.
  std::uint32_t lowest_free() {
    while (!free_.empty()) {
      const std::uint32_t s = free_.top();
      if (awaits_[s] == kNoRow) return s;
      free_.pop();
    }
    awaits_.push_back(kNoRow);
    free_.push(size() - 1);
    return size() - 1;
  }

  void await(std::uint32_t slot, std::uint32_t row) {
    free(slot);
    awaits_[slot] = row;
    awaited_by_[row].push_back(slot);
  }

 private:
  std::vector<std::uint32_t> awaits_;  ///< per slot: the awaited row, or kNoRow when free
  std::vector<std::vector<std::uint32_t>> awaited_by_;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_;
};

}  // namespace

std::uint32_t assign_lanes(GraphIndex& graph, const std::vector<std::uint32_t>& parent_rows,
                           const std::vector<std::uint32_t>& offsets) {
  std::vector<Entry>& entries = graph.entries;
  graph.edge_rows.clear();
  graph.edge_lanes.clear();
  graph.edge_rows.reserve(parent_rows.size());
  graph.edge_lanes.reserve(parent_rows.size());
  std::vector<std::uint32_t> edge_begin(entries.size() + 1, 0);
  Slots slots(entries.size());
  std::uint32_t lane_count = 0;
  for (std::uint32_t r = 0; r < entries.size(); ++r) {
    Entry& entry = entries[r];
    std::uint32_t lane;
    auto& waiting = slots.awaiting(r);
    if (!waiting.empty()) {
      // Edges from several children meet here: the leftmost one carries on.
      lane = waiting.front();
    } else {
      lane = slots.lowest_free();
    }
    while (!slots.awaiting(r).empty()) slots.free(slots.awaiting(r).back());

    edge_begin[r] = std::uint32_t(graph.edge_rows.size());
    const std::uint32_t begin = offsets[r], end = offsets[r + 1];
    for (std::uint32_t k = begin; k < end; ++k) {
      const std::uint32_t parent = parent_rows[k];
      if (parent == kNoRow) continue;  // not loaded: no edge, the position still counts
      std::uint32_t edge_lane;
      if (k == begin) {
        slots.await(lane, parent);
        edge_lane = lane;
      } else if (auto& others = slots.awaiting(parent); !others.empty()) {
        edge_lane = others.front();
      } else {
        edge_lane = slots.lowest_free();
        slots.await(edge_lane, parent);
      }
      graph.edge_rows.push_back(parent);
      graph.edge_lanes.push_back(edge_lane);
    }
    entry.lane = lane;
    lane_count = std::max(lane_count, slots.size());
  }
  edge_begin[entries.size()] = std::uint32_t(graph.edge_rows.size());
  // The edge arrays are complete: only now are their buffers where they stay.
  for (std::uint32_t r = 0; r < entries.size(); ++r) {
    const std::size_t at = edge_begin[r], n = edge_begin[r + 1] - edge_begin[r];
    entries[r].parent_indices = std::span<const std::uint32_t>(graph.edge_rows.data() + at, n);
    entries[r].parent_lanes = std::span<const std::uint32_t>(graph.edge_lanes.data() + at, n);
  }
  return lane_count;
}

}  // namespace tessork::core::graph::detail
