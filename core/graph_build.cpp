// Building the commit graph: tips of the scope, discovery of every reachable commit, row order
// and the pruning of the commit cache.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "git2.hpp"
#include "graph_internal.hpp"

namespace tessork::core::graph {

namespace {

bool same(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0; }
bool before(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) < 0; }

template <class Known>
void add_peeled(git_reference* ref, std::vector<git_oid>& tips, const Known& known_commit) {
  // Most references name a commit directly or through a tag; knowing that from the
  // commit-graph or the packs spares loading thousands of objects just to learn their type.
  git_oid commit;
  if (const git_oid* target = git_reference_target(ref); target != nullptr && known_commit(*target, commit)) {
    tips.push_back(commit);
    return;
  }
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return;
  }
  tips.push_back(*git_object_id(obj));
  git_object_free(obj);
}

template <class Known>
Result<std::vector<git_oid>> collect_tips(git_repository* repo, types::GraphScope scope,
                                          const Known& known_commit) {
  std::vector<git_oid> tips;
  if (scope != types::GraphScope::Current) {
    git_reference_iterator* raw = nullptr;
    if (int rc = git_reference_iterator_new(&raw, repo); rc < 0)
      return std::unexpected(last_git_error(rc));
    struct Free {
      git_reference_iterator* p;
      ~Free() { git_reference_iterator_free(p); }
    } guard{raw};
    for (;;) {
      git_reference* ref = nullptr;
      const int rc = git_reference_next(&ref, raw);
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) {
        // One unreadable reference must not hide the others.
        git_error_clear();
        continue;
      }
      git2::Reference owned(ref);
      const bool wanted = git_reference_is_branch(ref) || git_reference_is_tag(ref) ||
                          (scope == types::GraphScope::All && git_reference_is_remote(ref));
      if (wanted) add_peeled(ref, tips, known_commit);
    }
  }
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    git2::Reference owned(head);
    add_peeled(head, tips, known_commit);
  } else {
    git_error_clear();
  }
  std::sort(tips.begin(), tips.end(), before);
  tips.erase(std::unique(tips.begin(), tips.end(), same), tips.end());
  return tips;
}

/// Where the commits the cache lacks are read: the commit-graph file when it holds them, else
/// the objects. Private object databases keep the raw objects read here out of the
/// repository's long-lived object cache; each reading thread has its own, since a git_odb is
/// not safe to share between threads.
class Reader {
 public:
  Reader(git_repository* repo, CommitSource source) {
    // A linked worktree shares the objects (and the shallow file) of the main repository.
    const std::string git_dir = git_repository_commondir(repo);
    objects_ = git_dir + "objects";
    struct stat st{};
    // git itself ignores the commit-graph of a shallow repository or one with grafts: the
    // parents recorded there need not be the ones the objects now name.
    const bool altered = ::stat((git_dir + "shallow").c_str(), &st) == 0 ||
                         ::stat((objects_ + "/info/grafts").c_str(), &st) == 0;
    if (source == CommitSource::Automatic && !altered) graph_ = detail::CommitGraphFile::load(objects_);
    packs_ = detail::PackFiles::open(objects_);
    odbs_.push_back(open_odb());
  }
  ~Reader() {
    stop_workers();
    for (git_odb* odb : odbs_) git_odb_free(odb);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// How many commits the commit-graph file lists (0 without one).
  std::size_t expected_commits() const { return graph_ ? graph_->size() : 0; }
  /// A bound on the commits the packs hold.
  std::size_t packed_objects() const { return packs_.object_count(); }

  /// The commit `id` names, directly or through annotated tags, when that is known without
  /// libgit2 loading the objects: the commit-graph lists it, or a pack holds it as a whole
  /// commit. False leaves the question to libgit2.
  bool known_commit(const git_oid& id, git_oid& commit) {
    git_oid at = id;
    bool must_be_commit = false;  // what the last tag said it names
    for (int depth = 0; depth < 16; ++depth) {
      if (graph_ ? graph_->contains(at) : packs_.holds_commit(at)) {
        commit = at;
        return true;
      }
      if (must_be_commit || !packs_.read_tag(at, tag_) || !tag_target(tag_, at, must_be_commit))
        return false;
    }
    return false;
  }

  /// Reads every id of `ids` into the matching `out` slot; `ok[i]` tells whether it could.
  void read_all(const std::vector<git_oid>& ids, std::vector<CachedCommit>& out,
                std::vector<char>& ok) {
    out.resize(ids.size());
    ok.assign(ids.size(), 0);
    pending_.clear();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (graph_ && graph_->lookup(ids[i], out[i])) ok[i] = 1;
      else pending_.push_back(std::uint32_t(i));
    }
    if (pending_.empty()) return;
    if (pending_.size() < kParallelFrom) {
      std::string buf;
      for (std::uint32_t i : pending_) ok[i] = read_object(odbs_[0], ids[i], out[i], buf);
      return;
    }
    start_workers();
    job_ids_ = &ids;
    job_out_ = &out;
    job_ok_ = &ok;
    next_.store(0, std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      active_ = workers_.size();
      ++generation_;
    }
    wake_.notify_all();
    drain(odbs_[0]);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  static constexpr std::size_t kParallelFrom = 24;

  git_odb* open_odb() const {
    git_odb* odb = nullptr;
    if (git_odb_open(&odb, objects_.c_str()) < 0) {
      git_error_clear();
      return nullptr;
    }
    return odb;
  }

  bool read_object(git_odb* odb, const git_oid& id, CachedCommit& out, std::string& buf) const {
    // The packs' bytes are the object database's bytes (their hash is checked), so a commit
    // read there parses exactly as it would through libgit2.
    if (packs_.read_commit(id, buf)) return detail::parse_commit_header(buf.data(), buf.size(), out);
    return odb != nullptr && detail::read_commit_header(odb, id, out);
  }

  void drain(git_odb* odb) {
    const auto& ids = *job_ids_;
    std::string buf;
    for (;;) {
      const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= pending_.size()) return;
      const std::uint32_t i = pending_[k];
      (*job_ok_)[i] = read_object(odb, ids[i], (*job_out_)[i], buf);
    }
  }

  void start_workers() {
    if (!workers_.empty()) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::min(cores, 8u) - 1;
    for (unsigned t = 0; t < count; ++t) {
      git_odb* odb = open_odb();
      if (odb == nullptr) break;
      odbs_.push_back(odb);
      workers_.emplace_back([this, odb] { work(odb); });
    }
  }

  void work(git_odb* odb) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      drain(odb);
      std::lock_guard lock(mutex_);
      if (--active_ == 0) done_.notify_one();
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  /// The object a tag names when it names a commit or another tag.
  static bool tag_target(std::string_view tag, git_oid& target, bool& names_commit) {
    constexpr std::string_view object = "object ";
    if (tag.size() < object.size() + GIT_OID_HEXSZ + 1 || !tag.starts_with(object)) return false;
    const std::string_view hex = tag.substr(object.size(), GIT_OID_HEXSZ);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    const std::string_view rest = tag.substr(object.size() + GIT_OID_HEXSZ);
    names_commit = rest.starts_with("\ntype commit\n");
    if (!names_commit && !rest.starts_with("\ntype tag\n")) return false;
    return git_oid_fromstrn(&target, hex.data(), hex.size()) == 0;
  }

  std::string objects_;
  std::string tag_;
  std::optional<detail::CommitGraphFile> graph_;
  detail::PackFiles packs_;
  std::vector<git_odb*> odbs_;  ///< [0] for the calling thread, then one per worker
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t generation_ = 0;
  std::size_t active_ = 0;
  bool quit_ = false;
  std::atomic<std::size_t> next_{0};
  std::vector<std::uint32_t> pending_;
  const std::vector<git_oid>* job_ids_ = nullptr;
  std::vector<CachedCommit>* job_out_ = nullptr;
  std::vector<char>* job_ok_ = nullptr;
};

struct Ready {
  std::int64_t time;
  git_oid id;
  std::uint32_t node;
};
struct ReadyLess {
  bool operator()(const Ready& a, const Ready& b) const {
    if (a.time != b.time) return a.time < b.time;
    return before(a.id, b.id);
  }
};

/// Commit id to node number, open addressing over the ids' leading bytes (already uniform).
class NodeTable {
 public:
  explicit NodeTable(std::size_t expect) {
    std::size_t cap = 1024;
    while (cap < expect * 2) cap <<= 1;
    slots_.assign(cap, kEmpty);
    ids_.reserve(expect);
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

}  // namespace

Result<GraphIndex> GraphIndex::build_scoped(git_repository* repo, CommitCache& cache,
                                            types::GraphScope scope, CommitSource source) {
  Reader reader(repo, source);
  auto tips = collect_tips(repo, scope, [&](const git_oid& id, git_oid& commit) {
    return reader.known_commit(id, commit);
  });
  if (!tips) return std::unexpected(tips.error());
  GraphIndex graph;
  if (tips->empty()) return graph;

  // Discovery, one generation of parents at a time so that each generation's unread commits
  // can be read together. Every node met is visited exactly once, in numbering order, so the
  // parent lists can be stored flat, as node numbers, in that order. Row order below depends
  // only on the set of commits and their edges, never on the order they were met.
  // Room for what the cache or the commit-graph file says the history holds, so that the
  // tables need not grow (and briefly exist twice) on the way.
  const std::size_t expect = std::max<std::size_t>(
      std::max<std::size_t>(cache.commits.size(), reader.expected_commits()) + 64, 1024);
  NodeTable table(expect);
  constexpr std::uint32_t kUnread = CommitStore::npos;
  std::vector<std::uint32_t> data;           // per node: its number in the cache, or kUnread
  std::vector<std::uint32_t> edge_begin{0};  // per node, into `edges`
  std::vector<std::uint32_t> edges;
  std::vector<std::uint32_t> indegree;
  data.reserve(expect);
  indegree.reserve(expect);
  edge_begin.reserve(expect + 1);
  edges.reserve(expect + expect / 8);
  auto node_for = [&](const git_oid& id) {
    bool made = false;
    const std::uint32_t n = table.get(id, made);
    if (made) {
      data.push_back(kUnread);
      indegree.push_back(0);
    }
    return n;
  };
  for (const auto& tip : *tips) node_for(tip);

  std::vector<git_oid> missing;
  std::vector<std::uint32_t> missing_nodes;
  std::vector<CachedCommit> fresh;
  std::vector<char> fresh_ok;
  // Untouched room costs nothing, so the cache may reserve for every packed object.
  cache.commits.reserve(std::max(expect, reader.packed_objects()));
  std::uint32_t level_begin = 0;
  while (level_begin < table.size()) {
    const std::uint32_t level_end = table.size();
    missing.clear();
    missing_nodes.clear();
    for (std::uint32_t n = level_begin; n < level_end; ++n) {
      const std::uint32_t cached = cache.commits.find(table.id(n));
      if (cached != kUnread) {
        data[n] = cached;
      } else {
        missing.push_back(table.id(n));
        missing_nodes.push_back(n);
      }
    }
    if (!missing.empty()) {
      reader.read_all(missing, fresh, fresh_ok);
      for (std::size_t i = 0; i < missing.size(); ++i) {
        // An unreadable commit (missing object, shallow boundary) gets no row and leads nowhere.
        if (!fresh_ok[i]) continue;
        data[missing_nodes[i]] = cache.commits.add(missing[i], fresh[i]);
      }
    }
    for (std::uint32_t n = level_begin; n < level_end; ++n) {
      if (data[n] != kUnread) {
        for (const auto& parent : cache.commits.parents(data[n])) {
          const std::uint32_t p = node_for(parent);
          ++indegree[p];
          edges.push_back(p);
        }
      }
      edge_begin.push_back(std::uint32_t(edges.size()));
    }
    level_begin = level_end;
  }
  const std::uint32_t node_count = table.size();

  // Row order: among the commits whose children all stand above, the newest comes next.
  std::vector<Ready> heap;
  for (const auto& tip : *tips) {
    const std::uint32_t n = *table.find(tip);
    if (indegree[n] == 0 && data[n] != kUnread) heap.push_back(Ready{cache.commits.time(data[n]), tip, n});
  }
  std::make_heap(heap.begin(), heap.end(), ReadyLess{});
  std::vector<std::uint32_t> order;
  order.reserve(node_count);
  std::vector<std::uint32_t> row_of_node(node_count, detail::kNoRow);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), ReadyLess{});
    const Ready top = heap.back();
    heap.pop_back();
    row_of_node[top.node] = std::uint32_t(order.size());
    order.push_back(top.node);
    for (std::uint32_t k = edge_begin[top.node]; k < edge_begin[top.node + 1]; ++k) {
      const std::uint32_t p = edges[k];
      if (--indegree[p] == 0 && data[p] != kUnread) {
        heap.push_back(Ready{cache.commits.time(data[p]), table.id(p), p});
        std::push_heap(heap.begin(), heap.end(), ReadyLess{});
      }
    }
  }

  graph.entries.resize(order.size());
  std::vector<std::uint32_t> parent_rows;
  std::vector<std::uint32_t> offsets;
  parent_rows.reserve(edges.size());
  offsets.reserve(order.size() + 1);
  for (std::size_t r = 0; r < order.size(); ++r) {
    const std::uint32_t n = order[r];
    graph.entries[r].id = table.id(n);
    offsets.push_back(std::uint32_t(parent_rows.size()));
    for (std::uint32_t k = edge_begin[n]; k < edge_begin[n + 1]; ++k)
      parent_rows.push_back(row_of_node[edges[k]]);
  }
  offsets.push_back(std::uint32_t(parent_rows.size()));

  // The cache keeps what these tips reach and nothing more. Every reached commit the cache
  // holds was counted once above, so a cache no larger than that count has nothing else.
  auto reached = [&](const git_oid& id) { return table.find(id).has_value(); };
  const auto kept = std::size_t(
      std::count_if(data.begin(), data.end(), [&](std::uint32_t d) { return d != kUnread; }));
  if (cache.commits.size() > kept) cache.commits.keep_if(reached);
  std::erase_if(cache.texts, [&](const auto& kv) { return !reached(kv.first); });

  // The discovery's tables are done with: give their memory back before the layout's.
  std::vector<std::uint32_t>().swap(order);
  std::vector<std::uint32_t>().swap(row_of_node);
  std::vector<std::uint32_t>().swap(indegree);
  std::vector<std::uint32_t>().swap(edges);
  std::vector<std::uint32_t>().swap(edge_begin);
  std::vector<std::uint32_t>().swap(data);
  table = NodeTable(0);
  graph.lane_count = detail::assign_lanes(graph, parent_rows, offsets);
  return graph;
}

}  // namespace tessork::core::graph
