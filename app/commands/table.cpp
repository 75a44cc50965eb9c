// Every command the page can call, one row each: its name, where it runs, its argument keys
// in decoding order and what it calls. `on_session` rows call the named `RepoSession` method
// (core/session.hpp) with "path" first, marked Reads, Changes or Index (changing calls are
// refused while a pull runs in the repository; Index ones change only the index and their
// caller reads it back, so the watcher leaves that change out); `on_transfer` rows run the
// named plan's git transfer outside the session lock with progress events;
// `on_session_unlocked` rows find the repository under the session lock and read it with no
// lock held; `on_config` rows call the named store
// function with the configuration folder; `on_call` rows call the named plain function (the
// hosting commands, hosting/*.hpp) with its keys; the rest name a hand-written handler
// (handlers.hpp) that does more than decode, call and answer.
//
// Run::Pool rows run on the worker pool (repository work on its blocking side); Run::Now rows
// run inside the dispatch call and have answered when it returns.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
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

// clang-format off
constexpr CommandEntry kCommands[] = {
    // Repositories (handlers: repo.cpp)
    {"open_repo", Run::Pool, h::open_repo},
    {"watch_repo", Run::Pool, h::watch_repo},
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
    {"build_graph", Run::Pool, on_session<Reads, &RepoSession::build_graph, "path">},
    {"set_graph_scope", Run::Pool, on_session<Reads, &RepoSession::set_graph_scope, "path", "scope">},
    {"get_graph_scope", Run::Pool, on_session<Reads, &RepoSession::graph_scope, "path">},
    {"graph_page", Run::Pool, on_session<Reads, &RepoSession::graph_page, "path", "start", "count">},
    {"graph_row_of", Run::Pool, on_session<Reads, &RepoSession::graph_row_of, "path", "id">},
    {"search_commits", Run::Pool, h::search_commits},
    {"cancel_search", Run::Pool, h::cancel_search},
    {"search_code", Run::Pool, on_session<Reads, &RepoSession::search_code, "path", "mode", "query", "limit">},
    {"code_search_files", Run::Pool, on_session<Reads, &RepoSession::code_search_files, "path", "commitId", "query">},
    // Commits
    {"commit_details", Run::Pool, on_session<Reads, &RepoSession::commit_details, "path", "id">},
    {"commit_signature", Run::Pool, on_session<Reads, &RepoSession::commit_signature, "path", "id">},
    {"commit_files", Run::Pool, on_session<Reads, &RepoSession::commit_files, "path", "id">},
    {"create_commit", Run::Pool, on_session<Changes, &RepoSession::create_commit, "path", "message", "amend", "head">},
    {"is_merged_into_head", Run::Pool, on_session<Reads, &RepoSession::is_merged_into_head, "path", "id">},
    // History
    {"recent_commits", Run::Pool, on_session<Reads, &RepoSession::recent_commits, "path", "limit">},
    {"reflog", Run::Pool, on_session<Reads, &RepoSession::reflog_for, "path", "reference", defaulted("limit", 100)>},
    {"file_history", Run::Pool, on_session_unlocked<&RepoSession::read_location, &core::history::file_history, "path", "file", "limit">},
    {"blame_file", Run::Pool, on_session_unlocked<&RepoSession::read_location, &core::history::blame_file, "path", "file">},
    // Diffs (handler: diff.cpp)
    {"file_diff", Run::Pool, on_session<Reads, &RepoSession::file_diff_opts, "path", "id", "file", defaulted("ignoreWhitespace")>},
    {"compare_commits_files", Run::Pool, on_session<Reads, &RepoSession::compare_commits_files, "path", "from", "to">},
    {"merge_base", Run::Pool, on_session<Reads, &RepoSession::merge_base, "path", "from", "to">},
    {"compare_commits_file_diff", Run::Pool, on_session<Reads, &RepoSession::compare_commits_file_diff, "path", "from", "to", "file", defaulted("ignoreWhitespace")>},
    {"workdir_file_diff", Run::Pool, on_session<Reads, &RepoSession::workdir_file_diff_opts, "path", "file", "staged", defaulted("ignoreWhitespace")>},
    {"get_file_blob_base64", Run::Pool, h::get_file_blob_base64},
    // Files (handlers: files.cpp)
    {"read_workdir_file", Run::Pool, on_session<Reads, &RepoSession::read_workdir_file, "path", "file">},
    {"write_workdir_file", Run::Pool, on_session<Changes, &RepoSession::write_workdir_file, "path", "file", contents("content")>},
    {"read_file_text", Run::Now, h::read_file_text},
    {"write_file_text", Run::Now, h::write_file_text},
    // Status and staging
    {"status", Run::Pool, on_session<Reads, &RepoSession::status, "path">},
    {"stage_file", Run::Pool, on_session<Index, &RepoSession::stage_file, "path", "file">},
    {"unstage_file", Run::Pool, on_session<Index, &RepoSession::unstage_file, "path", "file">},
    {"stage_all", Run::Pool, on_session<Changes, &RepoSession::stage_all, "path">},
    {"unstage_all", Run::Pool, on_session<Changes, &RepoSession::unstage_all, "path">},
    {"discard_file", Run::Pool, on_session<Changes, &RepoSession::discard_file, "path", "file">},
    {"stage_hunk", Run::Pool, on_session<Index, &RepoSession::stage_hunk, "path", "file", index("hunk"), "lines">},
    {"unstage_hunk", Run::Pool, on_session<Index, &RepoSession::unstage_hunk, "path", "file", index("hunk"), "lines">},
    {"discard_hunk", Run::Pool, on_session<Changes, &RepoSession::discard_hunk, "path", "file", index("hunk"), "lines">},
    {"discard_all", Run::Pool, on_session<Changes, &RepoSession::discard_all, "path">},
    {"add_to_gitignore", Run::Pool, on_session<Changes, &RepoSession::add_to_gitignore, "path", "pattern">},
    // Conflicts
    {"conflict_segments", Run::Pool, on_session<Reads, &RepoSession::conflict_segments, "path", "file">},
    {"resolve_conflict", Run::Pool, on_session<Changes, &RepoSession::resolve_conflict_block, "path", "file", index("block"), "choice">},
    {"resolve_conflict_custom", Run::Pool, on_session<Changes, &RepoSession::resolve_conflict_custom, "path", "file", index("block"), contents("text")>},
    // Branches, references, merges and tags
    {"list_refs", Run::Pool, on_session<Reads, &RepoSession::refs, "path">},
    {"create_branch", Run::Pool, on_session<Changes, &RepoSession::create_branch, "path", "name", "target">},
    {"checkout_branch", Run::Pool, on_session<Changes, &RepoSession::checkout_branch, "path", "name">},
    {"checkout_remote_branch", Run::Pool, on_session<Changes, &RepoSession::checkout_remote_branch, "path", "name">},
    {"checkout_commit", Run::Pool, on_session<Changes, &RepoSession::checkout_commit, "path", "id">},
    {"reset_to_commit", Run::Pool, on_session<Changes, &RepoSession::reset_to_commit, "path", "id", "mode">},
    {"delete_branch", Run::Pool, on_session<Changes, &RepoSession::delete_branch, "path", "name">},
    {"rename_branch", Run::Pool, on_session<Changes, &RepoSession::rename_branch, "path", "name", "newName">},
    {"fast_forward_branch", Run::Pool, on_session<Changes, &RepoSession::fast_forward_branch, "path", "branchName", "target">},
    {"merge_branch", Run::Pool, on_session<Changes, &RepoSession::merge_branch, "path", "name">},
    {"create_tag", Run::Pool, on_session<Changes, &RepoSession::create_tag, "path", "name", "target", "message">},
    {"delete_tag", Run::Pool, on_session<Changes, &RepoSession::delete_tag, "path", "name">},
    // Stashes (handler: stash.cpp)
    {"stashes", Run::Pool, on_session<Reads, &RepoSession::stashes, "path">},
    {"stash_save", Run::Pool, h::stash_save},
    {"stash_files", Run::Pool, on_session<Reads, &RepoSession::stash_files, "path", "index">},
    {"stash_file_diff", Run::Pool, on_session<Reads, &RepoSession::stash_file_diff, "path", "index", "file", defaulted("ignoreWhitespace")>},
    {"stash_apply", Run::Pool, on_session<Changes, &RepoSession::stash_apply, "path", "index", "id">},
    {"stash_pop", Run::Pool, on_session<Changes, &RepoSession::stash_pop, "path", "index", "id">},
    {"stash_drop", Run::Pool, on_session<Changes, &RepoSession::stash_drop, "path", "index", "id">},
    // Patches
    {"format_commit_patch", Run::Pool, on_session<Reads, &RepoSession::format_commit_patch, "path", "commitId">},
    {"format_comparison_patch", Run::Pool, on_session<Reads, &RepoSession::format_comparison_patch, "path", "fromId", "toId">},
    {"format_workdir_patch", Run::Pool, on_session<Reads, &RepoSession::format_workdir_patch, "path", "stagedOnly">},
    {"check_patch", Run::Pool, on_session<Reads, &RepoSession::check_patch, "path", "patchContent">},
    {"apply_patch", Run::Pool, on_session<Changes, &RepoSession::apply_patch, "path", "patchContent", "threeWay">},
    // Submodules and linked worktrees (handlers: worktrees.cpp)
    {"list_submodules", Run::Pool, on_session<Reads, &RepoSession::list_submodules, "path">},
    {"update_submodules", Run::Pool, h::update_submodules},
    {"add_submodule", Run::Pool, on_session<Changes, &RepoSession::add_submodule, "path", "url", "submodule">},
    {"sync_submodules", Run::Pool, on_session<Changes, &RepoSession::sync_submodules, "path">},
    {"list_worktrees", Run::Pool, on_session<Reads, &RepoSession::list_worktrees, "path">},
    {"add_worktree", Run::Pool, h::add_worktree},
    {"remove_worktree", Run::Pool, h::remove_worktree},
    {"lock_worktree", Run::Pool, on_session<Changes, &RepoSession::lock_worktree, "path", "worktreePath", "reason">},
    {"unlock_worktree", Run::Pool, on_session<Changes, &RepoSession::unlock_worktree, "path", "worktreePath">},
    {"prune_worktrees", Run::Pool, on_session<Changes, &RepoSession::prune_worktrees, "path">},
    // Fetch, pull and push: git transfers with "op-progress" events
    {"fetch_remote", Run::Pool, on_transfer<"fetch", Transfer::Refs, &RepoSession::fetch_remote_plan, "path", "name", "prune">},
    {"fetch_remotes", Run::Pool, on_transfer<"fetch", Transfer::Refs, &RepoSession::fetch_plan, "path">},
    {"pull", Run::Pool, on_transfer<"pull", Transfer::WorkingTree, &RepoSession::pull_plan, "path", "mode">},
    {"push", Run::Pool, on_transfer<"push", Transfer::Refs, &RepoSession::push_plan, "path">},
    {"push_branch", Run::Pool, on_transfer<"push", Transfer::Refs, &RepoSession::push_branch_plan, "path", "name", "force">},
    // Remote configuration
    {"list_remotes", Run::Pool, on_session<Reads, &RepoSession::list_remotes, "path">},
    {"add_remote", Run::Pool, on_session<Changes, &RepoSession::add_remote, "path", "name", "url">},
    {"remove_remote", Run::Pool, on_session<Changes, &RepoSession::remove_remote, "path", "name">},
    {"rename_remote", Run::Pool, on_session<Changes, &RepoSession::rename_remote, "path", "oldName", "newName">},
    {"set_remote_url", Run::Pool, on_session<Changes, &RepoSession::set_remote_url, "path", "name", "url">},
    {"set_remote_push_url", Run::Pool, on_session<Changes, &RepoSession::set_remote_push_url, "path", "name", "pushUrl">},
    {"set_remote_username", Run::Pool, on_session<Changes, &RepoSession::set_remote_username, "path", "remote", "username">},
    // Identity and credential mode (handler: identity.cpp)
    {"identity", Run::Pool, on_session<Reads, &RepoSession::identity, "path">},
    {"set_local_identity", Run::Pool, on_session<Changes, &RepoSession::set_local_identity, "path", "name", "email">},
    {"clear_local_identity", Run::Pool, on_session<Changes, &RepoSession::clear_local_identity, "path">},
    {"credential_mode", Run::Pool, on_session<Reads, &h::credential_mode, "path">},
    {"set_credential_mode", Run::Pool, h::set_credential_mode},
    // Remote references: tag pushes, remote-branch deletion, pruning, connection test, incoming
    {"push_tag", Run::Pool, on_session<Changes, &RepoSession::push_tag, "path", "name">},
    {"push_tags", Run::Pool, on_session<Changes, &RepoSession::push_tags, "path">},
    {"delete_remote_branch", Run::Pool, on_session<Changes, &RepoSession::delete_remote_branch, "path", "remote", "name">},
    {"prune_remote", Run::Pool, on_session<Changes, &RepoSession::prune_remote, "path", "name">},
    {"test_remote_connection", Run::Pool, on_session<Reads, &RepoSession::test_remote_connection, "path", "nameOrUrl">},
    {"incoming_commits", Run::Pool, on_session<Reads, &RepoSession::incoming_commits, "path", "branch">},
    // Commit rewriting: cherry-pick, revert, interactive rebase, squash, continue and abort
    {"cherry_pick", Run::Pool, on_session<Changes, &RepoSession::cherry_pick, "path", "id">},
    {"cherry_pick_many", Run::Pool, on_session<Changes, &RepoSession::cherry_pick_many, "path", "ids">},
    {"revert_commit", Run::Pool, on_session<Changes, &RepoSession::revert_commit, "path", "id">},
    {"revert_many", Run::Pool, on_session<Changes, &RepoSession::revert_many, "path", "ids">},
    {"rebase_todo", Run::Pool, on_session<Reads, &RepoSession::rebase_todo, "path", "from", defaulted("onto")>},
    {"interactive_rebase", Run::Pool, on_session<Changes, &RepoSession::interactive_rebase, "path", "from", "steps", "head", defaulted("onto")>},
    {"squash_commits", Run::Pool, on_session<Changes, &RepoSession::squash_commits, "path", "ids">},
    {"continue_operation", Run::Pool, on_session<Changes, &RepoSession::continue_operation, "path">},
    {"abort_operation", Run::Pool, on_session<Changes, &RepoSession::abort_operation, "path">},
    // Bisect
    {"bisect_status", Run::Pool, on_session<Reads, &RepoSession::bisect_status, "path">},
    {"bisect_start", Run::Pool, on_session<Changes, &RepoSession::bisect_start, "path", "bad", "good">},
    {"bisect_step", Run::Pool, on_session<Changes, &RepoSession::bisect_step, "path", "decision", "id">},
    {"bisect_run", Run::Pool, on_session<Changes, &RepoSession::bisect_run, "path", "script">},
    {"bisect_reset", Run::Pool, on_session<Changes, &RepoSession::bisect_reset, "path">},
    // Git LFS (git lfs) and git-flow
    {"lfs_version", Run::Pool, on_session<Reads, &RepoSession::lfs_version, "path">},
    {"lfs_list_locks", Run::Pool, on_session<Reads, &RepoSession::list_lfs_locks, "path", "remote">},
    {"lfs_lock_file", Run::Pool, on_session<Changes, &RepoSession::lock_lfs_file, "path", "filePath", "remote">},
    {"lfs_unlock_file", Run::Pool, on_session<Changes, &RepoSession::unlock_lfs_file, "path", "filePath", "id", defaulted("force"), "remote">},
    {"lfs_list_tracks", Run::Pool, on_session<Reads, &RepoSession::list_lfs_tracks, "path">},
    {"lfs_track_pattern", Run::Pool, on_session<Changes, &RepoSession::track_lfs_pattern, "path", "pattern", defaulted("lockable")>},
    {"lfs_untrack_pattern", Run::Pool, on_session<Changes, &RepoSession::untrack_lfs_pattern, "path", "pattern">},
    {"lfs_prune_cache", Run::Pool, on_session<Changes, &RepoSession::prune_lfs_cache, "path", defaulted("dryRun"), defaulted("verbose")>},
    {"gitflow_config", Run::Pool, on_session<Reads, &RepoSession::gitflow_config, "path">},
    {"gitflow_init", Run::Pool, on_session<Changes, &RepoSession::gitflow_init, "path", "config">},
    {"gitflow_start", Run::Pool, on_session<Changes, &RepoSession::gitflow_start, "path", "kind", "name">},
    {"gitflow_finish", Run::Pool, on_session<Changes, &RepoSession::gitflow_finish, "path", "kind", "name", "tagMessage", defaulted("keepBranch")>},
    // Range-diff and the user's diff and merge tools (handlers: tools.cpp)
    {"range_diff", Run::Pool, on_session<Reads, &RepoSession::range_diff, "path", "range1", "range2">},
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
    {"checkout_pull_request", Run::Pool, on_session<Changes, &RepoSession::checkout_pull_request, "path", "prNumber", "branchName">},
    // External applications and restart (handlers: external.cpp)
    {"open_in_terminal", Run::Now, h::open_in_terminal},
    {"open_in_editor", Run::Now, h::open_in_editor},
    {"open_in_file_manager", Run::Now, h::open_in_file_manager},
    {"restart_app", Run::Now, h::restart_app},
};
// clang-format on

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace tessork::app
