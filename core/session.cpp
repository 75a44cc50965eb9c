#include "core/session.hpp"

#include <fstream>
#include <sstream>

#include "core/bisect.hpp"
#include "core/commit_ops.hpp"
#include "core/commits.hpp"
#include "core/conflicts.hpp"
#include "core/diff.hpp"
#include "core/external_tools.hpp"
#include "core/graph.hpp"
#include "core/history.hpp"
#include "core/identity.hpp"
#include "core/partial.hpp"
#include "core/patches.hpp"
#include "core/pull_requests.hpp"
#include "core/range_diff.hpp"
#include "core/rebase.hpp"
#include "core/refs.hpp"
#include "core/refs_ops.hpp"
#include "core/search.hpp"
#include "core/stash.hpp"
#include "core/submodules.hpp"
#include "core/gitflow.hpp"
#include "core/lfs.hpp"
#include "core/text.hpp"
#include "core/worktree.hpp"
#include "core/worktrees.hpp"

namespace tessork::core::session {

using workpath::display_path;

RepoSession::RepoSession(git2::Repository repo)
    : repo_(std::move(repo)), cache_(std::make_unique<graph::CommitCache>()) {}
RepoSession::RepoSession(RepoSession&&) noexcept = default;
RepoSession& RepoSession::operator=(RepoSession&&) noexcept = default;
RepoSession::~RepoSession() = default;

Result<RepoSession> RepoSession::open(std::string_view path) {
  git2::init();
  const std::string p(path);
  git2::Buf found;
  // Discovery walks up from the path, may cross file-system boundaries, and has no ceiling.
  int rc = git_repository_discover(&found.buf, p.c_str(), 1, nullptr);
  if (rc == GIT_ENOTFOUND) return std::unexpected(Error::not_a_repository(text::lossy_utf8(path)));
  if (rc < 0) return git2::fail(rc);
  git_repository* repo = nullptr;
  rc = git_repository_open(&repo, found.str().c_str());
  if (rc < 0) {
    // A repository was found but refused (another owner, an extension libgit2 does not know):
    // the user needs libgit2's reason, not "not a git repository".
    return git2::fail(rc);
  }
  return RepoSession(git2::Repository(repo));
}

std::optional<std::string> RepoSession::workdir() const {
  const char* wd = git_repository_workdir(repo_.get());
  if (wd == nullptr) return std::nullopt;
  return display_path(wd);
}

Result<std::string> RepoSession::require_workdir() const {
  if (auto wd = workdir()) return *wd;
  return std::unexpected(Error::no_workdir());
}

std::string RepoSession::git_dir() const { return display_path(git_repository_path(repo_.get())); }

std::string RepoSession::git_run_dir() const {
  if (auto wd = workdir()) return *wd;
  return git_dir();
}

void RepoSession::invalidate_graph() {
  // Kept as the starting point of the next build: after a commit or a fetch most of it is
  // still right.
  if (graph_) previous_graph_ = std::move(graph_);
}

namespace {

std::optional<std::string> op_in_progress(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-pick";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "rebase";
    default: return std::nullopt;
  }
}

std::optional<std::string> read_merge_message(const std::string& git_dir) {
  std::ifstream in(git_dir + "/MERGE_MSG", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string bytes = ss.str();
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return text::trimmed(bytes);
}

/// "main" for refs/heads/main; "HEAD" when the name is not valid UTF-8.
std::string branch_shorthand(const char* shorthand) {
  if (shorthand == nullptr || !text::is_valid_utf8(shorthand)) return "HEAD";
  return shorthand;
}

}  // namespace

Result<types::RepoInfo> RepoSession::info() {
  git_repository* repo = repo_.get();
  types::RepoInfo info;
  const char* wd = git_repository_workdir(repo);
  info.path = display_path(text::lossy_utf8(wd != nullptr ? wd : git_repository_path(repo)));

  const int state = git_repository_state(repo);
  info.is_merging = state == GIT_REPOSITORY_STATE_MERGE;
  if (info.is_merging) info.merge_message = read_merge_message(git_dir());
  info.op_in_progress = op_in_progress(state);

  int empty = git_repository_is_empty(repo);
  if (empty < 0) return git2::fail(empty);
  if (empty == 1) {
    info.head = "(no commits yet)";
    info.is_empty = true;
    return info;
  }

  git_reference* head_raw = nullptr;
  int rc = git_repository_head(&head_raw, repo);
  if (rc == GIT_EUNBORNBRANCH) {
    // An orphan branch: HEAD names a branch without commits while other references exist.
    // The repository still opens; its head is that branch, and the other branches still have
    // a graph to show.
    git_reference* sym = nullptr;
    if (int r = git_reference_lookup(&sym, repo, "HEAD"); r < 0) return git2::fail(r);
    git2::Reference head_ref(sym);
    const char* target = git_reference_symbolic_target(sym);
    std::string name = target != nullptr ? target : "HEAD";
    if (name.starts_with("refs/heads/")) name.erase(0, 11);
    info.head = text::is_valid_utf8(name) ? name : "HEAD";
    return info;
  }
  if (rc < 0) return git2::fail(rc);
  git2::Reference head(head_raw);

  int detached = git_repository_head_detached(repo);
  if (detached < 0) return git2::fail(detached);
  info.is_detached = detached == 1;
  if (info.is_detached) {
    git_object* obj = nullptr;
    if (int r = git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT); r < 0)
      return git2::fail(r);
    git2::Object commit(obj);
    auto short_id = git2::short_id(commit.get());
    if (!short_id) return std::unexpected(short_id.error());
    info.head = std::move(*short_id);
  } else {
    info.head = branch_shorthand(git_reference_shorthand(head.get()));
  }
  return info;
}

// Each area's methods in a block of their own, in the order of the header.

// --- Commit graph and graph searches ---

namespace {
types::GraphStats stats_of(const graph::GraphIndex& g) {
  return {g.size(), g.lane_count};
}
}  // namespace

Result<void> RepoSession::rebuild_graph() {
  // The graph in use must survive a failed build; a dropped one need not.
  const bool dropped = !graph_;
  graph::GraphIndex* base = graph_ ? graph_.get() : previous_graph_.get();
  Result<graph::GraphIndex> built =
      base != nullptr
          ? graph::GraphIndex::rebuild(repo_.get(), *cache_, scope_, *base, dropped)
          : graph::GraphIndex::build_scoped(repo_.get(), *cache_, scope_);
  if (!built) return std::unexpected(built.error());
  previous_graph_.reset();
  graph_ = std::make_unique<graph::GraphIndex>(std::move(*built));
  return {};
}

Result<graph::GraphIndex*> RepoSession::ensure_graph() {
  if (!graph_) {
    if (auto ok = rebuild_graph(); !ok) return std::unexpected(ok.error());
  }
  return graph_.get();
}

Result<types::GraphStats> RepoSession::build_graph() {
  if (auto ok = rebuild_graph(); !ok) return std::unexpected(ok.error());
  return stats_of(*graph_);
}

Result<types::GraphStats> RepoSession::set_graph_scope(types::GraphScope scope) {
  scope_ = scope;
  invalidate_graph();
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return stats_of(**g);
}

Result<types::GraphPage> RepoSession::graph_page(std::uint32_t start, std::uint32_t count) {
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return (*g)->page(repo_.get(), start, count);
}

Result<std::optional<std::uint32_t>> RepoSession::graph_row_of(std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return (*g)->row_of(*oid);
}

Result<std::vector<types::GraphRow>> RepoSession::search_commits(std::string_view query,
                                                                 std::uint32_t limit) {
  return search_commits_until(query, limit, {});
}

Result<std::vector<types::GraphRow>> RepoSession::search_commits_until(
    std::string_view query, std::uint32_t limit, const graph::Superseded& superseded) {
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return (*g)->search(repo_.get(), *cache_, query, limit, superseded);
}

Result<std::vector<types::GraphRow>> RepoSession::search_code(
    const std::optional<std::string>& mode, std::string_view query, std::uint32_t limit) {
  auto g = ensure_graph();
  if (!g) return std::unexpected(g.error());
  return search::search_code(repo_.get(), **g, git_run_dir(), mode, query, limit);
}

Result<std::vector<std::string>> RepoSession::code_search_files(std::string_view commit,
                                                                std::string_view query) {
  return search::code_search_files(git_run_dir(), commit, query);
}

// --- Commit details, commit lists, signatures ---

Result<types::CommitDetails> RepoSession::commit_details(std::string_view id) {
  return commits::commit_details(repo_.get(), git_run_dir(), id);
}

Result<types::SignatureInfo> RepoSession::commit_signature(std::string_view id) {
  return commits::commit_signature(repo_.get(), workdir(), id);
}

Result<std::vector<types::CommitInfo>> RepoSession::recent_commits(std::size_t limit) {
  return commits::recent_commits(repo_.get(), limit);
}

Result<std::optional<std::string>> RepoSession::read_file_blob(
    const std::optional<std::string>& revision, std::string_view path) {
  return commits::read_file_blob(repo_.get(), revision, path);
}

Result<bool> RepoSession::is_merged_into_head(std::string_view revision) {
  return commits::is_merged_into_head(repo_.get(), revision);
}

// --- References, incoming commits, reflog ---

Result<std::vector<types::RefInfo>> RepoSession::refs() {
  return core::refs::list_refs(repo_.get());
}

Result<std::vector<types::ReflogEntry>> RepoSession::reflog_for(
    const std::optional<std::string>& reference, std::size_t limit) {
  return core::refs::reflog(repo_.get(), reference, limit);
}

Result<std::vector<types::CommitInfo>> RepoSession::incoming_commits(
    const std::optional<std::string>& branch) {
  return core::refs::incoming_commits(repo_.get(), branch);
}

// --- Branch, tag, checkout, reset and fast-forward operations ---

Result<void> RepoSession::create_branch(std::string_view name,
                                        const std::optional<std::string>& target) {
  return drop_graph_on_success([&] { return refs_ops::create_branch(repo_.get(), name, target); });
}

Result<void> RepoSession::delete_branch(std::string_view name) {
  return drop_graph_on_success([&] { return refs_ops::delete_branch(repo_.get(), name); });
}

Result<void> RepoSession::rename_branch(std::string_view old_name, std::string_view new_name) {
  return drop_graph_on_success(
      [&] { return refs_ops::rename_branch(repo_.get(), old_name, new_name); });
}

Result<void> RepoSession::checkout_branch(std::string_view name) {
  return drop_graph_on_success([&] { return refs_ops::checkout_branch(repo_.get(), name); });
}

Result<void> RepoSession::checkout_commit(std::string_view id) {
  return drop_graph_on_success([&] { return refs_ops::checkout_commit(repo_.get(), id); });
}

Result<void> RepoSession::checkout_remote_branch(std::string_view remote_branch) {
  return drop_graph_on_success(
      [&] { return refs_ops::checkout_remote_branch(repo_.get(), remote_branch); });
}

Result<void> RepoSession::create_tag(std::string_view name,
                                     const std::optional<std::string>& target,
                                     const std::optional<std::string>& message) {
  return drop_graph_on_success(
      [&] { return refs_ops::create_tag(repo_.get(), name, target, message); });
}

Result<void> RepoSession::reset_to_commit(std::string_view id, std::string_view mode) {
  return drop_graph_on_success([&] { return refs_ops::reset_to_commit(repo_.get(), id, mode); });
}

Result<void> RepoSession::fast_forward_branch(std::string_view branch,
                                              const std::optional<std::string>& target) {
  return drop_graph_on_success(
      [&] { return refs_ops::fast_forward_branch(repo_.get(), branch, target); });
}

// --- Blame and file history ---

Result<history::RepoLocation> RepoSession::read_location() const {
  return history::RepoLocation{git_repository_path(repo_.get()), git_run_dir()};
}

Result<std::vector<types::BlameLine>> RepoSession::blame_file(std::string_view path) {
  return history::blame_file(*read_location(), path);
}

Result<std::vector<types::CommitInfo>> RepoSession::file_history(std::string_view path,
                                                                 std::size_t limit) {
  return history::file_history(*read_location(), path, limit);
}

// --- Working-tree status, staging, ignore rules ---

Result<std::vector<types::StatusEntry>> RepoSession::status() {
  if (!status_workers_) status_workers_ = std::make_unique<worktree::StatusWorkers>();
  return worktree::status(repo_.get(), status_workers_.get());
}

Result<void> RepoSession::stage_file(std::string_view path) {
  return worktree::stage_file(repo_.get(), path);
}

Result<void> RepoSession::stage_all() { return worktree::stage_all(repo_.get()); }

Result<void> RepoSession::unstage_file(std::string_view path) {
  return worktree::unstage_file(repo_.get(), path);
}

Result<void> RepoSession::unstage_all() { return worktree::unstage_all(repo_.get()); }

Result<void> RepoSession::discard_file(std::string_view path) {
  return worktree::discard_file(repo_.get(), path);
}

Result<void> RepoSession::discard_all() { return worktree::discard_all(repo_.get()); }

Result<void> RepoSession::add_to_gitignore(std::string_view pattern) {
  return worktree::add_to_gitignore(repo_.get(), pattern);
}

// --- Diffs and partial staging ---

Result<std::vector<types::DiffFile>> RepoSession::commit_files(std::string_view id) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  return diff::commit_files(repo_.get(), *oid);
}

Result<types::FileDiff> RepoSession::file_diff_opts(std::string_view id, std::string_view path,
                                                    bool ignore_whitespace) {
  auto oid = git2::parse_oid(id);
  if (!oid) return std::unexpected(oid.error());
  return diff::file_diff(repo_.get(), *oid, path, ignore_whitespace);
}

Result<std::vector<types::DiffFile>> RepoSession::compare_commits_files(std::string_view from,
                                                                        std::string_view to) {
  auto a = git2::parse_oid(from);
  if (!a) return std::unexpected(a.error());
  auto b = git2::parse_oid(to);
  if (!b) return std::unexpected(b.error());
  return diff::compare_commits_files(repo_.get(), *a, *b);
}

Result<std::string> RepoSession::merge_base(std::string_view a, std::string_view b) {
  auto one = git2::parse_oid(a);
  if (!one) return std::unexpected(one.error());
  auto two = git2::parse_oid(b);
  if (!two) return std::unexpected(two.error());
  git_oid base;
  if (int rc = git_merge_base(&base, repo_.get(), &*one, &*two); rc < 0) return git2::fail(rc);
  return git2::oid_hex(base);
}

Result<types::FileDiff> RepoSession::compare_commits_file_diff(std::string_view from,
                                                               std::string_view to,
                                                               std::string_view path,
                                                               bool ignore_whitespace) {
  auto a = git2::parse_oid(from);
  if (!a) return std::unexpected(a.error());
  auto b = git2::parse_oid(to);
  if (!b) return std::unexpected(b.error());
  return diff::compare_commits_file_diff(repo_.get(), *a, *b, path, ignore_whitespace);
}

Result<types::FileDiff> RepoSession::workdir_file_diff_opts(std::string_view path, bool staged,
                                                            bool ignore_whitespace) {
  return diff::workdir_file_diff(repo_.get(), path, staged, ignore_whitespace);
}

Result<void> RepoSession::stage_hunk(std::string_view path, std::uint32_t hunk,
                                     const std::optional<std::vector<std::uint32_t>>& lines) {
  return partial::apply_partial(repo_.get(), path, hunk, lines, partial::PartialMode::Stage);
}

Result<void> RepoSession::unstage_hunk(std::string_view path, std::uint32_t hunk,
                                       const std::optional<std::vector<std::uint32_t>>& lines) {
  return partial::apply_partial(repo_.get(), path, hunk, lines, partial::PartialMode::Unstage);
}

Result<void> RepoSession::discard_hunk(std::string_view path, std::uint32_t hunk,
                                       const std::optional<std::vector<std::uint32_t>>& lines) {
  return partial::apply_partial(repo_.get(), path, hunk, lines, partial::PartialMode::Discard);
}

// --- Commits; merging, cherry-picking and reverting; in-progress operations ---

Result<std::string> RepoSession::create_commit(std::string_view message, bool amend,
                                               const std::optional<std::string>& head) {
  return drop_graph_on_success(
      [&] { return commit_ops::create_commit(repo_.get(), message, amend, head); });
}

Result<std::string> RepoSession::merge_branch(std::string_view name) {
  return drop_graph_always([&] { return commit_ops::merge_branch(repo_.get(), name); });
}

Result<std::string> RepoSession::cherry_pick(std::string_view id) {
  return drop_graph_always([&] { return commit_ops::cherry_pick(repo_.get(), id); });
}

Result<std::string> RepoSession::revert_commit(std::string_view id) {
  return drop_graph_always([&] { return commit_ops::revert_commit(repo_.get(), id); });
}

Result<std::string> RepoSession::cherry_pick_many(const std::vector<std::string>& ids) {
  return drop_graph_always([&] { return commit_ops::cherry_pick_many(repo_.get(), ids); });
}

Result<std::string> RepoSession::revert_many(const std::vector<std::string>& ids) {
  return drop_graph_always([&] { return commit_ops::revert_many(repo_.get(), ids); });
}

Result<std::string> RepoSession::abort_operation() {
  return drop_graph_always([&] { return commit_ops::abort_operation(repo_.get()); });
}

Result<std::string> RepoSession::continue_operation() {
  return drop_graph_always([&] { return commit_ops::continue_operation(repo_.get()); });
}

// --- The stash ---

Result<std::vector<types::StashInfo>> RepoSession::stashes() { return stash::stashes(repo_.get()); }

Result<void> RepoSession::stash_save_with_options(const std::optional<std::string>& message,
                                                  bool include_untracked, bool keep_index) {
  return stash::stash_save(repo_.get(), message, include_untracked, keep_index);
}

Result<void> RepoSession::stash_save_paths(const std::optional<std::string>& message,
                                           bool include_untracked, bool keep_index,
                                           const std::vector<std::string>& paths) {
  return stash::stash_save_paths(repo_.get(), message, include_untracked, keep_index, paths);
}

Result<std::vector<types::DiffFile>> RepoSession::stash_files(std::uint32_t index) {
  return stash::stash_files(repo_.get(), index);
}

Result<types::FileDiff> RepoSession::stash_file_diff(std::uint32_t index, std::string_view path,
                                                     bool ignore_whitespace) {
  return stash::stash_file_diff(repo_.get(), index, path, ignore_whitespace);
}

Result<void> RepoSession::stash_apply(std::uint32_t index, const std::optional<std::string>& id) {
  return stash::stash_apply(repo_.get(), index, id);
}

Result<void> RepoSession::stash_pop(std::uint32_t index, const std::optional<std::string>& id) {
  return stash::stash_pop(repo_.get(), index, id);
}

Result<void> RepoSession::stash_drop(std::uint32_t index, const std::optional<std::string>& id) {
  return stash::stash_drop(repo_.get(), index, id);
}

// --- Patches ---

Result<std::string> RepoSession::apply_patch(std::string_view patch, bool three_way) {
  return drop_graph_on_success([&] { return patches::apply_patch(repo_.get(), patch, three_way); });
}

Result<void> RepoSession::check_patch(std::string_view patch) {
  return patches::check_patch(repo_.get(), patch);
}

Result<std::string> RepoSession::format_commit_patch(std::string_view id) {
  return patches::format_commit_patch(repo_.get(), id);
}

Result<std::string> RepoSession::format_workdir_patch(bool staged_only) {
  return patches::format_workdir_patch(repo_.get(), staged_only);
}

Result<std::string> RepoSession::format_comparison_patch(std::string_view from, std::string_view to) {
  return patches::format_comparison_patch(repo_.get(), from, to);
}

// --- Conflicts and working-tree files ---

Result<std::vector<types::ConflictSegment>> RepoSession::conflict_segments(std::string_view path) {
  return conflicts::conflict_segments(repo_.get(), path);
}

Result<void> RepoSession::resolve_conflict_block(std::string_view path, std::uint32_t block,
                                                 std::string_view choice) {
  return conflicts::resolve_conflict_block(repo_.get(), path, block, choice);
}

Result<void> RepoSession::resolve_conflict_custom(std::string_view path, std::uint32_t block,
                                                  std::string_view text) {
  return conflicts::resolve_conflict_custom(repo_.get(), path, block, text);
}

Result<std::string> RepoSession::read_workdir_file(std::string_view path) {
  return conflicts::read_workdir_file(repo_.get(), path);
}

Result<void> RepoSession::write_workdir_file(std::string_view path, std::string_view content) {
  return conflicts::write_workdir_file(repo_.get(), path, content);
}

// --- Identity, remote URLs, credential helper ---

Result<types::IdentityInfo> RepoSession::identity() { return identity::identity(repo_.get()); }

Result<void> RepoSession::set_local_identity(std::string_view name, std::string_view email) {
  return identity::set_local_identity(repo_.get(), name, email);
}

Result<void> RepoSession::clear_local_identity() {
  return identity::clear_local_identity(repo_.get());
}

Result<bool> RepoSession::uses_custom_helper() { return identity::uses_custom_helper(repo_.get()); }

Result<void> RepoSession::set_credential_helper(const std::optional<std::string>& value) {
  return identity::set_credential_helper(repo_.get(), value);
}

Result<void> RepoSession::set_remote_username(std::string_view remote,
                                              const std::optional<std::string>& user) {
  return identity::set_remote_username(repo_.get(), remote, user);
}

// --- Remotes, network plans, connection test ---

Result<remote::NetworkPlan> RepoSession::fetch_plan() { return remote::fetch_plan(repo_.get()); }

Result<remote::NetworkPlan> RepoSession::fetch_remote_plan(std::string_view remote, bool prune) {
  return remote::fetch_remote_plan(repo_.get(), remote, prune);
}

Result<remote::NetworkPlan> RepoSession::pull_plan(std::string_view mode) {
  return remote::pull_plan(repo_.get(), mode);
}

Result<remote::NetworkPlan> RepoSession::push_plan() { return remote::push_plan(repo_.get()); }

Result<remote::NetworkPlan> RepoSession::push_branch_plan(std::string_view branch,
                                                          bool force_with_lease) {
  return remote::push_branch_plan(repo_.get(), branch, force_with_lease);
}

Result<std::vector<types::RemoteInfo>> RepoSession::list_remotes() {
  return remote::list_remotes(repo_.get());
}

Result<types::RemoteConnectionTest> RepoSession::test_remote_connection(std::string_view name_or_url) {
  return remote::test_remote_connection(repo_.get(), name_or_url);
}

Result<void> RepoSession::rename_remote(std::string_view old_name, std::string_view new_name) {
  return drop_graph_on_success([&] { return remote::rename_remote(repo_.get(), old_name, new_name); });
}

Result<std::string> RepoSession::push_tag(std::string_view tag) { return remote::push_tag(repo_.get(), tag); }

Result<std::string> RepoSession::push_tags() { return remote::push_tags(repo_.get()); }

Result<std::string> RepoSession::prune_remote(std::string_view name) {
  return remote::prune_remote(repo_.get(), name);
}

Result<std::string> RepoSession::delete_remote_branch(std::string_view remote, std::string_view branch) {
  return drop_graph_on_success(
      [&] { return remote::delete_remote_branch(repo_.get(), remote, branch); });
}

// --- Pull-request refs ---

Result<std::string> RepoSession::checkout_pull_request(std::uint64_t number,
                                                       std::string_view branch) {
  return drop_graph_on_success(
      [&] { return pull_requests::checkout_pull_request(repo_.get(), number, branch); });
}

Result<void> RepoSession::fetch_pull_request_ref(std::uint64_t number) {
  return drop_graph_on_success(
      [&] { return pull_requests::fetch_pull_request_ref(repo_.get(), number); });
}

// --- Git LFS and git-flow ---

Result<std::string> RepoSession::lfs_version() { return lfs::lfs_version(); }

Result<std::vector<types::LfsLock>> RepoSession::list_lfs_locks(
    const std::optional<std::string>& remote) {
  return lfs::list_locks(repo_.get(), remote);
}

Result<types::LfsLock> RepoSession::lock_lfs_file(std::string_view path,
                                                  const std::optional<std::string>& remote) {
  return lfs::lock_file(repo_.get(), path, remote);
}

Result<std::string> RepoSession::unlock_lfs_file(const std::optional<std::string>& path,
                                                 const std::optional<std::string>& id, bool force,
                                                 const std::optional<std::string>& remote) {
  return lfs::unlock_file(repo_.get(), path, id, force, remote);
}

Result<std::vector<types::LfsTrackRule>> RepoSession::list_lfs_tracks() {
  return lfs::list_tracked_patterns(repo_.get());
}

Result<std::string> RepoSession::track_lfs_pattern(std::string_view pattern, bool lockable) {
  return lfs::track_pattern(repo_.get(), pattern, lockable);
}

Result<std::string> RepoSession::untrack_lfs_pattern(std::string_view pattern) {
  return lfs::untrack_pattern(repo_.get(), pattern);
}

Result<std::string> RepoSession::prune_lfs_cache(bool dry_run, bool verbose) {
  return lfs::prune_cache(repo_.get(), dry_run, verbose);
}

Result<types::GitFlowConfig> RepoSession::gitflow_config() {
  return gitflow::gitflow_config(repo_.get());
}

Result<void> RepoSession::gitflow_init(const types::GitFlowConfig& config) {
  return gitflow::gitflow_init(repo_.get(), config);
}

Result<std::string> RepoSession::gitflow_start(std::string_view kind, std::string_view name) {
  return drop_graph_always([&] { return gitflow::gitflow_start(repo_.get(), kind, name); });
}

Result<void> RepoSession::gitflow_finish(std::string_view kind, std::string_view name,
                                         const std::optional<std::string>& tag_message,
                                         bool keep_branch) {
  return drop_graph_always(
      [&] { return gitflow::gitflow_finish(repo_.get(), kind, name, tag_message, keep_branch); });
}

// --- Linked worktrees and submodules ---

Result<std::vector<types::WorktreeInfo>> RepoSession::list_worktrees() {
  return worktrees::list_worktrees(repo_.get());
}

Result<std::string> RepoSession::add_worktree(std::string_view path,
                                              const std::optional<std::string>& branch,
                                              const std::optional<std::string>& new_branch) {
  return drop_graph_always([&] { return worktrees::add_worktree(repo_.get(), path, branch, new_branch); });
}

Result<std::string> RepoSession::remove_worktree(std::string_view path, bool force) {
  return drop_graph_always([&] { return worktrees::remove_worktree(repo_.get(), path, force); });
}

Result<std::string> RepoSession::prune_worktrees() {
  return drop_graph_always([&] { return worktrees::prune_worktrees(repo_.get()); });
}

Result<std::string> RepoSession::lock_worktree(std::string_view path,
                                               const std::optional<std::string>& reason) {
  return worktrees::lock_worktree(repo_.get(), path, reason);
}

Result<std::string> RepoSession::unlock_worktree(std::string_view path) {
  return worktrees::unlock_worktree(repo_.get(), path);
}

Result<std::vector<types::SubmoduleInfo>> RepoSession::list_submodules() {
  return submodules::list_submodules(repo_.get());
}

Result<std::string> RepoSession::add_submodule(std::string_view url, std::string_view path) {
  return submodules::add_submodule(repo_.get(), url, path);
}

Result<std::string> RepoSession::update_submodules(const std::optional<std::string>& path) {
  return submodules::update_submodules(repo_.get(), path);
}

Result<std::string> RepoSession::sync_submodules() { return submodules::sync_submodules(repo_.get()); }

// ---------------------------------------------------------------------------------------------
// libgit2 one-liners

Result<void> RepoSession::delete_tag(std::string_view name) {
  return drop_graph_on_success(
      [&] { return git2::check(git_tag_delete(repo_.get(), std::string(name).c_str())); });
}

Result<void> RepoSession::add_remote(std::string_view name, std::string_view url) {
  // A stored fd:: or ext:: address would hang or run a command on every later fetch.
  if (auto refused = remote::refuse_transport(url); !refused) return refused;
  git_remote* raw = nullptr;
  auto r = git2::check(git_remote_create(&raw, repo_.get(), std::string(name).c_str(),
                                         std::string(url).c_str()));
  git2::Remote remote(raw);
  return r;
}

Result<void> RepoSession::remove_remote(std::string_view name) {
  return drop_graph_on_success(
      [&] { return git2::check(git_remote_delete(repo_.get(), std::string(name).c_str())); });
}

Result<void> RepoSession::set_remote_url(std::string_view name, std::string_view url) {
  if (auto refused = remote::refuse_transport(url); !refused) return refused;
  return git2::check(
      git_remote_set_url(repo_.get(), std::string(name).c_str(), std::string(url).c_str()));
}

Result<void> RepoSession::set_remote_push_url(std::string_view name,
                                              std::optional<std::string_view> url) {
  std::string value = url ? text::trimmed(*url) : std::string();
  if (auto refused = remote::refuse_transport(value); !refused) return refused;
  return git2::check(git_remote_set_pushurl(repo_.get(), std::string(name).c_str(),
                                            value.empty() ? nullptr : value.c_str()));
}

// --- Interactive rebase and squash ---

Result<std::vector<types::CommitInfo>> RepoSession::rebase_todo(std::string_view from, bool onto) {
  return rebase::rebase_todo(repo_.get(), {.base = from, .onto = onto});
}

Result<std::string> RepoSession::interactive_rebase(std::string_view from,
                                                    const std::vector<types::RebaseStep>& steps,
                                                    const std::optional<std::string>& head,
                                                    bool onto) {
  return drop_graph_always([&] {
    return rebase::interactive_rebase(repo_.get(), {.base = from, .onto = onto}, steps, head);
  });
}

Result<std::string> RepoSession::squash_commits(const std::vector<std::string>& ids) {
  return drop_graph_always([&] { return rebase::squash_commits(repo_.get(), ids); });
}

// --- External diff and merge tools ---

Result<void> RepoSession::launch_diff_tool(std::string_view path, bool staged,
                                           const std::optional<std::string>& from,
                                           const std::optional<std::string>& to) {
  return external_tools::launch_diff_tool(repo_.get(), path, staged, from, to);
}

Result<void> RepoSession::launch_merge_tool(const std::optional<std::string>& path) {
  return external_tools::launch_merge_tool(repo_.get(), path);
}

Result<external_tools::ToolRun> RepoSession::diff_tool_run(std::string_view path, bool staged,
                                                           const std::optional<std::string>& from,
                                                           const std::optional<std::string>& to) {
  return external_tools::diff_tool_run(repo_.get(), path, staged, from, to);
}

Result<external_tools::ToolRun> RepoSession::merge_tool_run(const std::optional<std::string>& path) {
  return external_tools::merge_tool_run(repo_.get(), path);
}

// --- Bisect ---

Result<types::BisectStatus> RepoSession::bisect_start(const std::optional<std::string>& bad,
                                                      const std::optional<std::string>& good) {
  invalidate_graph();
  return bisect::bisect_start(repo_.get(), bad, good);
}

Result<types::BisectStepResult> RepoSession::bisect_step(std::string_view decision,
                                                      const std::optional<std::string>& id) {
  invalidate_graph();
  return bisect::bisect_step(repo_.get(), decision, id);
}

Result<types::BisectStepResult> RepoSession::bisect_run(std::string_view script) {
  invalidate_graph();
  return bisect::bisect_run(repo_.get(), script);
}

Result<void> RepoSession::bisect_reset() {
  invalidate_graph();
  return bisect::bisect_reset(repo_.get());
}

types::BisectStatus RepoSession::bisect_status() { return bisect::bisect_status(repo_.get()); }

// --- Range-diff ---

Result<types::RangeDiffResult> RepoSession::range_diff(std::string_view range1,
                                                       std::string_view range2) {
  return range_diff::range_diff(repo_.get(), range1, range2);
}

}  // namespace tessork::core::session
