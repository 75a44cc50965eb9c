// Building the commit graph: tips of the scope, discovery of every reachable commit, row order
// and the pruning of the commit cache.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "core/git2.hpp"
#include "core/graph_internal.hpp"

namespace tessork::core::graph {

namespace {

bool same(const git_oid& a, const git_oid& b) {
  return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
}

/// Commit id to node number, open addressing over the ids' leading bytes (already uniform).
class NodeTable {
 public:
  /// Slots for `expect` ids (slots are written, so they cost memory), room for `room` ids
  /// (room never used costs none).
  NodeTable(std::size_t expect, std::size_t room) {
    std::size_t cap = 1024;
    while (cap < expect * 2) cap <<= 1;
    slots_.reserve(cap);
    detail::prefer_huge_pages(slots_);
    slots_.assign(cap, kEmpty);
    ids_.reserve(std::max(expect, room));
    detail::prefer_huge_pages(ids_);
  }

  std::uint32_t size() const { return std::uint32_t(ids_.size()); }
  const git_oid& id(std::uint32_t n) const { return ids_[n]; }

  /// The node of `id`, made (numbered next) when new; `made` tells which.
  std::uint32_t get(const git_oid& id, bool& made) {
    if ((ids_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t at = hash(id) & (slots_.size() - 1);
    for (;;) {
      const std::uint32_t n = slots_[at];
      if (n == kEmpty) break;
      if (same(ids_[n], id)) {
        made = false;
        return n;
      }
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = std::uint32_t(ids_.size());
    ids_.push_back(id);
    made = true;
    return slots_[at];
  }

  void prefetch_id(std::uint32_t n) const { __builtin_prefetch(&ids_[n]); }

  void prefetch(const git_oid& id) const {
    __builtin_prefetch(&slots_[hash(id) & (slots_.size() - 1)]);
  }

  std::optional<std::uint32_t> find(const git_oid& id) const {
    std::size_t at = hash(id) & (slots_.size() - 1);
    for (;;) {
      const std::uint32_t n = slots_[at];
      if (n == kEmpty) return std::nullopt;
      if (same(ids_[n], id)) return n;
      at = (at + 1) & (slots_.size() - 1);
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static std::size_t hash(const git_oid& id) {
    std::uint64_t h;
    std::memcpy(&h, id.id, sizeof h);
    return std::size_t(h);
  }
  void grow() {
    std::vector<std::uint32_t> bigger(slots_.size() * 2, kEmpty);
    for (std::uint32_t n = 0; n < ids_.size(); ++n) {
      std::size_t at = hash(ids_[n]) & (bigger.size() - 1);
      while (bigger[at] != kEmpty) at = (at + 1) & (bigger.size() - 1);
      bigger[at] = n;
    }
    slots_ = std::move(bigger);
  }

  std::vector<std::uint32_t> slots_;
  std::vector<git_oid> ids_;
};

/// A node as the row order reads it.
constexpr std::int64_t kUnreadTime = INT64_MIN;  // no commit time is this (see signature_time)
struct Node {
  std::int64_t time = kUnreadTime;  ///< kUnreadTime: a commit that could not be read
  std::uint64_t key = 0;            ///< the id's leading bytes, as a number that orders alike
  std::uint32_t first_edge = 0;     ///< into the edge list; the next node's is the end
};

struct Queued {
  std::int64_t time;
  std::uint64_t key;
  std::uint32_t node;
};

std::uint64_t leading_bytes(const git_oid& id) {
  std::uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | id.id[i];
  return k;
}

constexpr std::size_t kRowsAhead = 16;

}  // namespace

namespace detail {

Result<GraphIndex> build_from_tips(git_repository* repo, CommitCache& cache,
                                   types::GraphScope scope, const std::vector<git_oid>& tips_in,
                                   Reader& reader, std::shared_ptr<PageHelpers> helpers) {
  (void)repo;
  const std::vector<git_oid>* tips = &tips_in;
  GraphIndex graph;
  graph.scope = scope;
  if (tips->empty()) return graph;

  // Discovery, one generation of parents at a time so that each generation's unread commits
  // can be read together. Every node met is visited exactly once, in numbering order, so the
  // parent lists can be stored flat, as node numbers, in that order. Row order below depends
  // only on the set of commits and their edges, never on the order they were met.
  // Room for what the cache or the commit-graph file says the history holds, so that the
  // tables need not grow (and briefly exist twice) on the way.
  const std::size_t expect = std::max<std::size_t>(
      std::max<std::size_t>(cache.commits.size(), reader.expected_commits()) + 64, 1024);
  // A commit-graph file is written now and then, so commits made since are usually above it:
  // room for some of them keeps the id list from being copied when they are met.
  const std::size_t room = expect + expect / 32;
  NodeTable table(expect, room);
  constexpr std::uint32_t kUnread = CommitStore::npos;
  std::vector<std::uint32_t> data;  // per node: its number in the cache, or kUnread
  // What the row order reads of each node, side by side: it visits the nodes in an order
  // far from their numbering, and each array apart would cost a wait on memory of its own.
  std::vector<Node> nodes;
  std::vector<std::uint32_t> pending;  // per node: children not yet placed
  std::vector<std::uint32_t> edges;
  data.reserve(room);
  nodes.reserve(room + 1);
  pending.reserve(room);
  edges.reserve(room + room / 8);
  prefer_huge_pages(data);
  prefer_huge_pages(nodes);
  prefer_huge_pages(pending);
  prefer_huge_pages(edges);
  // Nothing this build meets can be in a cache that starts empty: its own additions are of
  // nodes met once each.
  const bool cache_was_empty = cache.commits.size() == 0;
  // Where the commit-graph file lists a node, when known without searching the file: a
  // commit read there names its parents by position, so the walk down a history the file
  // covers searches the file only for the tips (and below commits it does not list).
  const CommitGraphFile* file = reader.graph_file();
  constexpr std::uint32_t kNoPosition = UINT32_MAX;
  std::vector<std::uint32_t> position;
  if (file != nullptr) position.reserve(room);
  prefer_huge_pages(position);
  auto node_for = [&](const git_oid& id) {
    bool made = false;
    const std::uint32_t n = table.get(id, made);
    if (made) {
      data.push_back(kUnread);
      nodes.push_back(Node{});
      pending.push_back(0);
      if (file != nullptr) position.push_back(kNoPosition);
    }
    return n;
  };
  for (const auto& tip : *tips) node_for(tip);

  std::vector<git_oid> missing;
  std::vector<std::uint32_t> missing_nodes;
  std::vector<CachedCommit> fresh;
  std::vector<char> fresh_ok;
  CachedCommit one;
  std::vector<std::uint32_t> one_parents;
  std::vector<std::uint32_t>
      level_parents;  // parents' positions of the level's nodes read in the file
  std::vector<std::uint32_t> level_parents_at;  // per node of the level, into it, or kNoPosition
  // The parents of the level's nodes read here (not cached), and per node where its run
  // starts and how long it is: the cache takes these commits only once the walk is done.
  std::vector<git_oid> level_ids;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> level_span;
  auto keep_parents = [&](std::uint32_t n, std::uint32_t level_begin,
                          const std::vector<git_oid>& parents) {
    level_span[n - level_begin] = {std::uint32_t(level_ids.size()), std::uint32_t(parents.size())};
    level_ids.insert(level_ids.end(), parents.begin(), parents.end());
  };
  // Untouched room costs nothing, so the cache may reserve for every packed object; its
  // lookup slots are written, so they are sized only for the commits known to be there (the
  // commit-graph file's, with room for some made since), and only when the cache holds fewer.
  cache.commits.reserve(std::max(room, reader.packed_objects()));
  if (const std::size_t listed = reader.expected_commits(); listed > cache.commits.size())
    cache.commits.expect(listed + listed / 32);
  std::uint32_t level_begin = 0;
  while (level_begin < table.size()) {
    const std::uint32_t level_end = table.size();
    missing.clear();
    missing_nodes.clear();
    level_parents.clear();
    level_ids.clear();
    level_span.assign(level_end - level_begin, {0, 0});
    if (file != nullptr) level_parents_at.assign(level_end - level_begin, kNoPosition);
    // The lookups of a level are independent: each asks for what a node a few places ahead
    // will touch, so that the memory waits overlap instead of coming one after another.
    // A file's row names the parents by position, whose ids are asked for once the row
    // has come.
    constexpr std::uint32_t kAhead = 8;
    for (std::uint32_t n = level_begin; n < level_end; ++n) {
      if (const std::uint32_t m = n + 2 * kAhead;
          file != nullptr && m < level_end && position[m] != kNoPosition)
        file->prefetch(position[m]);
      if (const std::uint32_t m = n + kAhead; m < level_end) {
        if (!cache_was_empty) cache.commits.prefetch(table.id(m));
        if (file != nullptr && position[m] != kNoPosition) file->prefetch_parents(position[m]);
      }
      const std::uint32_t cached = cache_was_empty ? kUnread : cache.commits.find(table.id(n));
      if (cached != kUnread) {
        data[n] = cached;
        nodes[n].time = cache.commits.time(cached);
        continue;
      }
      if (file != nullptr) {
        std::uint32_t at = position[n];
        if (at == kNoPosition) at = file->position(table.id(n)).value_or(kNoPosition);
        if (at != kNoPosition && file->read_at(at, one, &one_parents)) {
          nodes[n].time = one.time;
          keep_parents(n, level_begin, one.parents);
          level_parents_at[n - level_begin] = std::uint32_t(level_parents.size());
          level_parents.insert(level_parents.end(), one_parents.begin(), one_parents.end());
          continue;
        }
      }
      missing.push_back(table.id(n));
      missing_nodes.push_back(n);
    }
    if (!missing.empty()) {
      reader.read_all(missing, fresh, fresh_ok);
      for (std::size_t i = 0; i < missing.size(); ++i) {
        // An unreadable commit (missing object, shallow boundary) gets no row and leads nowhere.
        if (!fresh_ok[i]) continue;
        nodes[missing_nodes[i]].time = fresh[i].time;
        keep_parents(missing_nodes[i], level_begin, fresh[i].parents);
      }
    }
    auto parents_of = [&](std::uint32_t n) -> std::span<const git_oid> {
      if (data[n] != kUnread) return cache.commits.parents(data[n]);
      const auto [at, count] = level_span[n - level_begin];
      return {level_ids.data() + at, count};
    };
    for (std::uint32_t n = level_begin; n < level_end; ++n) {
      if (const std::uint32_t m = n + kAhead; m < level_end && nodes[m].time != kUnreadTime)
        for (const auto& parent : parents_of(m)) table.prefetch(parent);
      nodes[n].first_edge = std::uint32_t(edges.size());
      if (nodes[n].time != kUnreadTime) {
        nodes[n].key = leading_bytes(table.id(n));
        const std::uint32_t from =
            file != nullptr ? level_parents_at[n - level_begin] : kNoPosition;
        std::uint32_t k = 0;
        for (const auto& parent : parents_of(n)) {
          const std::uint32_t p = node_for(parent);
          if (from != kNoPosition) position[p] = level_parents[from + k];
          ++k;
          ++pending[p];
          edges.push_back(p);
        }
      }
    }
    level_begin = level_end;
  }
  const std::uint32_t node_count = table.size();
  nodes.push_back(Node{kUnreadTime, 0, std::uint32_t(edges.size())});  // the last one's end
  reader.done_reading();

  // The commits read here go into the cache on a thread of their own while the rows are
  // ordered and laid out: nothing below reads the cache or writes what this reads.
  auto fill_cache = [&] {
    std::vector<git_oid> parents;
    for (std::uint32_t n = 0; n < node_count; ++n) {
      if (const std::uint32_t m = n + kRowsAhead; m < node_count) {
        cache.commits.prefetch(table.id(m));
        for (std::uint32_t k = nodes[m].first_edge; k < nodes[m + 1].first_edge; ++k)
          table.prefetch_id(edges[k]);
      }
      if (data[n] != kUnread || nodes[n].time == kUnreadTime) continue;
      parents.clear();
      for (std::uint32_t k = nodes[n].first_edge; k < nodes[n + 1].first_edge; ++k)
        parents.push_back(table.id(edges[k]));
      cache.commits.add(table.id(n), nodes[n].time, parents);
    }
  };
  std::jthread filling;
  try {
    filling = std::jthread(fill_cache);
  } catch (const std::system_error&) {
    fill_cache();
  }

  // Row order: among the commits whose children all stand above, the newest comes next.
  // The queue orders by time and the ids' leading bytes, which the nodes hold, and reads
  // the whole ids only when those are equal too.
  auto later = [&](const Queued& a, const Queued& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.key != b.key) return a.key < b.key;
    return std::memcmp(table.id(a.node).id, table.id(b.node).id, GIT_OID_RAWSZ) < 0;
  };
  std::vector<Queued> heap;
  for (const auto& tip : *tips) {
    const std::uint32_t n = *table.find(tip);
    if (pending[n] == 0 && nodes[n].time != kUnreadTime)
      heap.push_back(Queued{nodes[n].time, nodes[n].key, n});
  }
  std::make_heap(heap.begin(), heap.end(), later);
  std::vector<std::uint32_t> order;
  order.reserve(node_count);
  std::vector<std::uint32_t> row_of_node;
  row_of_node.reserve(node_count);
  // Each row's parents, as nodes until every row is known, then as rows.
  std::vector<std::uint32_t> parent_rows;
  std::vector<std::uint32_t> offsets;
  parent_rows.reserve(edges.size());
  offsets.reserve(node_count + 1);
  for (const auto* v : {&order, &row_of_node, &parent_rows, &offsets}) prefer_huge_pages(*v);
  row_of_node.assign(node_count, detail::kNoRow);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::uint32_t node = heap.back().node;
    heap.pop_back();
    // The queue's head is most likely the next row: its parents are asked for now.
    if (!heap.empty()) {
      const std::uint32_t next = heap.front().node;
      for (std::uint32_t k = nodes[next].first_edge; k < nodes[next + 1].first_edge; ++k)
        __builtin_prefetch(&nodes[edges[k]]);
    }
    row_of_node[node] = std::uint32_t(order.size());
    order.push_back(node);
    offsets.push_back(std::uint32_t(parent_rows.size()));
    for (std::uint32_t k = nodes[node].first_edge; k < nodes[node + 1].first_edge; ++k) {
      const std::uint32_t p = edges[k];
      parent_rows.push_back(p);
      const Node& parent = nodes[p];
      if (--pending[p] == 0 && parent.time != kUnreadTime) {
        __builtin_prefetch(&edges[parent.first_edge]);
        heap.push_back(Queued{parent.time, parent.key, p});
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }

  // The first page's commits are read while the lanes are laid out.
  {
    std::vector<git_oid> top;
    for (std::size_t r = 0; r < std::min<std::size_t>(order.size(), kWarmRows); ++r)
      top.push_back(table.id(order[r]));
    read_ahead(graph, reader, std::move(top), std::move(helpers));
  }
  offsets.push_back(std::uint32_t(parent_rows.size()));
  detail::room_for(graph, order.size(), edges.size());
  // Stored bottom-up. The lookups of these loops are independent of one another, so the
  // processor overlaps their waits on memory once it is asked a little ahead.
  for (std::size_t r = order.size(); r-- > 0;) {
    if (r >= kRowsAhead) table.prefetch_id(order[r - kRowsAhead]);
    graph.ids.push_back(table.id(order[r]));
  }
  bool whole = !reader.altered();
  for (std::size_t k = 0; k < parent_rows.size(); ++k) {
    if (k + kRowsAhead < parent_rows.size())
      __builtin_prefetch(&row_of_node[parent_rows[k + kRowsAhead]]);
    parent_rows[k] = row_of_node[parent_rows[k]];
    whole = whole && parent_rows[k] != detail::kNoRow;
  }

  // The cache keeps what these tips reach and nothing more. Every reached commit the cache
  // holds was counted once above, so a cache no larger than that count has nothing else.
  if (filling.joinable()) filling.join();
  auto reached = [&](const git_oid& id) { return table.find(id).has_value(); };
  const auto kept = std::size_t(std::count_if(
      nodes.begin(), nodes.end() - 1, [&](const Node& n) { return n.time != kUnreadTime; }));
  if (cache.commits.size() > kept) cache.commits.keep_if(reached);
  // The cache's search texts are those of one graph's rows: a text never changes, and the
  // next first search replaces them with its own graph's, so texts of commits no longer
  // reached cost nothing beyond that.

  // The discovery's tables are done with: give their memory back before the layout's.
  std::vector<std::uint32_t>().swap(order);
  std::vector<std::uint32_t>().swap(row_of_node);
  std::vector<Node>().swap(nodes);
  std::vector<std::uint32_t>().swap(pending);
  std::vector<std::uint32_t>().swap(edges);
  std::vector<std::uint32_t>().swap(data);
  std::vector<std::uint32_t>().swap(position);
  table = NodeTable(0, 0);
  graph.lane_count = detail::assign_lanes(graph, parent_rows, offsets);
  graph.whole = whole;
  return graph;
}

}  // namespace detail

namespace {

/// The tips of the scope; `earlier` are the previous graph's (sorted), or none.
Result<std::vector<git_oid>> tips_of(git_repository* repo, types::GraphScope scope,
                                     detail::Reader& reader, CommitCache& cache,
                                     const std::vector<git_oid>& earlier = {}) {
  struct Context {
    detail::Reader* reader;
    CommitCache* cache;
    const std::vector<git_oid>* earlier;
  } context{&reader, &cache, &earlier};
  return detail::collect_tips(
      repo, scope,
      [](void* context, const git_oid& id, git_oid& commit) {
        auto& [reader, cache, earlier] = *static_cast<Context*>(context);
        // Most references name what they named at the last build, a commit: a search of a
        // few thousand tips is cheaper than a lookup in a table of the whole history.
        if (std::binary_search(
                earlier->begin(), earlier->end(), id,
                [](const git_oid& a, const git_oid& b) { return detail::id_before(a, b); })) {
          commit = id;
          return true;
        }
        // The cache holds commits only, and most references name one it holds.
        if (cache->commits.contains(id)) {
          commit = id;
          return true;
        }
        return reader->known_commit(id, commit);
      },
      &context, &cache.ref_files);
}

/// The first page from the walk ahead of the build, offered through `early` (absent when the
/// walk gives none). It reads through a reader and a repository handle of its own, sharing
/// the build reader's mapped packs and file: a reader and a handle belong to one thread.
void walk_ahead(std::stop_token stop, git_repository* repo,
                std::shared_ptr<const detail::PackFiles> packs,
                std::shared_ptr<const detail::CommitGraphFile> file, std::vector<git_oid> tips,
                const GraphIndex::EarlyRows& early) {
  std::optional<types::GraphPage> page;
  if (file != nullptr) {
    detail::Reader reader(repo, CommitSource::Automatic, std::move(packs), file.get());
    // Even a walk that goes down nearly all of the history gives the first page well before
    // the whole build; a bound stops only a walk of more than the file holds.
    const std::size_t budget = reader.expected_commits() + 50'000;
    auto layout = detail::lay_out_first_rows(reader, tips, detail::kWarmRows, budget, stop);
    git_repository* own = nullptr;
    if (layout && git_repository_open_ext(&own, git_repository_path(repo),
                                          GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
      git2::Repository handle(own);
      if (auto made = detail::first_page(own, *layout)) page = std::move(*made);
    }
  }
  early(std::move(page));
}

}  // namespace

Result<GraphIndex> GraphIndex::build_scoped(git_repository* repo, CommitCache& cache,
                                            types::GraphScope scope, CommitSource source,
                                            const EarlyRows& early) {
  detail::Reader reader(repo, source);
  auto tips = tips_of(repo, scope, reader, cache);
  if (!tips) return std::unexpected(tips.error());
  // The walk ahead runs beside the build, so that the build answers no later than without
  // it; once the build is done its rows are no longer wanted, and it stops.
  std::jthread walk;
  if (early) {
    if (reader.altered())
      early(std::nullopt);
    else
      walk = std::jthread(&walk_ahead, repo, reader.shared_packs(), reader.share_graph_file(),
                          *tips, std::cref(early));
  }
  auto built = detail::build_from_tips(repo, cache, scope, *tips, reader);
  walk.request_stop();
  if (walk.joinable()) walk.join();
  if (built) {
    detail::finish_build(*built, reader, built->helpers);
    built->tips = std::move(*tips);
  }
  return built;
}

Result<GraphIndex> GraphIndex::rebuild(git_repository* repo, CommitCache& cache,
                                       types::GraphScope scope, GraphIndex& previous,
                                       bool release_previous, CommitSource source) {
  detail::Reader reader(repo, source, previous.packs, previous.commit_graph.get());
  auto tips = tips_of(repo, scope, reader, cache, previous.tips);
  if (!tips) return std::unexpected(tips.error());
  // Commits never change: the same tips reach the same commits, laid out the same way (unless
  // grafts or a shallow file say otherwise). The graph keeps its packs, helpers and texts.
  if (previous.whole && previous.scope == scope && !reader.altered() && previous.size() > 0 &&
      cache.commits.size() == previous.size() &&
      std::equal(previous.tips.begin(), previous.tips.end(), tips->begin(), tips->end(),
                 [](const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; })) {
    GraphIndex same = std::move(previous);
    previous = GraphIndex();
    // After git rewrote the packs (a gc, a repack) pages read the new ones.
    if (reader.packs() != same.packs.get()) detail::adopt_packs(same, reader, same.helpers);
    same.commit_graph = reader.share_graph_file();
    return same;
  }
  if (detail::update_in_place(previous, cache, scope, *tips, reader)) {
    GraphIndex updated = std::move(previous);
    previous = GraphIndex();
    // The update indexed its crossings from the previous ones.
    detail::adopt_packs(updated, reader, updated.helpers);
    updated.tips = std::move(*tips);
    return updated;
  }
  // Helpers only hold the packs: the previous graph's may serve the new one too.
  std::shared_ptr<detail::PageHelpers> helpers = previous.helpers;
  if (release_previous) previous = GraphIndex();
  auto built = detail::build_from_tips(repo, cache, scope, *tips, reader, std::move(helpers));
  if (built) {
    detail::finish_build(*built, reader, built->helpers);
    built->tips = std::move(*tips);
  }
  return built;
}

Entry GraphIndex::entry(std::uint32_t row) const {
  Entry e;
  e.id = id(row);
  e.lane = lane(row);
  for (std::uint32_t k = 0; k < parent_count(row); ++k) {
    e.parent_indices.push_back(parent_row(row, k));
    e.parent_lanes.push_back(parent_lane(row, k));
  }
  return e;
}

}  // namespace tessork::core::graph
