#include "commands/dispatch.hpp"

#include <array>

#include "commands/handlers.hpp"
#include "state/runtime.hpp"

namespace tessork::app {

namespace {

// Every command the page can call, by group. `true` marks the asynchronous ones, which run
// on the worker pool; the others run inside the dispatch call.
constexpr CommandEntry kCommands[] = {
    // Repository commands (commands_repo.cpp)
    {"open_repo", true, commands::open_repo},
    {"watch_repo", true, commands::watch_repo},
    {"unwatch_repo", false, commands::unwatch_repo},
    {"clone_repo", true, commands::clone_repo},
    // Settings, tabs and recent repositories (commands_settings.cpp)
    {"list_recent_repos", false, commands::list_recent_repos},
    {"remove_recent_repo", false, commands::remove_recent_repo},
    {"toggle_pin_recent", false, commands::toggle_pin_recent},
    {"get_settings", false, commands::get_settings},
    {"save_settings", false, commands::save_settings},
    {"get_open_tabs", false, commands::get_open_tabs},
    {"save_open_tabs", false, commands::save_open_tabs},
    // Graph and search (commands_graph.cpp)
    {"build_graph", true, commands::build_graph},
    {"set_graph_scope", true, commands::set_graph_scope},
    {"get_graph_scope", true, commands::get_graph_scope},
    {"graph_page", true, commands::graph_page},
    {"graph_row_of", true, commands::graph_row_of},
    {"search_commits", true, commands::search_commits},
    {"search_code", true, commands::search_code},
    {"code_search_files", true, commands::code_search_files},
    // Commits (commands_commit.cpp)
    {"commit_details", true, commands::commit_details},
    {"commit_signature", true, commands::commit_signature},
    {"commit_files", true, commands::commit_files},
    {"create_commit", true, commands::create_commit},
    {"is_merged_into_head", true, commands::is_merged_into_head},
    // History (commands_history.cpp)
    {"recent_commits", true, commands::recent_commits},
    {"reflog", true, commands::reflog},
    {"file_history", true, commands::file_history},
    {"blame_file", true, commands::blame_file},
    // Diffs (commands_diff.cpp)
    {"file_diff", true, commands::file_diff},
    {"compare_commits_files", true, commands::compare_commits_files},
    {"compare_commits_file_diff", true, commands::compare_commits_file_diff},
    {"workdir_file_diff", true, commands::workdir_file_diff},
    {"get_file_blob_base64", true, commands::get_file_blob_base64},
    // Files (commands_files.cpp)
    {"read_workdir_file", true, commands::read_workdir_file},
    {"write_workdir_file", true, commands::write_workdir_file},
    {"read_file_text", true, commands::read_file_text},
    {"write_file_text", true, commands::write_file_text},
    // Status and staging (commands_status.cpp)
    {"status", true, commands::status},
    {"stage_file", true, commands::stage_file},
    {"unstage_file", true, commands::unstage_file},
    {"stage_all", true, commands::stage_all},
    {"unstage_all", true, commands::unstage_all},
    {"discard_file", true, commands::discard_file},
    {"stage_hunk", true, commands::stage_hunk},
    {"unstage_hunk", true, commands::unstage_hunk},
    {"discard_hunk", true, commands::discard_hunk},
    {"discard_all", true, commands::discard_all},
    {"add_to_gitignore", true, commands::add_to_gitignore},
    // Conflicts (commands_conflicts.cpp)
    {"conflict_segments", true, commands::conflict_segments},
    {"resolve_conflict", true, commands::resolve_conflict},
    {"resolve_conflict_custom", true, commands::resolve_conflict_custom},
    // Branches, references, merges and tags (commands_refs.cpp)
    {"list_refs", true, commands::list_refs},
    {"create_branch", true, commands::create_branch},
    {"checkout_branch", true, commands::checkout_branch},
    {"checkout_remote_branch", true, commands::checkout_remote_branch},
    {"checkout_commit", true, commands::checkout_commit},
    {"reset_to_commit", true, commands::reset_to_commit},
    {"delete_branch", true, commands::delete_branch},
    {"rename_branch", true, commands::rename_branch},
    {"fast_forward_branch", true, commands::fast_forward_branch},
    {"merge_branch", true, commands::merge_branch},
    {"create_tag", true, commands::create_tag},
    {"delete_tag", true, commands::delete_tag},
    // Stashes (commands_stash.cpp)
    {"stashes", true, commands::stashes},
    {"stash_save", true, commands::stash_save},
    {"stash_files", true, commands::stash_files},
    {"stash_file_diff", true, commands::stash_file_diff},
    {"stash_apply", true, commands::stash_apply},
    {"stash_pop", true, commands::stash_pop},
    {"stash_drop", true, commands::stash_drop},
    // Patches (commands_patch.cpp)
    {"format_commit_patch", true, commands::format_commit_patch},
    {"format_comparison_patch", true, commands::format_comparison_patch},
    {"format_workdir_patch", true, commands::format_workdir_patch},
    {"check_patch", true, commands::check_patch},
    {"apply_patch", true, commands::apply_patch},
    // External applications and restart (commands_external.cpp)
    {"open_in_terminal", false, commands::open_in_terminal},
    {"open_in_editor", false, commands::open_in_editor},
    {"open_in_file_manager", false, commands::open_in_file_manager},
    {"restart_app", false, commands::restart_app},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(const AppHandle& app, InvokeRequest request) {
  const std::size_t n = request.name.size();
  if (n < 4 || n > 25) return false;
  for (const auto& entry : kCommands) {
    if (entry.name != request.name) continue;
    if (entry.async) {
      runtime::spawn([app, handler = entry.handler, req = std::move(request)]() mutable {
        handler(app, std::move(req));
      });
    } else {
      entry.handler(app, std::move(request));
    }
    return true;
  }
  return false;
}

}  // namespace tessork::app
