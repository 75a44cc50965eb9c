// The walk of a file history: the commits reachable from HEAD in git's log order, with what each
// one's tree holds at the path, read straight from the packs and git's commit-graph file.
#pragma once

#include <git2.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/graph.hpp"
#include "core/graph_internal.hpp"
#include "core/history_reading.hpp"

namespace tessork::core::history::detail {

/// Values (all of whose defaults are zero bytes) in blocks that never move, so that reading threads
/// may hold on to them while the walk adds more; only the walking thread adds.
template <class T>
class Blocks {
  // Values start as zero bytes, which every T here means as its default.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kShift = 14, kMostBlocks = std::size_t(1) << 16;
  // The table of blocks comes zeroed from calloc, whose fresh pages the system maps only
  // where they are written: a short walk touches one page of the table, not all 128.
  Blocks() : blocks_(static_cast<T**>(std::calloc(kMostBlocks, sizeof(T*)))) {
    if (blocks_ == nullptr) throw std::bad_alloc();
  }
  ~Blocks() { clear(); }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  Blocks& operator=(Blocks&& o) noexcept {
    if (this != &o) {
      clear();
      blocks_ = std::exchange(o.blocks_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Blocks(Blocks&& o) noexcept
      : blocks_(std::exchange(o.blocks_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  T& operator[](std::size_t k) { return blocks_[k >> kShift][k & ((1 << kShift) - 1)]; }
  const T& operator[](std::size_t k) const { return blocks_[k >> kShift][k & ((1 << kShift) - 1)]; }
  std::size_t size() const { return size_; }
  /// False when the blocks are full (a history of a billion commits).
  bool push_back(const T& value) {
    const std::size_t block = size_ >> kShift;
    if (block >= kMostBlocks) return false;
    // Zeroed blocks from calloc as well: a new block's pages are mapped as the walk reaches
    // them, instead of all at once by zeroing it here.
    if (blocks_[block] == nullptr) {
      blocks_[block] = static_cast<T*>(std::calloc(std::size_t(1) << kShift, sizeof(T)));
      if (blocks_[block] == nullptr) return false;
    }
    (*this)[size_] = value;
    ++size_;
    return true;
  }

 private:
  void clear() {
    if (blocks_ == nullptr) return;
    for (std::size_t k = 0; k < kMostBlocks && blocks_[k] != nullptr; ++k) std::free(blocks_[k]);
    std::free(blocks_);
    blocks_ = nullptr;
    size_ = 0;
  }
  T** blocks_;  ///< kMostBlocks entries, the blocks in use first
  std::size_t size_ = 0;
};

/// The commits reachable from a commit, in the order git's own log walks them (newest
/// committer time first, among equal times the one met first), with what each commit's tree
/// holds at one path. The walk runs on the calling thread while other threads read the trees
/// of what it walked; objects are read straight from the packs where they can be. Anything
/// this reader cannot be sure of makes it give up, and the caller asks git instead.
class PathWalk {
 public:
  PathWalk(git_repository* repo, std::vector<std::string> parts)
      : repo_(repo), parts_(std::move(parts)) {}

  /// Opens the object stores; false when they cannot be read here.
  bool start() {
    const std::string common = git_repository_commondir(repo_);
    objects_ = common + "objects";
    // A shallow history or grafts give commits parents other than the ones their objects
    // name: git's view of those is its own.
    struct stat st {};
    if (::stat((common + "shallow").c_str(), &st) == 0 ||
        ::stat((objects_ + "/info/grafts").c_str(), &st) == 0)
      return false;
    if (git_repository_odb(&odb_, repo_) < 0) {
      git_error_clear();
      return false;
    }
    // A shared clone reads most of its objects from the folders it borrows from, and git its
    // commit-graph file from the first folder that has one.
    auto dirs = object_dirs(objects_);
    dirs_ = dirs ? std::move(*dirs) : std::vector<std::string>{objects_};
    borrowed_read_ = dirs.has_value();
    packs_ = object_packs::Packs::open(dirs_);
    for (const std::string& dir : dirs_)
      if ((graph_ = graph::detail::CommitGraphFile::load(dir))) break;
    // git's changed-path filters, where the file has them, say of most commits that the path
    // is as in the first parent: their trees need not be read.
    if (graph_ && graph_->has_changed_paths()) {
      std::string path;
      for (const auto& part : parts_) path += (path.empty() ? "" : "/") + part;
      keys_ = graph::detail::CommitGraphFile::changed_path_keys(path);
    }
    // Trees are stored as deltas against their neighbours in history: readers on several
    // threads, each with a scratch of its own, resolved again the chains their own scratch
    // lacked, which on git.git's history cost three to four times the CPU of one reader. One
    // reader reads them, in one scratch. It runs on a helper thread while the walk has work of
    // its own (inflating each commit when there is no commit-graph file, or asking the file's
    // changed-path filters), and on the walking thread with a plain commit-graph file, where
    // handing the trees over cost more than it saved.
    use_helper_ = !graph_ || !keys_.empty();
    trees_.reader = make_reader();
    return true;
  }
  ~PathWalk() {
    stop_helper();
    if (odb_ != nullptr) git_odb_free(odb_);
  }
  PathWalk(const PathWalk&) = delete;
  PathWalk& operator=(const PathWalk&) = delete;

  /// The packs the walk reads, for reading the details of what it listed.
  const object_packs::Packs& packs() const { return packs_; }
  const std::string& objects() const { return objects_; }
  /// The objects folders the packs are of, the repository's own first; absent when the
  /// folders it borrows from could not be listed (then only its own packs are read).
  std::optional<std::vector<std::string>> object_folders() const {
    if (!borrowed_read_) return std::nullopt;
    return dirs_;
  }

  /// Whether the walk went deep enough that what it holds is worth giving back before the
  /// details are read.
  bool long_walk() const { return walked_.size() > kTrimAfter; }

  /// Gives back what the walk holds; afterwards only the commits' details are read, from the
  /// packs the walk mapped (their pages go with this value). May run while they are read.
  void finish() {
    stop_helper();
    graph_.reset();
    trees_.reader.reset();
    const std::size_t walked = walked_.size();
    nodes_ = {};
    walked_ = {};
    std::vector<git_oid>().swap(parents_);
    std::vector<std::uint32_t>().swap(parent_positions_);
    std::vector<std::uint32_t>().swap(slots_);
    // The reading threads' heaps keep what they freed; after a long walk that memory goes
    // back to the system instead of staying with this long-lived process (a short one's is
    // not worth the trim).
    if (walked > kTrimAfter) ::malloc_trim(0);
  }

  /// The first `limit` commits from `head` whose version of the path differs from their
  /// first parent's (a root commit's from no version); absent when the reading gave up.
  /// `listed_now` is told of the commits as they are found, in their order. Once `unwanted`
  /// is set, or `wanted` (asked now and then, when given) answers false, the walk ends with
  /// what it listed so far.
  std::optional<std::vector<git_oid>> changes(
      const git_oid& head, std::size_t limit,
      const std::function<void(std::span<const git_oid>)>& listed_now, std::atomic<bool>& unwanted,
      const std::function<bool()>& wanted) {
    std::vector<git_oid> out;
    if (!push(head)) return std::nullopt;
    // The walk stays at most this far ahead of what was listed, so that a short page does
    // not walk the whole history while its trees are read: a quarter of what was listed, from
    // a little at first (most pages fill within the first few thousand commits, and every
    // commit walked past the page is read for nothing) up to the most once the listing goes
    // deep.
    constexpr std::size_t kLeastAhead = 256, kAhead = 4096, kLeastLead = 64, kPublishEvery = 256,
                          kReleaseEvery = 1 << 15, kHelperAfter = 32;
    std::size_t listed = 0;  // walked positions already judged
    // The positions of one commit time, held until the walk has passed that time: among equal
    // times a commit is listed only after its children, as the graph orders them.
    std::vector<std::size_t> same_time;
    auto list_at = [&](std::size_t at) {
      const Walked w = walked_[at];
      if (w.unchanged != 0) return;
      const AtPath before = w.first == kNone ? AtPath{} : nodes_[w.first].at;
      if (!(nodes_[w.node].at == before)) out.push_back(nodes_[w.node].id);
    };
    auto list_held = [&] {
      for (const std::size_t at : children_first(same_time)) {
        if (out.size() >= limit) break;
        list_at(at);
      }
      same_time.clear();
    };
    auto judge = [&](std::size_t upto, bool walk_ended = false) {
      const std::size_t had = out.size();
      for (; listed < upto && out.size() < limit; ++listed) {
        if (!same_time.empty() &&
            nodes_[walked_[listed].node].time != nodes_[walked_[same_time[0]].node].time)
          list_held();
        if (out.size() < limit) same_time.push_back(listed);
      }
      if (walk_ended) list_held();
      if (out.size() > had) listed_now(std::span<const git_oid>(out).subspan(had));
    };
    // Once commits are listed, no further than the rest of the page is likely to need at the
    // rate they were listed so far, with half as much again to spare: the commits walked past
    // the page's last one are read for nothing.
    auto lead = [&] {
      const std::size_t most = std::clamp(listed / 4, kLeastAhead, kAhead);
      // Every commit still to list is at least one position further: a rest longer than the
      // most is not bounded here (nor multiplied out).
      const std::size_t rest = limit - out.size();
      if (out.empty() || rest >= most) return most;
      const std::size_t likely = rest * listed / out.size();
      return std::min(most, std::max(kLeastLead, likely + likely / 2));
    };
    while (!queue_.empty() && out.size() < limit && !failed_.load()) {
      if (unwanted.load(std::memory_order_relaxed)) {
        stop_helper(true);
        return out;
      }
      if (walked_.size() - listed < lead()) {
        if (!step()) return give_up();
        if (walked_.size() % kPublishEvery == 0 || walked_.size() == kHelperAfter) {
          // The helper starts once the history is more than a few commits long.
          if (use_helper_ && !helper_.joinable()) {
            try {
              helper_ = std::thread([this] { help(); });
            } catch (const std::system_error&) {
              use_helper_ = false;  // no thread to spare: this thread reads the trees
            }
          }
          publish();
          if (wanted && !wanted()) unwanted.store(true);
        }
        // The pages of the packs read so far are given back now and then, so that reading
        // a whole history does not hold every page of the packs at once.
        if (walked_.size() % kReleaseEvery == 0) packs_.release_pages();
      } else {
        publish();
        // Too far ahead: this thread reads trees too until the oldest position is judged.
        if (!read_trees(listed + 1, true)) return give_up();
      }
      judge(ready_prefix(listed));
    }
    if (out.size() >= limit) {
      // The page is full: what the helper would still read is not needed.
      stop_helper(true);
      return out;
    }
    publish();
    if (!read_trees(walked_.size(), true)) return give_up();
    // Every position is claimed; once the helper is done, every one is read.
    stop_helper();
    if (failed_.load()) return std::nullopt;
    judge(walked_.size(), true);
    return out;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Node {
    git_oid id{}, tree{};
    std::uint32_t parents_begin = 0, parents_end = 0;
    std::uint8_t state = 0;  ///< 0: unread, 1: being read, 2: `at` holds the answer
    /// Where git's commit-graph file lists the commit; kNone when it does not.
    std::uint32_t graph_pos = kNone;
    AtPath at;
    std::int64_t time = 0;  ///< the committer time
  };
  /// A position of the walk: its commit's node and its first parent's (kNone for a root),
  /// and whether a changed-path filter said that the path is as in the first parent (then
  /// neither tree is read for this position).
  struct Walked {
    std::uint32_t node, first, unchanged;
  };
  struct Queued {
    std::int64_t time;
    std::uint64_t order;
    std::uint32_t node;
  };
  struct Later {
    bool operator()(const Queued& a, const Queued& b) const {
      if (a.time != b.time) return a.time < b.time;
      return a.order > b.order;
    }
  };

  std::optional<std::vector<git_oid>> give_up() {
    failed_ = true;
    stop_helper(true);
    return std::nullopt;
  }

  void publish() {
    // Only the walk moves published_: when it has not walked since, nobody is woken for nothing.
    if (published_ == walked_.size()) return;
    {
      std::lock_guard lock(mutex_);
      published_ = walked_.size();
    }
    wake_.notify_all();
  }

  /// Stops the helper; what it was reading is left unread when `drop_rest` is set.
  void stop_helper(bool drop_rest = false) {
    if (drop_rest) stopping_ = true;
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  /// How far from `from` every walked position has its trees read.
  std::size_t ready_prefix(std::size_t from) {
    // Only the walking thread, which calls this, writes published_.
    const std::size_t upto = published_;
    std::size_t k = from;
    for (; k < upto; ++k) {
      const Walked w = walked_[k];
      if (w.unchanged != 0) continue;
      if (std::atomic_ref<std::uint8_t>(nodes_[w.node].state).load() != 2) break;
      if (w.first != kNone && std::atomic_ref<std::uint8_t>(nodes_[w.first].state).load() != 2)
        break;
    }
    return k;
  }

  /// The helper thread: reads the trees of the published positions until told to stop.
  void help() {
    std::size_t done = 0;  // the trees are read up to here
    for (;;) {
      std::size_t upto = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || done < published_; });
        if (quit_) return;
        upto = published_;
      }
      if (!read_trees(upto, false)) {
        failed_ = true;
        return;
      }
      done = upto;
    }
  }

  /// Reads the trees of the positions below `upto`, waiting while another thread reads them
  /// when `wait` is set (else leaving them to that thread).
  bool read_trees(std::size_t upto, bool wait) {
    for (bool busy = false; !trees_.busy.compare_exchange_weak(busy, true); busy = false) {
      if (!wait) return true;
      // Asleep until the reader lets go: reading trees takes milliseconds, and spinning
      // meanwhile took a core from the reader this thread waits for.
      trees_.busy.wait(true);
    }
    TreeReader& r = *trees_.reader;
    bool ok = true;
    std::size_t& k = trees_.next;
    for (; k < upto && !stopping_.load(std::memory_order_relaxed); ++k) {
      const Walked w = walked_[k];
      if (w.unchanged != 0) continue;
      if (!ensure(r, w.node) || !ensure(r, w.first)) {
        ok = false;
        break;
      }
    }
    trees_.busy.store(false);
    trees_.busy.notify_all();
    return ok;
  }

  /// Reads what node `n`'s tree holds at the path, unless another thread does or did.
  bool ensure(TreeReader& r, std::uint32_t n) {
    if (n == kNone) return true;
    Node& node = nodes_[n];
    std::atomic_ref<std::uint8_t> state(node.state);
    std::uint8_t unread = 0;
    if (!state.compare_exchange_strong(unread, 1)) return true;
    auto at = in_tree(r, node.tree, 0);
    if (!at) return false;
    node.at = *at;
    state.store(2);
    return true;
  }

  /// Takes the next commit of the walk and queues its parents not met yet.
  bool step() {
    const std::uint32_t n = queue_.top().node;
    queue_.pop();
    std::uint32_t first = kNone;
    const std::uint32_t from = nodes_[n].parents_begin, to = nodes_[n].parents_end;
    for (std::uint32_t k = from; k < to; ++k) {
      const git_oid parent = parents_[k];
      std::uint32_t p = find(parent);
      if (p == kNone) {
        if (!push(parent, parent_positions_[k])) return false;
        p = std::uint32_t(nodes_.size() - 1);
      }
      if (k == from) first = p;
    }
    const std::uint32_t pos = nodes_[n].graph_pos;
    const bool unchanged = pos != kNone && !keys_.empty() && !graph_->may_have_changed(pos, keys_);
    return walked_.push_back({n, first, unchanged ? 1u : 0u});
  }

  bool read(TreeReader& r, const git_oid& id, git_object_t type) {
    return read_object(packs_, objects_, r, id, type);
  }
  bool read_prefix(TreeReader& r, const git_oid& id, git_object_t type, std::size_t want,
                   bool& whole) {
    return read_object_prefix(packs_, objects_, r, id, type, want, whole);
  }

  /// The node of commit `id`, kNone when the walk has not met it.
  std::uint32_t find(const git_oid& id) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = graph::OidHash{}(id)&mask;; at = (at + 1) & mask) {
      const std::uint32_t n = slots_[at];
      if (n == kNone) return kNone;
      if (git_oid_equal(&nodes_[n].id, &id)) return n;
    }
  }

  /// Makes node `n` findable by its id (open addressing, never more than half full).
  void remember(std::uint32_t n) {
    if (nodes_.size() * 2 > slots_.size()) {
      std::vector<std::uint32_t> grown(std::max<std::size_t>(1024, slots_.size() * 2), kNone);
      slots_.swap(grown);
      for (std::uint32_t k = 0; k < n; ++k) place(k);
    }
    place(n);
  }
  void place(std::uint32_t n) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = graph::OidHash{}(nodes_[n].id) & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = n;
  }

  /// The tree and header of a commit's raw text (or of its first bytes: a header cut short
  /// does not parse, as every line it reads must end in a newline).
  static bool tree_of(const std::string& raw, graph::CachedCommit& header, git_oid& tree) {
    if (!graph::detail::parse_commit_header(raw.data(), raw.size(), header)) return false;
    // The header parsed, so the text starts with "tree " and forty hexadecimal digits.
    return git_oid_fromstrn(&tree, raw.data() + 5, GIT_OID_HEXSZ) == 0;
  }

  /// The tree and header of commit `id`. The walk needs only the header, the commit's first
  /// few hundred bytes: its message is inflated only for the commits listed, and only when
  /// the header runs longer (many parents, long names) is the whole commit read.
  bool read_commit(TreeReader& r, const git_oid& id, graph::CachedCommit& header, git_oid& tree) {
    // On git's history a header ends by its 291st byte, most by their 220th.
    constexpr std::size_t kHeader = 320;
    bool whole = false;
    if (!read_object_prefix(packs_, objects_, r, id, GIT_OBJECT_COMMIT, kHeader, whole))
      return false;
    if (tree_of(r.buf, header, tree)) return true;
    return !whole && read(r, id, GIT_OBJECT_COMMIT) && tree_of(r.buf, header, tree);
  }

  /// Reads commit `id` (its tree too, from git's commit-graph file when that lists it, at
  /// `position` when a child read there gave it) and queues it.
  bool push(const git_oid& id, std::uint32_t position = kNone) {
    Node node;
    node.id = id;
    // git's commit-graph file spares inflating the commit, and gives its parents' places in
    // the file, so that walking on to them needs no search of the file's ids.
    bool listed = false;
    if (graph_) {
      const std::optional<std::uint32_t> at =
          position != kNone ? std::optional<std::uint32_t>(position) : graph_->position(id);
      listed = at && graph_->read_at(*at, header_, &positions_, &node.tree);
      if (listed) node.graph_pos = *at;
    }
    if (!listed) {
      if (!read_commit(walk_reader_, id, header_, node.tree)) return false;
    }
    node.parents_begin = std::uint32_t(parents_.size());
    parents_.insert(parents_.end(), header_.parents.begin(), header_.parents.end());
    if (listed)
      parent_positions_.insert(parent_positions_.end(), positions_.begin(), positions_.end());
    else
      parent_positions_.resize(parents_.size(), kNone);
    node.parents_end = std::uint32_t(parents_.size());
    node.time = header_.time;
    const auto n = std::uint32_t(nodes_.size());
    if (!nodes_.push_back(node)) return false;
    remember(n);
    queue_.push({header_.time, order_++, n});
    return true;
  }

  /// Walked positions of one commit time in the order to list them: each after every one of
  /// its children among them, otherwise in the walk's order (which lists a parent met first
  /// through one child before another child of the same time).
  std::vector<std::size_t> children_first(const std::vector<std::size_t>& positions) const {
    if (positions.size() < 2) return positions;
    const std::size_t n = positions.size();
    std::vector<std::pair<std::uint32_t, std::size_t>> by_node(n);
    for (std::size_t i = 0; i < n; ++i) by_node[i] = {walked_[positions[i]].node, i};
    std::sort(by_node.begin(), by_node.end());
    auto member = [&](std::uint32_t node) -> std::size_t {
      auto it = std::lower_bound(by_node.begin(), by_node.end(), std::pair{node, std::size_t(0)});
      return it != by_node.end() && it->first == node ? it->second : n;
    };
    std::vector<std::vector<std::size_t>> parents(n);
    std::vector<std::size_t> children(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const Node& c = nodes_[walked_[positions[i]].node];
      for (std::uint32_t k = c.parents_begin; k < c.parents_end; ++k) {
        const std::uint32_t p = find(parents_[k]);
        if (p == kNone) continue;
        if (const std::size_t j = member(p); j < n) {
          parents[i].push_back(j);
          ++children[j];
        }
      }
    }
    // Those with no child left to list, the earliest walked first.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < n; ++i)
      if (children[i] == 0) ready.push(i);
    std::vector<std::size_t> out;
    out.reserve(n);
    while (!ready.empty()) {
      const std::size_t i = ready.top();
      ready.pop();
      out.push_back(positions[i]);
      for (const std::size_t j : parents[i])
        if (--children[j] == 0) ready.push(j);
    }
    // A cycle cannot be (ids name their parents' contents); kept whole all the same.
    if (out.size() != n) return positions;
    return out;
  }

  /// What tree `tree`, which sits at the path's first `level` names, holds at the rest.
  std::optional<AtPath> in_tree(TreeReader& r, const git_oid& tree, std::size_t level) {
    auto& memo = r.memo[level];
    if (const AtPath* hit = memo.find({tree})) return *hit;
    const std::string& name = parts_[level];
    // Only the tree's first bytes, up to the name's entry, are made and read: about as far
    // as the last tree at this level took, as a path's place in its tree moves little from
    // one commit to the next, and further when that falls short. A tree is mostly stored as
    // a delta against another version of it, and the part of the delta's base its first
    // bytes are copied from is all of the base that is made.
    std::size_t& reach = r.reach[level];
    std::size_t want = reach + reach / 16 + 256;
    const auto place = packs_.place(tree);
    auto& decided = r.decided[level];
    Decided answer;
    // A tree stored as a delta against a tree read before mostly answers as that one did:
    // most commits change a few entries of a tree, and the base of a tree's delta is mostly
    // a version read just before. Such a tree is not made at all.
    Layouts& starts = r.layouts[level];
    const object_packs::Packs::SettledByBase by_base = [&](const object_packs::Packs::Place& base,
                                                           std::string_view delta) {
      const Decided* known = decided.find(base);
      if (known == nullptr) return false;
      const std::uint64_t mark = starts.written();
      if (by_delta(delta, *known, starts, answer)) return true;
      starts.drop_to(mark);
      return false;
    };
    // Fewer bytes kept already from reading the tree as another's base are tried first.
    std::size_t least = std::min(want, reach);
    for (bool known = false; !known;) {
      bool whole = false, settled = false;
      const bool read = place ? packs_.read_prefix(*place, GIT_OBJECT_TREE, want, least, r.buf,
                                                   whole, r.scratch, by_base, settled)
                              : read_prefix(r, tree, GIT_OBJECT_TREE, want, whole);
      if (read && settled) break;
      if (!read || (!whole && r.buf.size() < least)) return std::nullopt;
      std::size_t end = 0;
      const std::uint64_t mark = starts.written();
      const Looked looked = look_up(r.buf, whole, name, answer.entry, end, starts);
      if (looked == Looked::Damaged) return std::nullopt;
      if (looked != Looked::Short) {
        reach = end;
        known = true;
        // An answer from the tree's end holds for no other tree that starts the same.
        answer.end = looked == Looked::Ended ? UINT64_MAX : end;
        answer.starts_from = mark;
        answer.starts = std::uint32_t(starts.written() - mark);
      } else {
        starts.drop_to(mark);
        // What was at hand fell short: the wanted part is made, or a longer one.
        if (r.buf.size() >= want) want = want > SIZE_MAX / 4 ? SIZE_MAX : want * 4;
        least = want;
      }
    }
    if (place) decided.put(*place, answer);
    AtPath found = answer.entry;
    if (found.found && level + 1 < parts_.size()) {
      // A name below a file is not in the tree.
      if ((found.mode & 0170000) == 0040000) {
        auto below = in_tree(r, found.id, level + 1);
        if (!below) return std::nullopt;
        found = *below;
      } else {
        found = AtPath{};
      }
    }
    memo.put({tree}, found);
    return found;
  }

  static constexpr std::size_t kTrimAfter = 1 << 16;

  std::unique_ptr<TreeReader> make_reader() const {
    auto r = std::make_unique<TreeReader>();
    r->memo.resize(parts_.size());
    r->reach.resize(parts_.size());
    r->decided.resize(parts_.size());
    r->layouts.resize(parts_.size());
    return r;
  }
  git_repository* repo_;
  std::vector<std::string> parts_;
  std::string objects_;
  std::vector<std::string> dirs_;  ///< objects_ and the folders it borrows from
  bool borrowed_read_ = false;
  git_odb* odb_ = nullptr;
  object_packs::Packs packs_;
  std::optional<graph::detail::CommitGraphFile> graph_;
  /// The path's keys in the file's changed-path filters; empty when there are none to ask.
  graph::detail::CommitGraphFile::ChangedPathKeys keys_;
  graph::CachedCommit header_;
  TreeReader walk_reader_;
  Blocks<Node> nodes_;
  std::vector<git_oid> parents_;
  /// Where each of parents_ stands in the commit-graph file, kNone when not known.
  std::vector<std::uint32_t> parent_positions_;
  std::vector<std::uint32_t> positions_;  ///< scratch for one commit's parents' places
  Blocks<Walked> walked_;
  std::vector<std::uint32_t> slots_;  ///< nodes by id
  std::priority_queue<Queued, std::vector<Queued>, Later> queue_;
  std::uint64_t order_ = 0;
  // The helper reads the trees of positions below published_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t published_ = 0;
  bool quit_ = false;
  /// The reading of the positions' trees, by one thread at a time.
  struct Trees {
    std::atomic<bool> busy{false};
    std::size_t next = 0;  ///< positions below it are read; only its busy reader touches it
    std::unique_ptr<TreeReader> reader;  ///< whichever thread reads them reads with it
  };
  Trees trees_;
  std::atomic<bool> failed_{false}, stopping_{false};
  std::thread helper_;
  bool use_helper_ = false;
};

}  // namespace tessork::core::history::detail
