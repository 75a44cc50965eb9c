// One open repository and what the core keeps between calls on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/git2.hpp"
#include "core/history.hpp"
#include "core/page_paths.hpp"
#include "core/types.hpp"

namespace tessork::core::graph {
struct GraphIndex;
struct CommitCache;
struct Superseded;
}  // namespace tessork::core::graph

namespace tessork::core::working_tree {
struct StatusWorkers;
}  // namespace tessork::core::working_tree

namespace tessork::core::session {

/// The git folder as it stands on disk: a repository deleted and made again at the same path
/// (cloned afresh) has a new folder, and the handles, graph and caches of the old one answer
/// for a repository that is gone.
struct DiskIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// The object folder's inode: a freed inode may be given to the new git folder at once, and
  /// it is unlikely to happen to both.
  std::uint64_t objects_inode = 0;
  /// Birth time where the file system keeps one, else zero.
  std::int64_t born_sec = 0;
  std::uint32_t born_nsec = 0;
  friend bool operator==(const DiskIdentity&, const DiskIdentity&) = default;
};

/// Which repository a path belongs to: `key` names it by the real paths of its git folder and
/// of its working tree, so the root, a subfolder and a symlinked path of one repository have
/// one key; `identity` is its git folder's now.
struct RepoPlace {
  std::string key;
  DiskIdentity identity;
};

/// Finds the repository that contains `path` as `RepoSession::open` does (with the same
/// errors) and names it; cheap enough for every command.
Result<RepoPlace> locate(std::string_view path);

/// An open repository with its cached commit graph, commit cache and graph scope.
///
/// Not synchronised: the application keeps each session behind its own mutex and runs one
/// call at a time on it. The repository's commands are core functions taking `repo()`; what
/// each does to the cached graph is its `GraphRule`, applied by `with_graph_rule`.
class RepoSession {
 public:
  /// Finds the repository that contains `path` (walking up through its parents) and opens it.
  static Result<RepoSession> open(std::string_view path);

  RepoSession(RepoSession&&) noexcept;
  RepoSession& operator=(RepoSession&&) noexcept;
  ~RepoSession();

  /// The summary the page shows for an opened repository.
  Result<types::RepoInfo> info();

  /// Drops the cached graph; the next graph request rebuilds it.
  void invalidate_graph();
  bool has_graph() const { return graph_ != nullptr; }
  /// The stored scope. Safe to call while another thread runs an operation on the session
  /// (a build holds the session for seconds, and the scope is all this answer needs).
  types::GraphScope graph_scope() const { return scope_; }

  git_repository* repo() const { return repo_.get(); }
  /// The git folder this session opened; fixed at open, so readable without the session lock.
  const DiskIdentity& disk_identity() const { return identity_; }
  /// The working directory without its trailing slash, absent in a bare repository.
  std::optional<std::string> workdir() const;
  /// The working directory, or NoWorkdir.
  Result<std::string> require_workdir() const;
  /// The git directory without its trailing slash.
  std::string git_dir() const;
  /// Where git runs for operations that can work without a working tree (patches, searches,
  /// signatures): the working directory, else the git directory itself.
  std::string git_run_dir() const;

  // --- Commit graph and graph searches (graph.hpp, search.hpp): they use the cached graph ---
  /// Builds the graph for the stored scope; replaces the cached graph only on success.
  Result<types::GraphStats> build_graph();
  /// Calls `answer` once with the top page of the build that is running or about to start,
  /// as soon as it has it and before the rest is laid out; with nothing when that build gives
  /// none early (no commit-graph file with generation numbers, a graph built from the last
  /// one, a walk slower than the build) or has already answered: then `build_graph`'s answer
  /// and `graph_page` are what there is. Safe to call while another thread builds; `answer`
  /// runs on the thread that learns the page (this one when it is already known), or when
  /// the session ends.
  using FirstPageAnswer = std::function<void(std::optional<types::GraphPage>)>;
  void when_first_page(FirstPageAnswer answer) const;
  /// The same, waiting for it: until the next build has settled when none has started.
  std::optional<types::GraphPage> graph_first_page() const;
  /// Stores the scope, drops the graph and builds at once (a failure leaves no graph).
  Result<types::GraphStats> set_graph_scope(types::GraphScope scope);
  /// These build the graph first when none is cached; a failed build caches nothing.
  Result<types::GraphPage> graph_page(std::uint32_t start, std::uint32_t count);
  /// The first row of the commit; the id is parsed before anything is built.
  Result<std::optional<std::uint32_t>> graph_row_of(std::string_view id);
  Result<std::vector<types::GraphRow>> search_commits(std::string_view query, std::uint32_t limit);
  /// The same, stopped as soon as `superseded` says nobody waits for it.
  Result<std::vector<types::GraphRow>> search_commits_until(std::string_view query,
                                                            std::uint32_t limit,
                                                            const graph::Superseded& superseded);
  /// git runs in the working directory, else in the git directory.
  Result<types::CodeSearchResult> search_code(const std::optional<std::string>& mode,
                                              std::string_view query, std::uint32_t limit);

  /// Where blame and file history find the repository: they read through handles of their
  /// own, so the commands run them with no session lock held. What it reads is fixed when the
  /// session opens, so it may be called without the session lock too.
  Result<history::RepoLocation> read_location() const;

  /// Working-tree status, read by the session's own status workers (kept between calls).
  Result<std::vector<types::StatusEntry>> status();

  /// Whether a status since the last asking wrote the index file back (its refreshed stat
  /// data, as `git status` does); asking clears it.
  bool take_index_write_back();

 private:
  explicit RepoSession(git2::Repository repo);

  Result<graph::GraphIndex*> ensure_graph();
  /// Builds the graph for the stored scope, from the graph in use or the last dropped one
  /// when it can; replaces the graph in use only on success.
  Result<void> rebuild_graph();

  git2::Repository repo_;
  DiskIdentity identity_;
  std::unique_ptr<graph::GraphIndex> graph_;
  /// The last graph dropped, kept as the base of the next build (never shown).
  std::unique_ptr<graph::GraphIndex> previous_graph_;
  std::unique_ptr<working_tree::StatusWorkers> status_workers_;
  std::unique_ptr<graph::CommitCache> cache_;
  /// What a build offers early, shared with `graph_first_page` callers on other threads.
  struct EarlyPage;
  std::shared_ptr<EarlyPage> early_;
  /// A scope one thread may read while another stores it; moves with the session.
  struct SharedScope {
    std::atomic<types::GraphScope> value{types::GraphScope::All};
    SharedScope() = default;
    SharedScope(SharedScope&& o) noexcept : value(o.value.load()) {}
    SharedScope& operator=(SharedScope&& o) noexcept {
      value.store(o.value.load());
      return *this;
    }
    SharedScope& operator=(types::GraphScope s) noexcept {
      value.store(s);
      return *this;
    }
    operator types::GraphScope() const noexcept { return value.load(); }
  };
  SharedScope scope_;
};

/// What a call on the repository does to the session's cached graph.
enum class GraphRule : std::uint8_t {
  Keep,           ///< reads, or changes nothing the graph shows
  DropOnSuccess,  ///< moves references when it succeeds; a refusal changes nothing
  DropAlways,     ///< may have moved references before a later step failed
  DropBefore,     ///< moves HEAD while it runs: the graph goes before git starts
};

/// Runs `op` (-> Result) under the graph rule `G`: the one place the rule is read.
template <GraphRule G, class F>
auto with_graph_rule(RepoSession& session, F&& op) {
  if constexpr (G == GraphRule::DropBefore) session.invalidate_graph();
  auto result = std::forward<F>(op)();
  if constexpr (G == GraphRule::DropAlways) session.invalidate_graph();
  if constexpr (G == GraphRule::DropOnSuccess) {
    if (result) session.invalidate_graph();
  }
  return result;
}

}  // namespace tessork::core::session
