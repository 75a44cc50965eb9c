// Rebuilding a graph from the previous one after references moved.
//
// The row order is the outcome of taking, again and again, the newest commit whose children
// all stand above it. The new graph holds the previous graph's commits less some that left
// (with each one that left, every child of it left too) and some new ones whose parents are
// new or old (old commits never gain parents). Running that ordering on the new graph, the
// moment the rows placed so far are all the new commits plus exactly the previous graph's
// first k rows less the ones that left, what is left to order is the previous graph's rows
// from k on, with the same children still to come: from there the order is the previous one. The
// lanes work the same way: a lane slot awaits a commit exactly while an edge runs down to it, so
// the previous layout's state at row k is the set of edges crossing that row. Once the new layout's
// slots await the same commits as the previous layout's at the same point, every row below gets the
// lanes it had.
#include <algorithm>
#include <cstring>
#include <span>

#include "core/graph_internal.hpp"

namespace tessork::core::graph::detail {

namespace {

constexpr std::uint32_t kNew = 0x80000000u;  ///< marks a node number as a new commit's

struct Fresh {
  std::vector<git_oid> ids;
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> parent_begin{0};
  std::vector<std::uint32_t> parents;  ///< kNew | index, or the old position
};

/// The rest of a layout whose slots hold, for good, the same commits as the previous layout's
/// but in other places. While each slot of one layout maps to a slot of the other that awaits
/// the same commit (free to free), a row's lanes follow from its previous lanes through that
/// map, which only the rows where a layout picks the lowest free slot or where edges meet
/// change. So the rows are laid out again from the previous lanes alone, without a second
/// layout run beside.
class MappedLayout {
 public:
  /// False when the two layouts' slots do not await the same commits (as many slots each).
  bool start(const LaneSlots& now, const LaneSlots& then, std::uint32_t keys) {
    const std::uint32_t m = std::max(now.size(), then.size());
    if (m > 0xffff) return false;  // a key's count of slots would not fit
    std::vector<std::pair<std::uint32_t, std::uint32_t>> a, b;  // (key, slot), free last
    for (std::uint32_t slot = 0; slot < m; ++slot) {
      a.emplace_back(then.awaited(slot), slot);
      b.emplace_back(now.awaited(slot), slot);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (std::uint32_t i = 0; i < m; ++i)
      if (a[i].first != b[i].first) return false;
    moved_ = 0;
    map_.assign(m, 0);
    back_.assign(m, 0);
    then_awaits_.assign(m, kNoRow);
    now_free_.assign((m + 63) / 64, 0);
    count_.assign(keys, 0);
    for (std::uint32_t i = 0; i < m; ++i) {
      map_[a[i].second] = b[i].second;
      back_[b[i].second] = a[i].second;
      then_awaits_[a[i].second] = a[i].first;
      if (a[i].first == kNoRow) {
        now_free_[b[i].second / 64] |= std::uint64_t(1) << (b[i].second % 64);
      } else {
        ++count_[a[i].first];
        moved_ += a[i].second != b[i].second;
      }
    }
    now_size_ = now.size();
    covered_ = m;
    return true;
  }

  /// Lays out row `key` again, whose lane was `lane` and whose edges ran to `parents` in
  /// `edge_lanes`; both lanes are replaced by the new ones.
  std::uint32_t place(std::uint32_t key, std::uint32_t lane, std::span<const std::uint32_t> parents,
                      std::span<std::uint32_t> edge_lanes) {
    // Most rows: one slot awaited the commit, and its edges run on in slots already mapped.
    if (count_[key] == 1 && lane < covered_ && !parents.empty()) [[likely]] {
      std::size_t k = 1;
      for (; k < parents.size(); ++k)
        if (count_[parents[k]] != 1 || edge_lanes[k] >= covered_ || parents[k] == parents[0]) break;
      if (k == parents.size()) {
        const std::uint32_t to = map_[lane];
        count_[key] = 0;
        then_awaits_[lane] = parents[0];
        ++count_[parents[0]];
        edge_lanes[0] = to;
        for (k = 1; k < parents.size(); ++k) edge_lanes[k] = map_[edge_lanes[k]];
        return to;
      }
    }
    return place_any(key, lane, parents, edge_lanes);
  }

 private:
  std::uint32_t place_any(std::uint32_t key, std::uint32_t lane,
                          std::span<const std::uint32_t> parents,
                          std::span<std::uint32_t> edge_lanes) {
    cover(lane);
    for (std::uint32_t e : edge_lanes) cover(e);
    std::uint32_t to;
    if (const std::uint32_t c = count_[key]; c == 0) {
      to = lowest_free();
      pin(lane, to);
    } else {
      if (c == 1) {
        to = map_[lane];
        release(lane);
      } else {
        // Edges from several children meet: the leftmost one of this layout carries on.
        to = kNoRow;
        for (std::uint32_t s = 0; s < map_.size(); ++s) {
          if (then_awaits_[s] != key) continue;
          to = std::min(to, map_[s]);
          release(s);
        }
        pin(lane, to);
      }
      count_[key] = 0;
    }
    for (std::size_t k = 0; k < parents.size(); ++k) {
      const std::uint32_t parent = parents[k];
      const std::uint32_t was = edge_lanes[k];
      std::uint32_t now;
      if (k == 0) {
        now = to;
        claim(lane, parent);
      } else if (const std::uint32_t c = count_[parent]; c == 1) {
        now = map_[was];
      } else if (c > 1) {
        now = kNoRow;
        for (std::uint32_t s = 0; s < map_.size(); ++s)
          if (then_awaits_[s] == parent) now = std::min(now, map_[s]);
      } else {
        now = lowest_free();
        pin(was, now);
        claim(was, parent);
      }
      edge_lanes[k] = now;
    }
    return to;
  }

 public:
  std::uint32_t size() const { return now_size_; }
  /// Whether every awaiting slot is where it was: from here on the previous lanes hold.
  bool met() const { return moved_ == 0; }

  /// Carries rows `checkpoint` + 1 … `at` (none of them a lane break, the next one to lay out
  /// being `at`) on through the map at once: the map stays as it is across rows that only
  /// carry their lanes on, so each lane is the map's image of what it was. The previous
  /// layout's slots before row `checkpoint` are then the edges crossing it, as the graph's
  /// index lists them: those from the rows carried on (their lanes read before they are
  /// replaced), and the slots awaiting a commit at or below it now. Returns the highest
  /// previous slot those rows used.
  std::uint32_t carry_on(GraphIndex& graph, std::uint32_t checkpoint, std::uint32_t at) {
    const std::uint32_t k = checkpoint / GraphIndex::kCrossingStep;
    const std::uint32_t from_edge = graph.edge_begin[checkpoint + 1];
    const std::uint32_t to_edge = graph.edge_begin[at + 1];
    awaiting_.clear();
    for (std::uint32_t s = 0; s < covered_; ++s) {
      const std::uint32_t key = then_awaits_[s];
      if (key == kNoRow) continue;
      count_[key] = 0;
      if (key <= checkpoint) awaiting_.emplace_back(s, key);
      then_awaits_[s] = kNoRow;
    }
    for (std::uint32_t i = graph.crossing_begin[k]; i < graph.crossing_begin[k + 1]; ++i) {
      const std::uint32_t e = graph.crossing_edges[i];
      if (e < to_edge) awaiting_.emplace_back(graph.edge_lane[e], graph.edge_parent[e]);
    }
    for (const auto& [slot, key] : awaiting_) {
      cover(slot);
      then_awaits_[slot] = key;
    }
    moved_ = 0;
    std::fill(now_free_.begin(), now_free_.end(), 0);
    for (std::uint32_t s = 0; s < covered_; ++s) {
      const std::uint32_t key = then_awaits_[s];
      if (key == kNoRow) {
        now_free_[map_[s] / 64] |= std::uint64_t(1) << (map_[s] % 64);
      } else {
        ++count_[key];
        moved_ += map_[s] != s;
      }
    }
    std::uint32_t most = 0;
    auto carry = [&](std::uint32_t& lane) {
      most = std::max(most, lane);
      if (lane < covered_) lane = map_[lane];
    };
    for (std::uint32_t q = checkpoint + 1; q <= at; ++q) carry(graph.lanes[q]);
    for (std::uint32_t e = from_edge; e < to_edge; ++e) carry(graph.edge_lane[e]);
    return most;
  }

 private:
  /// Makes room for slot `slot`: slots past the end are free in both layouts.
  void cover(std::uint32_t slot) {
    if (slot < covered_) [[likely]]
      return;
    grow(slot);
  }
  [[gnu::noinline]] void grow(std::uint32_t slot) {
    while (map_.size() <= slot) {
      const auto s = std::uint32_t(map_.size());
      map_.push_back(s);
      back_.push_back(s);
      then_awaits_.push_back(kNoRow);
      if (s / 64 >= now_free_.size()) now_free_.push_back(0);
      now_free_[s / 64] |= std::uint64_t(1) << (s % 64);
    }
    covered_ = std::uint32_t(map_.size());
  }
  std::uint32_t lowest_free() {
    for (std::size_t w = 0; w < now_free_.size(); ++w) {
      if (now_free_[w] != 0) {
        const auto slot = std::uint32_t(w * 64 + std::size_t(__builtin_ctzll(now_free_[w])));
        if (slot < map_.size()) {
          now_size_ = std::max(now_size_, slot + 1);
          return slot;
        }
      }
    }
    const auto slot = std::uint32_t(map_.size());
    cover(slot);
    now_size_ = std::max(now_size_, slot + 1);
    return slot;
  }
  /// Maps `then_slot` to `now_slot`, swapping with whatever mapped there. Only ever called with
  /// both free, so no awaiting slot moves.
  void pin(std::uint32_t then_slot, std::uint32_t now_slot) {
    const std::uint32_t a = map_[then_slot], b = back_[now_slot];
    map_[then_slot] = now_slot;
    back_[now_slot] = then_slot;
    map_[b] = a;
    back_[a] = b;
  }
  void release(std::uint32_t then_slot) {
    if (then_awaits_[then_slot] != kNoRow && map_[then_slot] != then_slot) --moved_;
    then_awaits_[then_slot] = kNoRow;
    const std::uint32_t s = map_[then_slot];
    now_free_[s / 64] |= std::uint64_t(1) << (s % 64);
  }
  void claim(std::uint32_t then_slot, std::uint32_t key) {
    if (map_[then_slot] != then_slot) ++moved_;
    then_awaits_[then_slot] = key;
    ++count_[key];
    const std::uint32_t s = map_[then_slot];
    now_free_[s / 64] &= ~(std::uint64_t(1) << (s % 64));
  }

  std::vector<std::uint32_t> map_;          ///< per previous slot: the slot it is now
  std::vector<std::uint32_t> back_;         ///< the other way
  std::vector<std::uint32_t> then_awaits_;  ///< per previous slot: the key it awaits
  std::vector<std::uint64_t> now_free_;     ///< bit s: slot s is free now
  std::vector<std::uint16_t> count_;        ///< per key: the previous slots awaiting it
  std::vector<std::pair<std::uint32_t, std::uint32_t>> awaiting_;  ///< carry_on's (slot, key)
  std::uint32_t now_size_ = 0;
  std::uint32_t covered_ = 0;  ///< map_.size()
  std::uint32_t moved_ = 0;    ///< awaiting previous slots mapped to another slot
};

}  // namespace

void room_for(GraphIndex& graph, std::size_t rows, std::size_t edges) {
  // Headroom, so that the next rebuilds append in place: a copy of the arrays of a large
  // history costs more than the rest of a rebuild.
  auto grow = [](auto& v, std::size_t want) {
    if (v.capacity() < want) v.reserve(want + want / 32 + 1024);
  };
  grow(graph.ids, rows);
  grow(graph.lanes, rows);
  grow(graph.edge_begin, rows + 1);
  grow(graph.edge_parent, edges);
  grow(graph.edge_lane, edges);
}

bool update_in_place(GraphIndex& prev, CommitCache& cache, types::GraphScope scope,
                     const std::vector<git_oid>& tips, Reader& reader) {
  const std::uint32_t n = prev.size();
  if (n == 0 || !prev.whole || prev.scope != scope || reader.altered() || tips.empty())
    return false;
  // The cache holds exactly what the previous build reached, every commit of it a row.
  if (cache.commits.size() != n) return false;

  // The new commits: everything the tips reach before they meet a commit of the previous
  // graph (whose ancestors are all in it).
  Fresh fresh;
  OidMap<std::uint32_t> index_of;
  std::vector<std::vector<git_oid>> parent_ids;
  for (const auto& tip : tips) {
    if (cache.commits.contains(tip) || index_of.contains(tip)) continue;
    index_of.emplace(tip, std::uint32_t(fresh.ids.size()));
    fresh.ids.push_back(tip);
  }
  std::vector<git_oid> level;
  std::vector<CachedCommit> read;
  std::vector<char> ok;
  std::vector<CachedCommit> fresh_commits;
  for (std::size_t begin = 0; begin < fresh.ids.size();) {
    const std::size_t end = fresh.ids.size();
    level.assign(fresh.ids.begin() + std::ptrdiff_t(begin), fresh.ids.end());
    reader.read_all(level, read, ok);
    for (std::size_t i = 0; i < level.size(); ++i) {
      // A commit that cannot be read gets no row: the full build handles what that implies.
      if (!ok[i]) return false;
      for (const auto& parent : read[i].parents) {
        if (cache.commits.contains(parent) || index_of.contains(parent)) continue;
        index_of.emplace(parent, std::uint32_t(fresh.ids.size()));
        fresh.ids.push_back(parent);
      }
      fresh_commits.push_back(std::move(read[i]));
    }
    begin = end;
  }
  const auto count = std::uint32_t(fresh.ids.size());
  if (std::uint64_t(n) + count >= kNew) return false;

  // Where the old parents of new commits stand: found by one scan from the top, which ends
  // early in the usual case of new commits on recent ones.
  OidMap<std::uint32_t> old_position;
  for (const auto& c : fresh_commits)
    for (const auto& parent : c.parents)
      if (!index_of.contains(parent)) old_position.emplace(parent, kNoRow);
  std::size_t unplaced = old_position.size();
  for (std::uint32_t p = n; p-- > 0 && unplaced > 0;) {
    if (auto it = old_position.find(prev.ids[p]);
        it != old_position.end() && it->second == kNoRow) {
      it->second = p;
      --unplaced;
    }
  }
  if (unplaced > 0) return false;  // the cache and the graph disagree

  for (std::uint32_t i = 0; i < count; ++i) {
    fresh.times.push_back(fresh_commits[i].time);
    for (const auto& parent : fresh_commits[i].parents) {
      if (auto it = index_of.find(parent); it != index_of.end())
        fresh.parents.push_back(kNew | it->second);
      else
        fresh.parents.push_back(old_position.at(parent));
    }
    fresh.parent_begin.push_back(std::uint32_t(fresh.parents.size()));
  }

  // Children still to be placed, per old position and per new commit.
  std::vector<std::uint32_t> remaining(n, 0);
  for (std::uint32_t parent : prev.edge_parent) ++remaining[parent];
  std::vector<std::uint32_t> heads;
  for (std::uint32_t p = 0; p < n; ++p)
    if (remaining[p] == 0) heads.push_back(p);
  std::vector<std::uint32_t> fresh_remaining(count, 0);
  for (std::uint32_t ref : fresh.parents) {
    if (ref & kNew)
      ++fresh_remaining[ref & ~kNew];
    else
      ++remaining[ref];
  }
  // The commits that left (an amend, a reset, a force-push, a deleted branch): an old commit
  // stays while it is a tip or has a child that stays, so the ones that left are the old
  // top-most commits that are neither, and then each parent all of whose children left and
  // that is no tip. Their edges no longer count; what they leave childless is a new top.
  auto is_tip = [&](std::uint32_t p) {
    return std::binary_search(tips.begin(), tips.end(), prev.ids[p],
                              [](const git_oid& a, const git_oid& b) { return id_before(a, b); });
  };
  std::vector<std::uint32_t> gone;  // old positions
  std::vector<std::uint32_t> tops;  // old positions that stay with no child above them
  for (std::uint32_t h : heads) {
    if (remaining[h] != 0) continue;
    (is_tip(h) ? tops : gone).push_back(h);
  }
  for (std::size_t g = 0; g < gone.size(); ++g) {
    const std::uint32_t p = gone[g];
    for (std::uint32_t e = prev.edge_begin[p]; e < prev.edge_begin[p + 1]; ++e) {
      const std::uint32_t parent = prev.edge_parent[e];
      if (--remaining[parent] == 0) (is_tip(parent) ? tops : gone).push_back(parent);
    }
  }
  const auto gone_count = std::uint32_t(gone.size());
  if (gone_count >= n) return false;  // nothing of the old graph is left: build afresh
  std::int64_t deepest_gone_row = -1;
  for (std::uint32_t p : gone)
    deepest_gone_row = std::max<std::int64_t>(deepest_gone_row, n - 1 - p);

  auto old_time = [&](std::uint32_t p) {
    return cache.commits.time(cache.commits.find(prev.ids[p]));
  };
  std::vector<Ready> queue;
  for (std::uint32_t i = 0; i < count; ++i)
    if (fresh_remaining[i] == 0) queue.push_back(Ready{fresh.times[i], fresh.ids[i], kNew | i});
  for (std::uint32_t h : tops) queue.push_back(Ready{old_time(h), prev.ids[h], h});
  std::make_heap(queue.begin(), queue.end(), ReadyLess{});

  // The new order is taken until the rows placed are every new commit and exactly the old
  // rows above some row k, less the ones that left (all of which stand above k): from there
  // on the commits still to place and their children still to come are the old ones at row
  // k, so the rest of the order is the old one.
  std::vector<std::uint32_t> top;  // the new order's first rows, as node numbers
  std::uint32_t new_placed = 0, old_placed = 0;
  std::int64_t deepest_old_row = deepest_gone_row;
  auto met = [&] {
    return new_placed == count && std::int64_t(old_placed) + gone_count == deepest_old_row + 1;
  };
  auto release = [&](std::uint32_t ref) {
    if (ref & kNew) {
      const std::uint32_t i = ref & ~kNew;
      if (--fresh_remaining[i] == 0)
        queue.push_back(Ready{fresh.times[i], fresh.ids[i], ref});
      else
        return;
    } else {
      if (--remaining[ref] == 0)
        queue.push_back(Ready{old_time(ref), prev.ids[ref], ref});
      else
        return;
    }
    std::push_heap(queue.begin(), queue.end(), ReadyLess{});
  };
  while (!met()) {
    if (queue.empty()) return false;
    std::pop_heap(queue.begin(), queue.end(), ReadyLess{});
    const std::uint32_t node = queue.back().node;
    queue.pop_back();
    top.push_back(node);
    if (node & kNew) {
      ++new_placed;
      const std::uint32_t i = node & ~kNew;
      for (std::uint32_t k = fresh.parent_begin[i]; k < fresh.parent_begin[i + 1]; ++k)
        release(fresh.parents[k]);
    } else {
      ++old_placed;
      deepest_old_row = std::max<std::int64_t>(deepest_old_row, n - 1 - node);
      for (std::uint32_t e = prev.edge_begin[node]; e < prev.edge_begin[node + 1]; ++e)
        release(prev.edge_parent[e]);
    }
  }
  const auto k = std::uint32_t(deepest_old_row + 1);  // old rows [0, k) are replaced
  const auto t = std::uint32_t(top.size());           // by this many new top rows
  const std::uint32_t total = n - gone_count + count;

  // Lanes of the top rows, keyed by the new positions. The old rows below them keep their
  // positions (positions count from the bottom), so those are their keys.
  std::vector<std::uint32_t> new_row(count), old_top_row(k, kNoRow);
  for (std::uint32_t r = 0; r < t; ++r) {
    if (top[r] & kNew)
      new_row[top[r] & ~kNew] = r;
    else
      old_top_row[n - 1 - top[r]] = r;
  }
  auto key = [&](std::uint32_t ref) {
    if (ref & kNew) return total - 1 - new_row[ref & ~kNew];
    const std::uint32_t old_row = n - 1 - ref;
    return old_row < k ? total - 1 - old_top_row[old_row] : ref;
  };
  LaneSlots now(total);
  std::vector<std::uint32_t> parents, top_lanes, top_edge_lanes, top_edge_keys, top_edge_at{0};
  std::vector<char> top_breaks;
  for (std::uint32_t r = 0; r < t; ++r) {
    parents.clear();
    const std::uint32_t node = top[r];
    if (node & kNew) {
      const std::uint32_t i = node & ~kNew;
      for (std::uint32_t e = fresh.parent_begin[i]; e < fresh.parent_begin[i + 1]; ++e)
        parents.push_back(key(fresh.parents[e]));
    } else {
      for (std::uint32_t e = prev.edge_begin[node]; e < prev.edge_begin[node + 1]; ++e)
        parents.push_back(key(prev.edge_parent[e]));
    }
    bool breaks = false;
    top_lanes.push_back(now.place(total - 1 - r, parents, top_edge_lanes, &breaks));
    top_breaks.push_back(breaks);
    top_edge_keys.insert(top_edge_keys.end(), parents.begin(), parents.end());
    top_edge_at.push_back(std::uint32_t(top_edge_keys.size()));
  }

  // The previous layout's slots at row k: the edges from the rows above that run past it.
  const std::uint32_t boundary = n - k;  // positions [0, boundary) are the old rows below k
  std::vector<std::pair<std::uint32_t, std::uint32_t>> crossing;
  std::uint32_t slots_above = 0;
  for (std::uint32_t p = boundary; p < n; ++p) {
    slots_above = std::max(slots_above, prev.lanes[p] + 1);
    for (std::uint32_t e = prev.edge_begin[p]; e < prev.edge_begin[p + 1]; ++e) {
      slots_above = std::max(slots_above, prev.edge_lane[e] + 1);
      if (prev.edge_parent[e] < boundary)
        crossing.emplace_back(prev.edge_lane[e], prev.edge_parent[e]);
    }
  }
  LaneSlots then(total);
  then.restore(slots_above, crossing);
  LaneSlots::Pair pair;
  LaneSlots::join(pair, now, then);
  // Until the two agree, the old rows below are laid out again (same order, same parents,
  // maybe new lanes), their lanes written in place at once: nothing below can fail, and nothing
  // below reads the lanes of rows laid out again (a layout reads only parents). A history whose
  // lanes shifted for good is laid out to its end here, so no copy of its lanes is made.
  std::vector<std::uint32_t> scratch, edge_lanes;
  // Layouts that have not met again within a few thousand rows have, as a rule, their
  // long-lived lines in other slots for good: the rest is laid out without looking.
  constexpr std::uint32_t kLookFor = 4096;
  // Layouts whose slots await the same commits in other places are carried on through the map
  // between their slots, far cheaper than two layouts side by side.
  constexpr std::uint32_t kTryMapAfter = 256;
  bool looking = true;
  std::uint32_t p = boundary;  // the next old position to lay out, counting down
  // The breaks of the rows kept (those laid out again are marked as they are laid out), when
  // the previous graph knows them.
  std::vector<std::uint64_t>& breaks = prev.lane_breaks;
  const bool breaks_known = breaks.size() == (std::size_t(n) + 63) / 64;
  if (!breaks_known) breaks.clear();
  MappedLayout mapped;
  bool is_mapped = false;
  std::uint32_t next_try = kTryMapAfter;
  for (; p > 0 && (!looking || pair.differing != 0); --p) {
    const std::uint32_t at = p - 1;
    if (looking && boundary - p >= next_try) {
      is_mapped = mapped.start(now, then, boundary);
      next_try *= 2;
      if (is_mapped || next_try > kLookFor) {
        LaneSlots::part(pair);
        looking = false;
      }
      if (is_mapped) break;
    }
    const std::span<const std::uint32_t> row_parents(prev.edge_parent.data() + prev.edge_begin[at],
                                                     prev.edge_begin[at + 1] - prev.edge_begin[at]);
    if (looking) {
      scratch.clear();
      then.place(at, row_parents, scratch);
    }
    edge_lanes.clear();
    bool row_breaks = false;
    prev.lanes[at] = now.place(at, row_parents, edge_lanes, &row_breaks);
    if (breaks_known) set_lane_break(breaks, at, row_breaks);
    std::copy(edge_lanes.begin(), edge_lanes.end(),
              prev.edge_lane.begin() + std::ptrdiff_t(prev.edge_begin[at]));
  }
  std::uint32_t then_size = then.size();
  if (is_mapped) {
    std::uint32_t most = 0;  // the previous layout's highest slot in the rows laid out again
    // Long stretches without a break are carried on at once from a checkpoint: the edges
    // crossing it are indexed.
    const std::uint32_t step = GraphIndex::kCrossingStep;
    const bool can_carry = breaks_known && prev.crossing_begin.size() == (n - 1) / step + 2 &&
                           prev.crossing_begin.back() == prev.crossing_edges.size();
    constexpr std::uint32_t kCarryFrom = 256;   // rows: fewer are laid out one by one
    std::int64_t next_break = std::int64_t(p);  // the highest break below the rows laid out
    for (; p > 0 && !mapped.met(); --p) {
      const std::uint32_t at = p - 1;
      if (can_carry) {
        if (next_break > std::int64_t(at)) {
          next_break = -1;
          for (std::size_t w = at / 64 + 1; w-- > 0;) {
            std::uint64_t bits = breaks[w];
            if (w == at / 64 && at % 64 != 63) bits &= (std::uint64_t(2) << (at % 64)) - 1;
            if (bits != 0) {
              next_break = std::int64_t(w * 64 + 63 - std::size_t(__builtin_clzll(bits)));
              break;
            }
          }
        }
        // The lowest checkpoint above that break.
        const std::uint64_t checkpoint = (std::uint64_t(next_break + 1) + step - 1) / step * step;
        if (checkpoint + kCarryFrom <= at) {
          most = std::max(most, mapped.carry_on(prev, std::uint32_t(checkpoint), at));
          p = std::uint32_t(checkpoint) + 2;  // the loop steps on to the checkpoint's row
          continue;
        }
      }
      const std::uint32_t b = prev.edge_begin[at], e = prev.edge_begin[at + 1];
      most = std::max(most, prev.lanes[at]);
      for (std::uint32_t x = b; x < e; ++x) most = std::max(most, prev.edge_lane[x]);
      prev.lanes[at] = mapped.place(
          at, prev.lanes[at], std::span<const std::uint32_t>(prev.edge_parent.data() + b, e - b),
          std::span<std::uint32_t>(prev.edge_lane.data() + b, e - b));
    }
    then_size = std::max(then_size, most + 1);
  }
  const std::uint32_t kept = p;  // positions [0, kept) keep their lanes as they are

  std::uint32_t lane_count = is_mapped ? mapped.size() : now.size();
  if (kept > 0 && lane_count < prev.lane_count) {
    if (then_size < prev.lane_count) {
      lane_count = prev.lane_count;  // a row below used the last slot
    } else {
      std::uint32_t most = 0;
      for (std::uint32_t q = 0; q < kept; ++q) most = std::max(most, prev.lanes[q] + 1);
      for (std::uint32_t e = 0; e < prev.edge_begin[kept]; ++e)
        most = std::max(most, prev.edge_lane[e] + 1);
      lane_count = std::max(lane_count, most);
    }
  }

  // Everything is known: the old top rows give way to the new ones, and the cache follows the
  // commits.
  std::vector<git_oid> top_ids(t);
  for (std::uint32_t r = 0; r < t; ++r)
    top_ids[r] = top[r] & kNew ? fresh.ids[top[r] & ~kNew] : prev.ids[top[r]];
  std::vector<git_oid> gone_ids;
  gone_ids.reserve(gone_count);
  for (std::uint32_t g : gone) gone_ids.push_back(prev.ids[g]);
  if (breaks_known) {
    breaks.resize((std::size_t(total) + 63) / 64);
    if (boundary % 64 != 0) breaks[boundary / 64] &= (std::uint64_t(1) << (boundary % 64)) - 1;
    std::fill(
        breaks.begin() + std::ptrdiff_t(std::min<std::size_t>(breaks.size(), boundary / 64 + 1)),
        breaks.end(), 0);
    for (std::uint32_t r = 0; r < t; ++r)
      if (top_breaks[r]) set_lane_break(breaks, total - 1 - r, true);
  }
  prev.ids.resize(boundary);
  prev.lanes.resize(boundary);
  prev.edge_begin.resize(boundary + 1);
  prev.edge_parent.resize(prev.edge_begin[boundary]);
  prev.edge_lane.resize(prev.edge_begin[boundary]);
  room_for(prev, total, prev.edge_begin[boundary] + std::uint32_t(top_edge_keys.size()));
  // Positions ascend from the bottom, so the top rows are appended last row first.
  for (std::uint32_t r = t; r-- > 0;) {
    prev.ids.push_back(top_ids[r]);
    prev.lanes.push_back(top_lanes[r]);
    for (std::uint32_t e = top_edge_at[r]; e < top_edge_at[r + 1]; ++e) {
      prev.edge_parent.push_back(top_edge_keys[e]);
      prev.edge_lane.push_back(top_edge_lanes[e]);
    }
    prev.edge_begin.push_back(std::uint32_t(prev.edge_parent.size()));
  }
  prev.lane_count = lane_count;
  index_crossings_above(prev, boundary);
  prev.search_texts.reset();
  if (gone_count > 0) {
    for (const auto& id : gone_ids) {
      cache.commits.erase(id);
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) cache.commits.add(fresh.ids[i], fresh_commits[i]);
  return true;
}

}  // namespace tessork::core::graph::detail
