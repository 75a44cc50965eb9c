// Every command the page can call, one row each: its name, where it runs, its argument keys
// in decoding order and what it calls. `on_session` rows call the named core function (or a
// `RepoSession` method for what uses the session's caches) on the repository of "path", marked
// Reads, Changes or Index (changing calls are refused while a pull runs in the repository;
// Index ones change nothing in the git folder but the index and their caller reads the status
// back, so the watcher leaves that index out), then the graph rule: what the call does to the
// cached commit graph (Keep, drop on success, drop always, drop before git runs); `either` keys
// name a worktree or submodule folder under two keys, `checked` keys are only checked;
// `on_transfer` rows run the named plan's git transfer outside the session lock with progress
// events; `on_session_unlocked` rows find the repository and read it with no lock held;
// `on_session_lockless` rows read what the session stores atomically without its lock; `on_cancel`
// rows move on the counter that stops a streamed read; `on_config` rows call the named store
// function with the configuration folder; `on_call` rows call the named plain function (the
// hosting commands, hosting/*.hpp) with its keys; the rest name a hand-written handler
// (handlers.hpp) that does more than decode, call and answer.
//
// Run::Pool rows run on the worker pool (repository work on its blocking side); Run::Now rows
// run inside the dispatch call and have answered when it returns, except `watch_repo`, which
// takes its place in line there (so that a later `unwatch_repo` wins) and starts the watcher
// on the pool.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/bisect.hpp"
#include "core/commit_ops.hpp"
#include "core/commits.hpp"
#include "core/conflicts.hpp"
#include "core/diff.hpp"
#include "core/gitflow.hpp"
#include "core/history.hpp"
#include "core/identity.hpp"
#include "core/index_lock.hpp"
#include "core/lfs.hpp"
#include "core/linked_worktrees.hpp"
#include "core/partial.hpp"
#include "core/patches.hpp"
#include "core/pull_requests.hpp"
#include "core/range_diff.hpp"
#include "core/rebase.hpp"
#include "core/ref_lists.hpp"
#include "core/ref_updates.hpp"
#include "core/remote.hpp"
#include "core/search.hpp"
#include "core/session.hpp"
#include "core/stash.hpp"
#include "core/submodules.hpp"
#include "core/working_tree.hpp"
#include "hosting/accounts.hpp"
#include "hosting/pull_requests.hpp"
#include "stores/recent.hpp"
#include "stores/settings.hpp"
#include "stores/tabs.hpp"

namespace tessork::app {

namespace {

using core::session::RepoSession;
namespace h = commands;
constexpr Access Reads = Access::Reads;
constexpr Access Changes = Access::Changes;
constexpr Access Index = Access::Index;
constexpr GraphRule Keep = GraphRule::Keep;
constexpr GraphRule DropOnSuccess = GraphRule::DropOnSuccess;
constexpr GraphRule DropAlways = GraphRule::DropAlways;
constexpr GraphRule DropBefore = GraphRule::DropBefore;
// A diff the page reads without saying how much context it shows has git's.
constexpr std::uint64_t kContext = core::diff::kDefaultContext;

// clang-format off
constexpr CommandEntry kCommands[] = {
    // Repositories (handlers: repo.cpp)
    {"open_repo", Run::Pool, h::open_repo},
    {"watch_repo", Run::Now, h::watch_repo},
    {"unwatch_repo", Run::Now, h::unwatch_repo},
    {"clone_repo", Run::Pool, h::clone_repo},
    // Settings, tabs and recent repositories (stores/)
    {"list_recent_repos", Run::Now, on_config<&recent::load_result>},
    {"remove_recent_repo", Run::Now, on_config<&recent::remove, "path">},
    {"toggle_pin_recent", Run::Now, on_config<&recent::toggle_pin, "path">},
    {"get_settings", Run::Now, on_config<&settings::load_result>},
    {"save_settings", Run::Now, on_config<&settings::save, "settings">},
    {"get_open_tabs", Run::Now, on_config<&tabs::load_result>},
    {"save_open_tabs", Run::Now, on_config<&tabs::save, "tabs">},
    // Graph and search
    {"build_graph", Run::Pool, on_session<Reads, Keep, &RepoSession::build_graph, "path">},
    {"set_graph_scope", Run::Pool, on_session<Reads, Keep, &RepoSession::set_graph_scope, "path", "scope">},
    {"get_graph_scope", Run::Pool, on_session_lockless<&RepoSession::graph_scope, "path">},
    {"graph_first_page", Run::Pool, h::graph_first_page},
    {"graph_page", Run::Pool, on_session<Reads, Keep, &RepoSession::graph_page, "path", "start", "count">},
    {"graph_row_of", Run::Pool, on_session<Reads, Keep, &RepoSession::graph_row_of, "path", "id">},
    {"search_commits", Run::Pool, h::search_commits},
    {"cancel_search", Run::Pool, on_cancel<&SharedSession::searches, "path">},
    {"search_code", Run::Pool, on_session<Reads, Keep, &RepoSession::search_code, "path", "mode", "query", "limit">},
    {"code_search_files", Run::Pool, on_session<Reads, Keep, &core::search::code_search_files, "path", "commitId", "query">},
    // Commits
    {"commit_details", Run::Pool, on_session<Reads, Keep, &core::commits::commit_details, "path", "id">},
    {"commit_signature", Run::Pool, on_session<Reads, Keep, &core::commits::commit_signature, "path", "id">},
    {"commit_files", Run::Pool, on_session<Reads, Keep, &core::diff::commit_files, "path", "id">},
    {"create_commit", Run::Pool, on_session<Changes, DropOnSuccess, &core::commit_ops::create_commit, "path", "message", "amend", "head">},
    {"is_merged_into_head", Run::Pool, on_session<Reads, Keep, &core::commits::is_merged_into_head, "path", "id">},
    // History
    {"recent_commits", Run::Pool, on_session<Reads, Keep, &core::commits::recent_commits, "path", "limit">},
    {"reflog", Run::Pool, on_session<Reads, Keep, &core::ref_lists::reflog_for, "path", "reference", defaulted("limit", 100)>},
    {"file_history", Run::Pool, on_session_unlocked<&RepoSession::read_location, &core::history::file_history, "path", "file", "limit">},
    {"blame_file", Run::Pool, on_session_unlocked<&RepoSession::read_location, &core::history::blame_file, "path", "file">},
    {"blame_file_stream", Run::Pool, h::blame_file_stream},
    {"cancel_blame", Run::Pool, on_cancel<&SharedSession::blames, "path">},
    {"file_history_stream", Run::Pool, h::file_history_stream},
    {"cancel_file_history", Run::Pool, on_cancel<&SharedSession::histories, "path">},
    // Diffs (handler: diff.cpp)
    {"file_diff", Run::Pool, on_session<Reads, Keep, &core::diff::file_diff_opts, "path", "id", "file", defaulted("ignoreWhitespace"), defaulted("contextLines", kContext)>},
    {"compare_commits_files", Run::Pool, on_session<Reads, Keep, &core::diff::compare_commits_files, "path", "from", "to">},
    {"merge_base", Run::Pool, on_session<Reads, Keep, &core::diff::merge_base, "path", "from", "to">},
    {"compare_commits_file_diff", Run::Pool, on_session<Reads, Keep, &core::diff::compare_commits_file_diff, "path", "from", "to", "file", defaulted("ignoreWhitespace"), defaulted("contextLines", kContext)>},
    {"workdir_file_diff", Run::Pool, on_session<Reads, Keep, &core::diff::workdir_file_diff_opts, "path", "file", "staged", defaulted("ignoreWhitespace"), defaulted("contextLines", kContext)>},
    {"get_file_blob_base64", Run::Pool, h::get_file_blob_base64},
    // Files (handlers: files.cpp)
    {"read_workdir_file", Run::Pool, on_session<Reads, Keep, &core::conflicts::read_workdir_file, "path", "file">},
    {"write_workdir_file", Run::Pool, on_session<Changes, Keep, &core::conflicts::write_workdir_file, "path", "file", contents("content")>},
    {"read_file_text", Run::Now, h::read_file_text},
    {"write_file_text", Run::Now, h::write_file_text},
    // Status and staging
    {"status", Run::Pool, on_session<Reads, Keep, &RepoSession::status, "path">},
    {"stage_file", Run::Pool, on_session<Index, Keep, &core::working_tree::stage_file, "path", "file">},
    {"unstage_file", Run::Pool, on_session<Index, Keep, &core::working_tree::unstage_file, "path", "file">},
    {"stage_files", Run::Pool, on_session<Index, Keep, &core::working_tree::stage_files, "path", "files">},
    {"unstage_files", Run::Pool, on_session<Index, Keep, &core::working_tree::unstage_files, "path", "files">},
    {"stage_all", Run::Pool, on_session<Index, Keep, &core::working_tree::stage_all, "path">},
    {"unstage_all", Run::Pool, on_session<Index, Keep, &core::working_tree::unstage_all, "path">},
    {"discard_file", Run::Pool, on_session<Index, Keep, &core::working_tree::discard_file, "path", "file">},
    {"stage_hunk", Run::Pool, on_session<Index, Keep, &core::partial::stage_hunk, "path", "file", index("hunk"), "lines", defaulted("contextLines", kContext)>},
    {"unstage_hunk", Run::Pool, on_session<Index, Keep, &core::partial::unstage_hunk, "path", "file", index("hunk"), "lines", defaulted("contextLines", kContext)>},
    {"discard_hunk", Run::Pool, on_session<Changes, Keep, &core::partial::discard_hunk, "path", "file", index("hunk"), "lines", defaulted("contextLines", kContext)>},
    {"discard_all", Run::Pool, on_session<Index, Keep, &core::working_tree::discard_all, "path">},
    {"add_to_gitignore", Run::Pool, on_session<Changes, Keep, &core::working_tree::add_to_gitignore, "path", "pattern">},
    // The index lock a git program that stopped left behind, and only it (core/index_lock.hpp)
    {"remove_stale_lock", Run::Pool, on_session<Changes, Keep, &core::index_lock::remove_stale_lock, "path">},
    // Conflicts
    {"conflict_segments", Run::Pool, on_session<Reads, Keep, &core::conflicts::conflict_segments, "path", "file">},
    {"resolve_conflict", Run::Pool, on_session<Changes, Keep, &core::conflicts::resolve_conflict_block, "path", "file", index("block"), "choice">},
    {"resolve_conflict_custom", Run::Pool, on_session<Changes, Keep, &core::conflicts::resolve_conflict_custom, "path", "file", index("block"), contents("text")>},
    // Branches, references, merges and tags
    {"list_refs", Run::Pool, on_session<Reads, Keep, &core::ref_lists::list_refs, "path">},
    {"create_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::create_branch, "path", "name", "target">},
    {"checkout_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::checkout_branch, "path", "name">},
    {"checkout_remote_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::checkout_remote_branch, "path", "name">},
    {"checkout_commit", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::checkout_commit, "path", "id">},
    {"reset_to_commit", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::reset_to_commit, "path", "id", "mode", "head">},
    {"delete_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::delete_branch, "path", "name", defaulted("force")>},
    {"rename_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::rename_branch, "path", "name", "newName">},
    {"fast_forward_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::fast_forward_branch, "path", "branchName", "target">},
    {"merge_branch", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::merge_branch, "path", "name">},
    {"create_tag", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::create_tag, "path", "name", "target", "message">},
    {"delete_tag", Run::Pool, on_session<Changes, DropOnSuccess, &core::ref_updates::delete_tag, "path", "name">},
    // Stashes (handler: stash.cpp)
    {"stashes", Run::Pool, on_session<Reads, Keep, &core::stash::stashes, "path">},
    {"stash_save", Run::Pool, h::stash_save},
    {"stash_files", Run::Pool, on_session<Reads, Keep, &core::stash::stash_files, "path", "index">},
    {"stash_file_diff", Run::Pool, on_session<Reads, Keep, &core::stash::stash_file_diff, "path", "index", "file", defaulted("ignoreWhitespace"), defaulted("contextLines", kContext)>},
    {"stash_apply", Run::Pool, on_session<Changes, Keep, &core::stash::stash_apply, "path", "index", "id">},
    {"stash_pop", Run::Pool, on_session<Changes, Keep, &core::stash::stash_pop, "path", "index", "id">},
    {"stash_drop", Run::Pool, on_session<Changes, Keep, &core::stash::stash_drop, "path", "index", "id">},
    // Patches
    {"format_commit_patch", Run::Pool, on_session<Reads, Keep, &core::patches::format_commit_patch, "path", "commitId">},
    {"format_comparison_patch", Run::Pool, on_session<Reads, Keep, &core::patches::format_comparison_patch, "path", "fromId", "toId">},
    {"format_workdir_patch", Run::Pool, on_session<Reads, Keep, &core::patches::format_workdir_patch, "path", "stagedOnly">},
    {"check_patch", Run::Pool, on_session<Reads, Keep, &core::patches::check_patch, "path", "patchContent">},
    {"apply_patch", Run::Pool, on_session<Changes, DropOnSuccess, &core::patches::apply_patch, "path", "patchContent", "threeWay">},
    // Submodules and linked worktrees (handlers: linked_worktrees.cpp)
    {"list_submodules", Run::Pool, on_session<Reads, Keep, &core::submodules::list_submodules, "path">},
    {"update_submodules", Run::Pool, on_session<Changes, Keep, &core::submodules::update_submodules, "path", checked("recursive"), checked("init"), either("submodulePath", "submodule")>},
    {"add_submodule", Run::Pool, on_session<Changes, Keep, &core::submodules::add_submodule, "path", "url", "submodule">},
    {"sync_submodules", Run::Pool, on_session<Changes, Keep, &core::submodules::sync_submodules, "path">},
    {"list_worktrees", Run::Pool, on_session<Reads, Keep, &core::linked_worktrees::list_worktrees, "path">},
    {"add_worktree", Run::Pool, on_session<Changes, DropAlways, &core::linked_worktrees::add_worktree, "path", either("worktreePath", "worktree"), "branch", "newBranch">},
    {"remove_worktree", Run::Pool, on_session<Changes, DropAlways, &core::linked_worktrees::remove_worktree, "path", either("worktreePath", "worktree"), "force">},
    {"lock_worktree", Run::Pool, on_session<Changes, Keep, &core::linked_worktrees::lock_worktree, "path", "worktreePath", "reason">},
    {"unlock_worktree", Run::Pool, on_session<Changes, Keep, &core::linked_worktrees::unlock_worktree, "path", "worktreePath">},
    {"prune_worktrees", Run::Pool, on_session<Changes, DropAlways, &core::linked_worktrees::prune_worktrees, "path">},
    // Fetch, pull and push: git transfers with "op-progress" events
    {"fetch_remote", Run::Pool, on_transfer<"fetch", Transfer::Refs, &core::remote::fetch_remote_plan, "path", "name", "prune">},
    {"fetch_remotes", Run::Pool, on_transfer<"fetch", Transfer::Refs, &core::remote::fetch_plan, "path">},
    {"pull", Run::Pool, on_transfer<"pull", Transfer::WorkingTree, &core::remote::pull_plan, "path", "mode">},
    {"push", Run::Pool, on_transfer<"push", Transfer::Refs, &core::remote::push_plan, "path">},
    {"push_branch", Run::Pool, on_transfer<"push", Transfer::Refs, &core::remote::push_branch_plan, "path", "name", "force">},
    // Remote configuration
    {"list_remotes", Run::Pool, on_session<Reads, Keep, &core::remote::list_remotes, "path">},
    {"add_remote", Run::Pool, on_session<Changes, Keep, &core::remote::add_remote, "path", "name", "url">},
    {"remove_remote", Run::Pool, on_session<Changes, DropOnSuccess, &core::remote::remove_remote, "path", "name">},
    {"rename_remote", Run::Pool, on_session<Changes, DropOnSuccess, &core::remote::rename_remote, "path", "oldName", "newName">},
    {"set_remote_url", Run::Pool, on_session<Changes, Keep, &core::remote::set_remote_url, "path", "name", "url">},
    {"set_remote_push_url", Run::Pool, on_session<Changes, Keep, &core::remote::set_remote_push_url, "path", "name", "pushUrl">},
    {"set_remote_username", Run::Pool, on_session<Changes, Keep, &core::identity::set_remote_username, "path", "remote", "username">},
    // Identity and credential mode (handler: identity.cpp)
    {"identity", Run::Pool, on_session<Reads, Keep, &core::identity::identity, "path">},
    {"set_local_identity", Run::Pool, on_session<Changes, Keep, &core::identity::set_local_identity, "path", "name", "email">},
    {"clear_local_identity", Run::Pool, on_session<Changes, Keep, &core::identity::clear_local_identity, "path">},
    {"credential_mode", Run::Pool, on_session<Reads, Keep, &h::credential_mode, "path">},
    {"set_credential_mode", Run::Pool, h::set_credential_mode},
    // Remote references: tag pushes, remote-branch deletion, pruning, connection test, incoming
    {"push_tag", Run::Pool, on_session<Changes, Keep, &core::remote::push_tag, "path", "name">},
    {"push_tags", Run::Pool, on_session<Changes, Keep, &core::remote::push_tags, "path">},
    {"delete_remote_branch", Run::Pool, on_session<Changes, DropOnSuccess, &core::remote::delete_remote_branch, "path", "remote", "name">},
    {"delete_remote_tag", Run::Pool, on_session<Changes, Keep, &core::remote::delete_remote_tag, "path", "remote", "name">},
    {"prune_remote", Run::Pool, on_session<Changes, Keep, &core::remote::prune_remote, "path", "name">},
    {"test_remote_connection", Run::Pool, on_session<Reads, Keep, &core::remote::test_remote_connection, "path", "nameOrUrl">},
    {"incoming_commits", Run::Pool, on_session<Reads, Keep, &core::ref_lists::incoming_commits, "path", "branch">},
    // Commit rewriting: cherry-pick, revert, interactive rebase, squash, continue, skip and abort
    {"cherry_pick", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::cherry_pick, "path", "id">},
    {"cherry_pick_many", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::cherry_pick_many, "path", "ids">},
    {"revert_commit", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::revert_commit, "path", "id">},
    {"revert_many", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::revert_many, "path", "ids">},
    {"rebase_todo", Run::Pool, on_session<Reads, Keep, &core::rebase::rebase_todo, "path", "from", defaulted("onto")>},
    {"rebase_dropped_merges", Run::Pool, on_session<Reads, Keep, &core::rebase::dropped_merges, "path", "from", defaulted("onto")>},
    {"interactive_rebase", Run::Pool, on_session<Changes, DropAlways, &core::rebase::interactive_rebase, "path", "from", "steps", "head", defaulted("onto")>},
    {"squash_commits", Run::Pool, on_session<Changes, DropAlways, &core::rebase::squash_commits, "path", "ids">},
    {"continue_operation", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::continue_operation, "path">},
    {"skip_operation", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::skip_operation, "path">},
    {"abort_operation", Run::Pool, on_session<Changes, DropAlways, &core::commit_ops::abort_operation, "path">},
    // Bisect
    {"bisect_status", Run::Pool, on_session<Reads, Keep, &core::bisect::bisect_status, "path">},
    {"bisect_start", Run::Pool, on_session<Changes, DropBefore, &core::bisect::bisect_start, "path", "bad", "good">},
    {"bisect_step", Run::Pool, on_session<Changes, DropBefore, &core::bisect::bisect_step, "path", "decision", "id">},
    {"bisect_run", Run::Pool, h::bisect_run},
    {"bisect_reset", Run::Pool, h::bisect_reset},
    // Git LFS (git lfs) and git-flow
    {"lfs_version", Run::Pool, on_session<Reads, Keep, &core::lfs::lfs_version, "path">},
    {"lfs_list_locks", Run::Pool, on_session<Reads, Keep, &core::lfs::list_lfs_locks, "path", "remote">},
    {"lfs_endpoint_known", Run::Pool, on_session<Reads, Keep, &core::lfs::lfs_endpoint_known, "path">},
    {"lfs_lock_file", Run::Pool, on_session<Changes, Keep, &core::lfs::lock_lfs_file, "path", "filePath", "remote">},
    {"lfs_unlock_file", Run::Pool, on_session<Changes, Keep, &core::lfs::unlock_lfs_file, "path", "filePath", "id", defaulted("force"), "remote">},
    {"lfs_list_tracks", Run::Pool, on_session<Reads, Keep, &core::lfs::list_lfs_tracks, "path">},
    {"lfs_track_pattern", Run::Pool, on_session<Changes, Keep, &core::lfs::track_lfs_pattern, "path", "pattern", defaulted("lockable")>},
    {"lfs_untrack_pattern", Run::Pool, on_session<Changes, Keep, &core::lfs::untrack_lfs_pattern, "path", "pattern">},
    {"lfs_prune_cache", Run::Pool, on_session<Changes, Keep, &core::lfs::prune_lfs_cache, "path", defaulted("dryRun"), defaulted("verbose")>},
    {"gitflow_config", Run::Pool, on_session<Reads, Keep, &core::gitflow::gitflow_config, "path">},
    {"gitflow_init", Run::Pool, on_session<Changes, Keep, &core::gitflow::gitflow_init, "path", "config">},
    {"gitflow_start", Run::Pool, on_session<Changes, DropAlways, &core::gitflow::gitflow_start, "path", "kind", "name">},
    {"gitflow_finish", Run::Pool, on_session<Changes, DropAlways, &core::gitflow::gitflow_finish, "path", "kind", "name", "tagMessage", defaulted("keepBranch")>},
    // Range-diff and the user's diff and merge tools (handlers: tools.cpp)
    {"range_diff", Run::Pool, on_session<Reads, Keep, &core::range_diff::range_diff, "path", "range1", "range2">},
    {"launch_diff_tool", Run::Pool, h::launch_diff_tool},
    {"launch_merge_tool", Run::Pool, h::launch_merge_tool},
    // Hosting accounts: tokens in the credential store, checked at the service (hosting/accounts.hpp)
    {"set_account_token", Run::Now, on_call<&hosting::set_account_token, "host", "username", "token">},
    {"has_account_token", Run::Now, on_call<&hosting::has_account_token, "host", "username">},
    {"delete_account_token", Run::Now, on_call<&hosting::delete_account_token, "host", "username">},
    {"verify_account_token", Run::Pool, on_call<&hosting::verify_account_token, "host", "token", "username", "provider", "apiBaseUrl", "trustedApiHost", "caCertPath", "acceptInvalidCerts">},
    {"test_saved_account", Run::Pool, on_call<&hosting::test_saved_account, "host", "username">},
    // Pull requests on the hosting service (hosting/pull_requests.hpp); the checkout runs only git
    {"fetch_pull_requests", Run::Pool, on_call<&hosting::fetch_pull_requests, "path", "page", "perPage">},
    {"create_pull_request", Run::Pool, on_call<&hosting::create_pull_request, "path", "args">},
    {"get_pull_request_details", Run::Pool, on_call<&hosting::get_pull_request_details, "path", "prNumber">},
    {"merge_pull_request", Run::Pool, on_call<&hosting::merge_pull_request, "path", "prNumber", "mergeMethod", "commitTitle", "commitMessage">},
    {"close_pull_request", Run::Pool, on_call<&hosting::close_pull_request, "path", "prNumber">},
    {"approve_pull_request", Run::Pool, on_call<&hosting::approve_pull_request, "path", "prNumber">},
    {"checkout_pull_request", Run::Pool, on_call<&hosting::checkout_pull_request, "path", "prNumber", "branchName">},
    // External applications and restart (handlers: external.cpp)
    {"open_in_terminal", Run::Now, h::open_in_terminal},
    {"open_in_editor", Run::Now, h::open_in_editor},
    {"open_in_file_manager", Run::Now, h::open_in_file_manager},
    {"restart_app", Run::Now, h::restart_app},
};
// clang-format on

// A row whose name breaks the dispatcher's length rule would never be found (dispatch.hpp).
constexpr bool names_fit_the_dispatcher() {
  for (const auto& entry : kCommands)
    if (entry.name.size() < kShortestCommandName || entry.name.size() > kLongestCommandName)
      return false;
  return true;
}
static_assert(names_fit_the_dispatcher(), "a command name is shorter than 4 or longer than 25");

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace tessork::app
