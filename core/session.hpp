// One open repository and what the core keeps between calls on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "git2.hpp"
#include "types.hpp"

namespace tessork::core::graph {
struct GraphIndex;
struct CommitCache;
}  // namespace tessork::core::graph

namespace tessork::core::session {

/// The normal form of a repository path for showing and comparing: trailing '/' and '\'
/// removed while at least one character remains.
std::string display_path(std::string_view path);

/// An open repository with its cached commit graph, commit cache and graph scope.
///
/// Not synchronised: the application keeps each session behind its own mutex and runs one
/// method at a time on it. Every method either reads, or says in its comment what it does to
/// the cached graph (dropped on success, dropped always, rebuilt).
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
  types::GraphScope graph_scope() const { return scope_; }

  git_repository* repo() const { return repo_.get(); }
  /// The working directory without its trailing slash, absent in a bare repository.
  std::optional<std::string> workdir() const;
  /// The working directory, or NoWorkdir.
  Result<std::string> require_workdir() const;
  /// The git directory without its trailing slash.
  std::string git_dir() const;
  /// Where git runs for operations that can work without a working tree (patches, searches,
  /// signatures): the working directory, else the git directory itself.
  std::string git_run_dir() const;

  // Each area's methods stand in its own block below, in the order of the modules; every
  // method forwards to the module named in the block's heading unless its comment says more.

  // --- Commit graph and graph searches (graph.hpp, search.hpp) ---

  // --- Commit details, commit lists, signatures (commits.hpp) ---

  // --- References, incoming commits, reflog (refs.hpp) ---

  // --- Branch, tag, checkout, reset and fast-forward operations (refs_ops.hpp) ---

  // --- Blame and file history (history.hpp) ---

  // --- Working-tree status, staging, ignore rules (worktree.hpp) ---

  // --- Diffs (diff.hpp) and partial staging (partial.hpp) ---

  // --- Commits, stashes, in-progress operations (worktree_commit.hpp) ---

  // --- Patches and session-level git operations (patches.hpp) ---

  // --- Conflicts and working-tree files (conflicts.hpp) ---

  // --- Identity, remote URLs, credential helper (identity.hpp) ---

  // --- Remotes, network plans, connection test (remote.hpp) ---

  // --- Pull-request refs (pull_requests.hpp) ---

  // libgit2 one-liners.
  Result<void> delete_tag(std::string_view name);               ///< graph dropped on success
  Result<void> stash_apply(std::uint32_t index);
  Result<void> stash_pop(std::uint32_t index);
  Result<void> stash_drop(std::uint32_t index);
  Result<void> add_remote(std::string_view name, std::string_view url);
  Result<void> remove_remote(std::string_view name);            ///< graph dropped on success
  Result<void> set_remote_url(std::string_view name, std::string_view url);
  Result<void> set_remote_push_url(std::string_view name, std::optional<std::string_view> url);

 private:
  explicit RepoSession(git2::Repository repo);

  /// Runs `op` and drops the cached graph when it succeeds.
  template <class F>
  auto drop_graph_on_success(F&& op) {
    auto result = op();
    if (result) invalidate_graph();
    return result;
  }
  /// Runs `op` and drops the cached graph whatever the outcome.
  template <class F>
  auto drop_graph_always(F&& op) {
    auto result = op();
    invalidate_graph();
    return result;
  }

  git2::Repository repo_;
  std::unique_ptr<graph::GraphIndex> graph_;
  std::unique_ptr<graph::CommitCache> cache_;
  types::GraphScope scope_ = types::GraphScope::All;
};

}  // namespace tessork::core::session
