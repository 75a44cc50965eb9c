// Building the commit graph: tips of the scope, discovery of every reachable commit, row order
// and the pruning of the commit cache.
#include <sys/stat.h>

#include <algorithm>
#include <queue>

#include "git2.hpp"
#include "graph_internal.hpp"

namespace tessork::core::graph {

namespace {

bool same(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0; }
bool before(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) < 0; }

void add_peeled(git_reference* ref, std::vector<git_oid>& tips) {
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return;
  }
  tips.push_back(*git_object_id(obj));
  git_object_free(obj);
}

Result<std::vector<git_oid>> collect_tips(git_repository* repo, types::GraphScope scope) {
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
      if (wanted) add_peeled(ref, tips);
    }
  }
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    git2::Reference owned(head);
    add_peeled(head, tips);
  } else {
    git_error_clear();
  }
  std::sort(tips.begin(), tips.end(), before);
  tips.erase(std::unique(tips.begin(), tips.end(), same), tips.end());
  return tips;
}

/// Reads commits the cache lacks: from the commit-graph file when it holds them, else from
/// the objects. A private object database keeps the raw objects read here out of the
/// repository's long-lived object cache.
class Reader {
 public:
  Reader(git_repository* repo, CommitSource source) {
    // A linked worktree shares the objects (and the shallow file) of the main repository.
    const std::string git_dir = git_repository_commondir(repo);
    const std::string objects = git_dir + "objects";
    struct stat st{};
    // git itself ignores the commit-graph of a shallow repository or one with grafts: the
    // parents recorded there need not be the ones the objects now name.
    const bool altered = ::stat((git_dir + "shallow").c_str(), &st) == 0 ||
                         ::stat((objects + "/info/grafts").c_str(), &st) == 0;
    if (source == CommitSource::Automatic && !altered) graph_ = detail::CommitGraphFile::load(objects);
    if (git_odb_open(&odb_, objects.c_str()) < 0) {
      git_error_clear();
      odb_ = nullptr;
    }
  }
  ~Reader() { git_odb_free(odb_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool read(const git_oid& id, CachedCommit& out) {
    if (graph_ && graph_->lookup(id, out)) return true;
    return odb_ != nullptr && detail::read_commit_header(odb_, id, out);
  }

 private:
  std::optional<detail::CommitGraphFile> graph_;
  git_odb* odb_ = nullptr;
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

/// One commit met during discovery.
struct Node {
  git_oid id;
  const CachedCommit* data = nullptr;  ///< set once loaded; points into the cache
  std::uint32_t indegree = 0;
  bool visited = false;
};

}  // namespace

Result<GraphIndex> GraphIndex::build_scoped(git_repository* repo, CommitCache& cache,
                                            types::GraphScope scope, CommitSource source) {
  auto tips = collect_tips(repo, scope);
  if (!tips) return std::unexpected(tips.error());
  GraphIndex graph;
  if (tips->empty()) return graph;

  std::vector<Node> nodes;
  OidMap<std::uint32_t> node_of;
  const std::size_t expect = std::max<std::size_t>(cache.commits.size(), 1024);
  nodes.reserve(expect);
  node_of.reserve(expect);
  auto node_for = [&](const git_oid& id) {
    auto [it, inserted] = node_of.try_emplace(id, std::uint32_t(nodes.size()));
    if (inserted) nodes.push_back(Node{id});
    return it->second;
  };

  Reader reader(repo, source);
  std::vector<std::uint32_t> stack;
  for (const auto& tip : *tips) stack.push_back(node_for(tip));
  CachedCommit fresh;
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (nodes[n].visited) continue;
    nodes[n].visited = true;
    const git_oid id = nodes[n].id;
    auto cached = cache.commits.find(id);
    if (cached == cache.commits.end()) {
      // An unreadable commit (missing object, shallow boundary) gets no row and leads nowhere.
      if (!reader.read(id, fresh)) continue;
      cached = cache.commits.emplace(id, std::move(fresh)).first;
      fresh = CachedCommit{};
    }
    nodes[n].data = &cached->second;
    for (const auto& parent : cached->second.parents) {
      const std::uint32_t p = node_for(parent);
      ++nodes[p].indegree;
      if (!nodes[p].visited) stack.push_back(p);
    }
  }

  // Row order: among the commits whose children all stand above, the newest comes next.
  std::priority_queue<Ready, std::vector<Ready>, ReadyLess> queue;
  for (const auto& tip : *tips) {
    const std::uint32_t n = node_of.find(tip)->second;
    if (nodes[n].indegree == 0 && nodes[n].data != nullptr)
      queue.push(Ready{nodes[n].data->time, tip, n});
  }
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> row_of_node(nodes.size(), detail::kNoRow);
  while (!queue.empty()) {
    const Ready top = queue.top();
    queue.pop();
    row_of_node[top.node] = std::uint32_t(order.size());
    order.push_back(top.node);
    for (const auto& parent : nodes[top.node].data->parents) {
      Node& p = nodes[node_of.find(parent)->second];
      if (--p.indegree == 0 && p.data != nullptr)
        queue.push(Ready{p.data->time, parent, std::uint32_t(&p - nodes.data())});
    }
  }

  graph.entries.resize(order.size());
  std::vector<std::uint32_t> parent_rows;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(order.size() + 1);
  for (std::size_t r = 0; r < order.size(); ++r) {
    const Node& node = nodes[order[r]];
    graph.entries[r].id = node.id;
    offsets.push_back(std::uint32_t(parent_rows.size()));
    for (const auto& parent : node.data->parents)
      parent_rows.push_back(row_of_node[node_of.find(parent)->second]);
  }
  offsets.push_back(std::uint32_t(parent_rows.size()));

  // The cache keeps what these tips reach and nothing more.
  auto reached = [&](const git_oid& id) {
    auto it = node_of.find(id);
    return it != node_of.end() && nodes[it->second].visited;
  };
  std::erase_if(cache.commits, [&](const auto& kv) { return !reached(kv.first); });
  std::erase_if(cache.texts, [&](const auto& kv) { return !reached(kv.first); });

  graph.lane_count = detail::assign_lanes(graph.entries, parent_rows, offsets);
  return graph;
}

}  // namespace tessork::core::graph
