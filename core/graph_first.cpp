// The graph's first rows ahead of the whole build. Every child of a commit has a greater
// generation number than the commit (git's commit-graph file stores one for each commit it
// lists), so a walk that has expanded every commit of a generation above some value knows
// every child of each commit from that value up: those commits' places in the row order,
// and the lanes of the rows above them, are already the ones the whole build gives.
//
// git's corrected commit dates are such numbers that stay close to the commit times the row
// order follows: a walk down them stops a little below the first page's oldest parent. Down
// topological levels it went much deeper, since a recent commit on a short branch has a low
// level, and everything above that level had to be expanded before it could be placed.
#include <algorithm>
#include <unordered_map>

#include "core/git2.hpp"
#include "core/graph_internal.hpp"

namespace tessork::core::graph {

namespace detail {

namespace {

/// git writes a level of 0 when it computed none, and caps them here (a capped level no
/// longer tells a child from its parent).
constexpr std::uint32_t kLevelCap = 0x3FFFFFFF;
/// An offset with this bit set names its place in the overflow chunk instead.
constexpr std::uint32_t kOffsetOverflow = 0x80000000;

}  // namespace

CommitGraphFile::Generations::Generations(const CommitGraphFile& file) : file_(&file) {
  // git reads the corrected dates only when every layer has them: one without them was
  // written by a git that computed levels alone, and the two never mix.
  for (const Layer& layer : file.layers_) {
    const unsigned char* b = layer.bytes->data;
    const std::uint32_t chunks = b[6];
    Dates dates;
    for (std::uint32_t i = 0; i < chunks; ++i) {
      const unsigned char* row = b + 8 + i * 12;
      const std::uint64_t off = pack_index::be64(row + 4), next = pack_index::be64(row + 16);
      if (std::memcmp(row, "GDA2", 4) == 0 && next - off == std::uint64_t(layer.count) * 4)
        dates.offsets = b + off;
      else if (std::memcmp(row, "GDO2", 4) == 0 && (next - off) % 8 == 0)
        dates.overflow = b + off, dates.overflow_count = (next - off) / 8;
    }
    if (dates.offsets == nullptr) {
      dates_.clear();
      return;
    }
    dates_.push_back(dates);
  }
}

std::optional<std::uint64_t> CommitGraphFile::Generations::at(std::uint32_t pos) const {
  const Layer* layer = file_->layer_at(pos);
  if (layer == nullptr) return std::nullopt;
  const std::uint32_t local = pos - layer->base;
  // A row is the tree, two parent entries, then the level's 30 bits above the date's top two,
  // then the date's low 32 bits.
  const unsigned char* row = layer->data + std::size_t(local) * (GIT_OID_RAWSZ + 16);
  const std::uint32_t word = pack_index::be32(row + GIT_OID_RAWSZ + 8);
  if (dates_.empty()) {
    const std::uint32_t level = word >> 2;
    if (level == 0 || level >= kLevelCap) return std::nullopt;
    return level;
  }
  const Dates& dates = dates_[std::size_t(layer - file_->layers_.data())];
  const std::uint64_t date =
      (std::uint64_t(word & 3) << 32) | pack_index::be32(row + GIT_OID_RAWSZ + 12);
  std::uint64_t offset = pack_index::be32(dates.offsets + std::size_t(local) * 4);
  if ((offset & kOffsetOverflow) != 0) {
    const std::uint64_t at = offset & ~std::uint64_t(kOffsetOverflow);
    if (at >= dates.overflow_count) return std::nullopt;
    offset = pack_index::be64(dates.overflow + at * 8);
  }
  if (offset > UINT64_MAX - 1 - date) return std::nullopt;  // past what a walk can order
  return date + offset;
}

namespace {

/// Above every generation the file can hold: a commit made since the file was written.
constexpr std::uint64_t kAboveFile = UINT64_MAX;
constexpr std::uint32_t kNoPosition = UINT32_MAX;

struct IdHash {
  std::size_t operator()(const git_oid& id) const {
    std::uint64_t h;
    std::memcpy(&h, id.id, sizeof h);
    return std::size_t(h);
  }
};
struct IdEqual {
  bool operator()(const git_oid& a, const git_oid& b) const {
    return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
  }
};

/// The walk's nodes by their place in the file: a table as large as the file (4 MiB at a
/// million commits) cost more in first touches of its pages than the whole walk, which meets
/// a small share of them.
class NodesByPosition {
 public:
  explicit NodesByPosition(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    positions_.assign(size, kEmpty);
    nodes_.assign(size, kNoRow);
  }
  /// The node of `pos`, kNoRow until one is stored; valid until the next call.
  std::uint32_t& at(std::uint32_t pos) {
    if ((used_ + 1) * 2 > positions_.size()) grow();
    const std::size_t i = find(pos);
    if (positions_[i] == kEmpty) {
      positions_[i] = pos;
      ++used_;
    }
    return nodes_[i];
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;  ///< no commit stands there
  std::size_t find(std::uint32_t pos) const {
    const std::size_t mask = positions_.size() - 1;
    // The high bits of a multiplicative hash: neighbouring positions land far apart.
    const std::size_t start = std::size_t((std::uint64_t(pos) * 0x9E3779B97F4A7C15ull) >> 32);
    for (std::size_t i = start & mask;; i = (i + 1) & mask)
      if (positions_[i] == kEmpty || positions_[i] == pos) return i;
  }
  void grow() {
    std::vector<std::uint32_t> positions(positions_.size() * 2, kEmpty);
    std::vector<std::uint32_t> nodes(positions.size(), kNoRow);
    positions.swap(positions_);
    nodes.swap(nodes_);
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (positions[k] == kEmpty) continue;
      const std::size_t i = find(positions[k]);
      positions_[i] = positions[k];
      nodes_[i] = nodes[k];
    }
  }
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> nodes_;
  std::size_t used_ = 0;
};

struct Walked {
  git_oid id{};
  std::int64_t time = 0;
  std::uint64_t generation = kAboveFile;
  std::uint32_t pending = 0;  ///< children met and not yet placed
  std::uint32_t row = kNoRow;
  std::uint32_t read_begin = 0;  ///< its parents as read, into the walk's id list
  std::uint32_t read_end = 0;
  std::uint32_t edge_begin = 0;  ///< its parents as nodes, once expanded
  std::uint32_t edge_end = 0;
  std::uint32_t top_edges = 0;  ///< edges from the wanted rows waiting for it to be placed
  bool readable = false;
  bool expanded = false;
};

}  // namespace

std::optional<FirstRowsLayout> lay_out_first_rows(Reader& reader, const std::vector<git_oid>& tips,
                                                  std::uint32_t count, std::size_t budget,
                                                  std::stop_token stop) {
  const CommitGraphFile* file = reader.graph_file();
  if (file == nullptr || reader.altered() || tips.empty() || count == 0) return std::nullopt;
  const CommitGraphFile::Generations generations(*file);

  // Commits the file lists are found by their place in it; only those made since it was
  // written need a search by id.
  NodesByPosition at_position(tips.size());
  std::unordered_map<git_oid, std::uint32_t, IdHash, IdEqual> above_file;
  std::vector<Walked> nodes;
  std::vector<git_oid> read_ids;              // parents as read
  std::vector<std::uint32_t> read_positions;  // where the file lists each, or kNoPosition
  std::vector<std::uint32_t> edges;           // parents as nodes, per expanded node
  // Room the walk may use, never touched unless used: growing these tables copied them
  // over and over.
  const std::size_t room = std::min<std::size_t>(budget, file->size()) + tips.size() + 1024;
  nodes.reserve(room);
  read_ids.reserve(room + room / 4);
  read_positions.reserve(room + room / 4);
  edges.reserve(room + room / 4);
  prefer_huge_pages(nodes);
  prefer_huge_pages(read_ids);
  prefer_huge_pages(read_positions);
  prefer_huge_pages(edges);
  CachedCommit one;
  std::vector<std::uint32_t> one_positions;
  std::vector<git_oid> ask(1);
  std::vector<CachedCommit> got;
  std::vector<char> got_ok;
  bool usable = true;

  // A node is read when it is made: the row order needs its time before it is expanded.
  auto node_for = [&](const git_oid& id, std::uint32_t pos, bool& made) -> std::uint32_t {
    if (pos == kNoPosition) pos = file->position(id).value_or(kNoPosition);
    std::uint32_t* slot = nullptr;
    if (pos != kNoPosition) {
      slot = &at_position.at(pos);
    } else {
      slot = &above_file.try_emplace(id, kNoRow).first->second;
    }
    made = *slot == kNoRow;
    if (!made) return *slot;
    *slot = std::uint32_t(nodes.size());
    Walked w;
    w.id = id;
    if (pos != kNoPosition) {
      if (auto g = generations.at(pos))
        w.generation = *g;
      else
        usable = false;
    }
    w.read_begin = std::uint32_t(read_ids.size());
    if (pos != kNoPosition && file->read_at(pos, one, &one_positions)) {
      w.readable = true;
      w.time = one.time;
      read_ids.insert(read_ids.end(), one.parents.begin(), one.parents.end());
      read_positions.insert(read_positions.end(), one_positions.begin(), one_positions.end());
    } else {
      // What the whole build reads from the objects too: a commit made since the file, or
      // one whose date the file cannot hold.
      ask[0] = id;
      reader.read_all(ask, got, got_ok);
      if (got_ok[0]) {
        w.readable = true;
        w.time = got[0].time;
        read_ids.insert(read_ids.end(), got[0].parents.begin(), got[0].parents.end());
        read_positions.insert(read_positions.end(), got[0].parents.size(), kNoPosition);
      }
    }
    w.read_end = std::uint32_t(read_ids.size());
    nodes.push_back(w);
    return std::uint32_t(nodes.size() - 1);
  };

  // The walk down: the unexpanded nodes, highest generation first.
  auto lower = [&](std::uint32_t a, std::uint32_t b) {
    return nodes[a].generation < nodes[b].generation;
  };
  std::vector<std::uint32_t> unexpanded;
  // The row order's queue, as the whole build orders it: greatest time, then greatest id.
  auto later = [&](std::uint32_t a, std::uint32_t b) {
    if (nodes[a].time != nodes[b].time) return nodes[a].time < nodes[b].time;
    return std::memcmp(nodes[a].id.id, nodes[b].id.id, GIT_OID_RAWSZ) < 0;
  };
  std::vector<std::uint32_t> ready;

  for (const auto& tip : tips) {
    bool made = false;
    const std::uint32_t n = node_for(tip, kNoPosition, made);
    if (!made) continue;
    unexpanded.push_back(n);
    if (nodes[n].readable) ready.push_back(n);
  }
  std::make_heap(unexpanded.begin(), unexpanded.end(), lower);
  std::make_heap(ready.begin(), ready.end(), later);

  auto expand = [&](std::uint32_t n) {
    nodes[n].edge_begin = std::uint32_t(edges.size());
    for (std::uint32_t k = nodes[n].read_begin; k < nodes[n].read_end; ++k) {
      bool made = false;
      const std::uint32_t p = node_for(read_ids[k], read_positions[k], made);
      ++nodes[p].pending;
      edges.push_back(p);
      // The walk's proof rests on each parent standing below its child: a file that says
      // otherwise gives no rows early.
      if (nodes[n].generation != kAboveFile && nodes[p].generation >= nodes[n].generation)
        usable = false;
      if (made) {
        unexpanded.push_back(p);
        std::push_heap(unexpanded.begin(), unexpanded.end(), lower);
      }
    }
    nodes[n].edge_end = std::uint32_t(edges.size());
    nodes[n].expanded = true;
  };
  // Expands every node of the highest generation left (for commits above the file, every one).
  auto expand_generation = [&] {
    const std::uint64_t generation = nodes[unexpanded.front()].generation;
    while (!unexpanded.empty() && nodes[unexpanded.front()].generation == generation) {
      std::pop_heap(unexpanded.begin(), unexpanded.end(), lower);
      const std::uint32_t n = unexpanded.back();
      unexpanded.pop_back();
      expand(n);
    }
  };

  std::vector<std::uint32_t> order;
  std::uint32_t waiting = 0;  // edges from the wanted rows to parents not yet placed
  std::uint32_t steps = 0;
  for (;;) {
    if (!usable || nodes.size() > budget) return std::nullopt;
    // Asked every few thousand steps: a small walk always finishes, and a stop costs a long
    // one a moment at most.
    if ((++steps & 4095) == 0 && stop.stop_requested()) return std::nullopt;
    if (order.size() >= count && waiting == 0) break;
    // A node queued before more of its children were met, or queued twice, is passed over.
    while (!ready.empty() &&
           (nodes[ready.front()].row != kNoRow || nodes[ready.front()].pending != 0)) {
      std::pop_heap(ready.begin(), ready.end(), later);
      ready.pop_back();
    }
    if (ready.empty() && unexpanded.empty()) break;  // the whole graph is placed
    if (ready.empty()) {
      expand_generation();
      continue;
    }
    // The head is the next row only when every child it has is known to be placed: all of
    // them have a higher generation than it, so every generation above its own must be
    // expanded.
    const Walked& head = nodes[ready.front()];
    const bool settled =
        head.expanded &&
        (unexpanded.empty() || (nodes[unexpanded.front()].generation != kAboveFile &&
                                head.generation >= nodes[unexpanded.front()].generation));
    if (!settled) {
      expand_generation();
      continue;
    }
    std::pop_heap(ready.begin(), ready.end(), later);
    const std::uint32_t n = ready.back();
    ready.pop_back();
    nodes[n].row = std::uint32_t(order.size());
    order.push_back(n);
    waiting -= nodes[n].top_edges;
    for (std::uint32_t k = nodes[n].edge_begin; k < nodes[n].edge_end; ++k) {
      Walked& parent = nodes[edges[k]];
      if (nodes[n].row < count && parent.readable) {
        ++parent.top_edges;
        ++waiting;
      }
      if (--parent.pending == 0 && parent.readable) {
        ready.push_back(edges[k]);
        std::push_heap(ready.begin(), ready.end(), later);
      }
    }
  }

  // The lanes of the wanted rows depend only on the rows above each: any numbering that
  // gives each commit a key of its own lays out the same lanes as the whole build's rows.
  FirstRowsLayout out;
  const std::uint32_t rows = std::min<std::uint32_t>(count, std::uint32_t(order.size()));
  LaneSlots slots(nodes.size());
  std::vector<std::uint32_t> parents, edge_lanes;
  out.parent_begin.push_back(0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const Walked& w = nodes[order[r]];
    parents.clear();
    for (std::uint32_t k = w.edge_begin; k < w.edge_end; ++k)
      parents.push_back(nodes[edges[k]].readable ? edges[k] : kNoRow);
    edge_lanes.clear();
    out.ids.push_back(w.id);
    out.lanes.push_back(slots.place(order[r], parents, edge_lanes));
    std::size_t e = 0;
    for (std::uint32_t k = w.edge_begin; k < w.edge_end; ++k) {
      const Walked& parent = nodes[edges[k]];
      if (!parent.readable) continue;
      out.parent_rows.push_back(parent.row);
      out.parent_lanes.push_back(edge_lanes[e++]);
    }
    out.parent_begin.push_back(std::uint32_t(out.parent_rows.size()));
  }
  out.walked = nodes.size();
  return out;
}

Result<types::GraphPage> first_page(git_repository* repo, const FirstRowsLayout& layout) {
  types::GraphPage page;
  page.rows.reserve(layout.ids.size());
  for (std::uint32_t r = 0; r < layout.ids.size(); ++r) {
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, repo, &layout.ids[r]); rc < 0)
      return std::unexpected(last_git_error(rc));
    git2::Commit commit(raw);
    types::GraphRow row;
    const bool may_be_signed = commit_text(raw, row);
    row.index = r;
    row.lane = layout.lanes[r];
    row.parent_indices.assign(layout.parent_rows.begin() + layout.parent_begin[r],
                              layout.parent_rows.begin() + layout.parent_begin[r + 1]);
    row.parent_lanes.assign(layout.parent_lanes.begin() + layout.parent_begin[r],
                            layout.parent_lanes.begin() + layout.parent_begin[r + 1]);
    row.is_signed = may_be_signed && is_signed(repo, layout.ids[r]);
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace detail

}  // namespace tessork::core::graph
