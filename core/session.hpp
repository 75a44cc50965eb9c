// One open repository and what the core keeps between calls on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/external_tools.hpp"
#include "core/git2.hpp"
#include "core/history.hpp"
#include "core/remote.hpp"
#include "core/types.hpp"
#include "core/workpath.hpp"

namespace tessork::core::graph {
struct GraphIndex;
struct CommitCache;
struct Superseded;
}  // namespace tessork::core::graph

namespace tessork::core::worktree {
struct StatusWorkers;
}  // namespace tessork::core::worktree

namespace tessork::core::session {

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
  /// Builds the graph for the stored scope; replaces the cached graph only on success.
  Result<types::GraphStats> build_graph();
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
  Result<std::vector<types::GraphRow>> search_code(const std::optional<std::string>& mode,
                                                   std::string_view query, std::uint32_t limit);
  Result<std::vector<std::string>> code_search_files(std::string_view commit,
                                                     std::string_view query);

 private:
  Result<graph::GraphIndex*> ensure_graph();
  /// Builds the graph for the stored scope, from the graph in use or the last dropped one
  /// when it can; replaces the graph in use only on success.
  Result<void> rebuild_graph();

 public:

  // --- Commit details, commit lists, signatures (commits.hpp) ---
  /// git runs in the working directory, else in the git directory.
  Result<types::CommitDetails> commit_details(std::string_view id);
  Result<types::SignatureInfo> commit_signature(std::string_view id);
  Result<std::vector<types::CommitInfo>> recent_commits(std::size_t limit);
  Result<std::optional<std::string>> read_file_blob(const std::optional<std::string>& revision,
                                                    std::string_view path);
  Result<bool> is_merged_into_head(std::string_view revision);

  // --- References, incoming commits, reflog (refs.hpp) ---
  Result<std::vector<types::RefInfo>> refs();
  Result<std::vector<types::ReflogEntry>> reflog_for(const std::optional<std::string>& reference,
                                                     std::size_t limit);
  Result<std::vector<types::CommitInfo>> incoming_commits(const std::optional<std::string>& branch);

  // --- Branch, tag, checkout, reset and fast-forward operations (refs_ops.hpp) ---
  /// Each of these drops the graph when it succeeds.
  Result<void> create_branch(std::string_view name, const std::optional<std::string>& target);
  Result<void> delete_branch(std::string_view name);
  Result<void> rename_branch(std::string_view old_name, std::string_view new_name);
  Result<void> checkout_branch(std::string_view name);
  Result<void> checkout_commit(std::string_view id);
  Result<void> checkout_remote_branch(std::string_view remote_branch);
  Result<void> create_tag(std::string_view name, const std::optional<std::string>& target,
                          const std::optional<std::string>& message);
  Result<void> reset_to_commit(std::string_view id, std::string_view mode);
  Result<void> fast_forward_branch(std::string_view branch,
                                   const std::optional<std::string>& target);

  // --- Blame and file history (history.hpp) ---
  /// Where blame and file history find the repository: they read through handles of their
  /// own, so the commands run them with no session lock held.
  Result<history::RepoLocation> read_location() const;
  Result<std::vector<types::BlameLine>> blame_file(std::string_view path);
  Result<std::vector<types::CommitInfo>> file_history(std::string_view path, std::size_t limit);

  // --- Working-tree status, staging, ignore rules (worktree.hpp) ---
  Result<std::vector<types::StatusEntry>> status();
  Result<void> stage_file(std::string_view path);
  Result<void> stage_all();
  Result<void> unstage_file(std::string_view path);
  Result<void> unstage_all();
  Result<void> discard_file(std::string_view path);
  Result<void> discard_all();
  Result<void> add_to_gitignore(std::string_view pattern);

  // --- Diffs (diff.hpp) and partial staging (partial.hpp) ---
  // Commit ids are parsed before anything runs; a malformed one fails with Git.
  Result<std::vector<types::DiffFile>> commit_files(std::string_view id);
  Result<types::FileDiff> file_diff_opts(std::string_view id, std::string_view path,
                                         bool ignore_whitespace);
  Result<std::vector<types::DiffFile>> compare_commits_files(std::string_view from,
                                                             std::string_view to);
  /// The best common ancestor of two commits, in full: where a branch forked from another, so
  /// that a comparison shows only what one side added.
  Result<std::string> merge_base(std::string_view a, std::string_view b);
  Result<types::FileDiff> compare_commits_file_diff(std::string_view from, std::string_view to,
                                                    std::string_view path,
                                                    bool ignore_whitespace);
  Result<types::FileDiff> workdir_file_diff_opts(std::string_view path, bool staged,
                                                 bool ignore_whitespace);
  /// Hunk `hunk` of the file's unstaged changes, or the selected line indexes of it, into the
  /// index (stage), out of the index (unstage, from the staged changes), or out of the working
  /// tree (discard).
  Result<void> stage_hunk(std::string_view path, std::uint32_t hunk,
                          const std::optional<std::vector<std::uint32_t>>& lines);
  Result<void> unstage_hunk(std::string_view path, std::uint32_t hunk,
                            const std::optional<std::vector<std::uint32_t>>& lines);
  Result<void> discard_hunk(std::string_view path, std::uint32_t hunk,
                            const std::optional<std::vector<std::uint32_t>>& lines);


  // --- Commits; merging, cherry-picking and reverting; in-progress operations (commit_ops.hpp) ---

  /// Commits (or amends) and returns the id of the commit made; graph dropped on success. An
  /// amend with `head` is refused when HEAD is no longer that commit.
  Result<std::string> create_commit(std::string_view message, bool amend,
                                    const std::optional<std::string>& head = std::nullopt);
  /// These seven drop the graph whatever the outcome (a refusal included).
  Result<std::string> merge_branch(std::string_view name);
  Result<std::string> cherry_pick(std::string_view id);
  Result<std::string> revert_commit(std::string_view id);
  Result<std::string> cherry_pick_many(const std::vector<std::string>& ids);
  Result<std::string> revert_many(const std::vector<std::string>& ids);
  Result<std::string> abort_operation();
  Result<std::string> continue_operation();

  // --- The stash (stash.hpp) ---

  Result<std::vector<types::StashInfo>> stashes();
  Result<void> stash_save_with_options(const std::optional<std::string>& message,
                                       bool include_untracked, bool keep_index);
  Result<void> stash_save_paths(const std::optional<std::string>& message, bool include_untracked,
                                bool keep_index, const std::vector<std::string>& paths);
  Result<std::vector<types::DiffFile>> stash_files(std::uint32_t index);
  Result<types::FileDiff> stash_file_diff(std::uint32_t index, std::string_view path,
                                          bool ignore_whitespace);
  /// With `id`, each refuses when entry `index` is no longer that stash commit.
  Result<void> stash_apply(std::uint32_t index, const std::optional<std::string>& id = std::nullopt);
  Result<void> stash_pop(std::uint32_t index, const std::optional<std::string>& id = std::nullopt);
  Result<void> stash_drop(std::uint32_t index, const std::optional<std::string>& id = std::nullopt);

  // --- Patches (patches.hpp) ---

  Result<std::string> apply_patch(std::string_view patch, bool three_way);  ///< graph dropped on success
  Result<void> check_patch(std::string_view patch);
  Result<std::string> format_commit_patch(std::string_view id);
  Result<std::string> format_workdir_patch(bool staged_only);
  Result<std::string> format_comparison_patch(std::string_view from, std::string_view to);

  // --- Conflicts and working-tree files (conflicts.hpp) ---

  Result<std::vector<types::ConflictSegment>> conflict_segments(std::string_view path);
  Result<void> resolve_conflict_block(std::string_view path, std::uint32_t block,
                                      std::string_view choice);
  Result<void> resolve_conflict_custom(std::string_view path, std::uint32_t block,
                                       std::string_view text);
  Result<std::string> read_workdir_file(std::string_view path);
  Result<void> write_workdir_file(std::string_view path, std::string_view content);

  // --- Identity, remote URLs, credential helper (identity.hpp) ---

  Result<types::IdentityInfo> identity();
  Result<void> set_local_identity(std::string_view name, std::string_view email);
  Result<void> clear_local_identity();
  Result<bool> uses_custom_helper();
  Result<void> set_credential_helper(const std::optional<std::string>& value);
  Result<void> set_remote_username(std::string_view remote, const std::optional<std::string>& user);

  // --- Remotes, network plans, connection test (remote.hpp) ---

  Result<remote::NetworkPlan> fetch_plan();
  Result<remote::NetworkPlan> fetch_remote_plan(std::string_view remote, bool prune);
  Result<remote::NetworkPlan> pull_plan(std::string_view mode);
  Result<remote::NetworkPlan> push_plan();
  Result<remote::NetworkPlan> push_branch_plan(std::string_view branch, bool force_with_lease);
  Result<std::vector<types::RemoteInfo>> list_remotes();
  Result<types::RemoteConnectionTest> test_remote_connection(std::string_view name_or_url);
  Result<void> rename_remote(std::string_view old_name, std::string_view new_name);  ///< graph dropped on success
  Result<std::string> push_tag(std::string_view tag);
  Result<std::string> push_tags();
  Result<std::string> prune_remote(std::string_view name);
  /// Graph dropped on success.
  Result<std::string> delete_remote_branch(std::string_view remote, std::string_view branch);

  // --- Pull-request refs (pull_requests.hpp) ---

  /// Both drop the graph on success.
  Result<std::string> checkout_pull_request(std::uint64_t number, std::string_view branch);
  Result<void> fetch_pull_request_ref(std::uint64_t number);

  // --- Interactive rebase and squash (rebase.hpp) ---

  /// The commits a rebase from `from` replays (from `from` on, or, with `onto`, the commits
  /// of HEAD that `from` lacks), oldest first. Reads only.
  Result<std::vector<types::CommitInfo>> rebase_todo(std::string_view from, bool onto);
  /// Runs the plan read from rebase_todo of the same `from` and `onto`; refused when HEAD is
  /// no longer `head` (when given) or the plan does not name exactly the commits to replay.
  /// These two drop the graph whatever the outcome.
  Result<std::string> interactive_rebase(std::string_view from,
                                         const std::vector<types::RebaseStep>& steps,
                                         const std::optional<std::string>& head, bool onto);
  Result<std::string> squash_commits(const std::vector<std::string>& ids);

  // --- Bisect (bisect.hpp) ---

  /// These four drop the graph before git runs, whatever the outcome: HEAD moves.
  Result<types::BisectStatus> bisect_start(const std::optional<std::string>& bad,
                                           const std::optional<std::string>& good);
  Result<types::BisectStepResult> bisect_step(std::string_view decision,
                                              const std::optional<std::string>& id = std::nullopt);
  Result<types::BisectStepResult> bisect_run(std::string_view script);
  Result<void> bisect_reset();
  /// Reads only; the graph stays.
  types::BisectStatus bisect_status();

  // --- External diff and merge tools (external_tools.hpp) ---

  /// These two open the tool and wait until the user closes it, holding the caller's lock.
  Result<void> launch_diff_tool(std::string_view path, bool staged,
                                const std::optional<std::string>& from,
                                const std::optional<std::string>& to);
  Result<void> launch_merge_tool(const std::optional<std::string>& path);
  /// Only prepare the run, for callers that release the session while the tool is open.
  Result<external_tools::ToolRun> diff_tool_run(std::string_view path, bool staged,
                                                const std::optional<std::string>& from,
                                                const std::optional<std::string>& to);
  Result<external_tools::ToolRun> merge_tool_run(const std::optional<std::string>& path);

  // --- Range-diff (range_diff.hpp) ---

  Result<types::RangeDiffResult> range_diff(std::string_view range1, std::string_view range2);

  // --- Linked worktrees (worktrees.hpp) and submodules (submodules.hpp) ---

  Result<std::vector<types::WorktreeInfo>> list_worktrees();
  /// Answers the new worktree's folder, a relative path resolved against the working
  /// directory. These three drop the graph whatever the outcome.
  Result<std::string> add_worktree(std::string_view path, const std::optional<std::string>& branch,
                                   const std::optional<std::string>& new_branch);
  Result<std::string> remove_worktree(std::string_view path, bool force);
  Result<std::string> prune_worktrees();
  Result<std::string> lock_worktree(std::string_view path, const std::optional<std::string>& reason);
  Result<std::string> unlock_worktree(std::string_view path);
  Result<std::vector<types::SubmoduleInfo>> list_submodules();
  Result<std::string> add_submodule(std::string_view url, std::string_view path);
  Result<std::string> update_submodules(const std::optional<std::string>& path);
  Result<std::string> sync_submodules();

  // --- Git LFS (lfs.hpp) and git-flow (gitflow.hpp) ---

  /// Runs git-lfs without the repository; the session only carries the call.
  Result<std::string> lfs_version();
  Result<std::vector<types::LfsLock>> list_lfs_locks(const std::optional<std::string>& remote);
  Result<types::LfsLock> lock_lfs_file(std::string_view path, const std::optional<std::string>& remote);
  Result<std::string> unlock_lfs_file(const std::optional<std::string>& path,
                                      const std::optional<std::string>& id, bool force,
                                      const std::optional<std::string>& remote);
  Result<std::vector<types::LfsTrackRule>> list_lfs_tracks();
  Result<std::string> track_lfs_pattern(std::string_view pattern, bool lockable);
  Result<std::string> untrack_lfs_pattern(std::string_view pattern);
  Result<std::string> prune_lfs_cache(bool dry_run, bool verbose);
  Result<types::GitFlowConfig> gitflow_config();
  /// Keeps the graph, also when it makes the development branch.
  Result<void> gitflow_init(const types::GitFlowConfig& config);
  /// These two drop the graph whatever the outcome: a start may have made the development
  /// branch and a finish its merges and tag before a later step failed.
  Result<std::string> gitflow_start(std::string_view kind, std::string_view name);
  Result<void> gitflow_finish(std::string_view kind, std::string_view name,
                              const std::optional<std::string>& tag_message, bool keep_branch);

  // libgit2 one-liners.
  Result<void> delete_tag(std::string_view name);               ///< graph dropped on success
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
  /// The last graph dropped, kept as the base of the next build (never shown).
  std::unique_ptr<graph::GraphIndex> previous_graph_;
  std::unique_ptr<worktree::StatusWorkers> status_workers_;
  std::unique_ptr<graph::CommitCache> cache_;
  types::GraphScope scope_ = types::GraphScope::All;
};

}  // namespace tessork::core::session
