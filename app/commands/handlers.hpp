// Every command handler, by group; the table in dispatch.cpp names each one.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch.hpp"

namespace tessork::app::commands {

// Repository commands (commands_repo.cpp)
void open_repo(const AppHandle& app, InvokeRequest request);
void watch_repo(const AppHandle& app, InvokeRequest request);
void unwatch_repo(const AppHandle& app, InvokeRequest request);
void clone_repo(const AppHandle& app, InvokeRequest request);

// External applications and restart (commands_external.cpp)
void open_in_terminal(const AppHandle& app, InvokeRequest request);
void open_in_editor(const AppHandle& app, InvokeRequest request);
void open_in_file_manager(const AppHandle& app, InvokeRequest request);
void restart_app(const AppHandle& app, InvokeRequest request);

// Settings, tabs and recent repositories (commands_settings.cpp)
void list_recent_repos(const AppHandle& app, InvokeRequest request);
void remove_recent_repo(const AppHandle& app, InvokeRequest request);
void toggle_pin_recent(const AppHandle& app, InvokeRequest request);
void get_settings(const AppHandle& app, InvokeRequest request);
void save_settings(const AppHandle& app, InvokeRequest request);
void get_open_tabs(const AppHandle& app, InvokeRequest request);
void save_open_tabs(const AppHandle& app, InvokeRequest request);

// Graph and search (commands_graph.cpp)
void build_graph(const AppHandle& app, InvokeRequest request);
void set_graph_scope(const AppHandle& app, InvokeRequest request);
void get_graph_scope(const AppHandle& app, InvokeRequest request);
void graph_page(const AppHandle& app, InvokeRequest request);
void graph_row_of(const AppHandle& app, InvokeRequest request);
void search_commits(const AppHandle& app, InvokeRequest request);
void search_code(const AppHandle& app, InvokeRequest request);
void code_search_files(const AppHandle& app, InvokeRequest request);

// Commits (commands_commit.cpp)
void commit_details(const AppHandle& app, InvokeRequest request);
void commit_signature(const AppHandle& app, InvokeRequest request);
void commit_files(const AppHandle& app, InvokeRequest request);
void create_commit(const AppHandle& app, InvokeRequest request);
void is_merged_into_head(const AppHandle& app, InvokeRequest request);

// History (commands_history.cpp)
void recent_commits(const AppHandle& app, InvokeRequest request);
void reflog(const AppHandle& app, InvokeRequest request);
void file_history(const AppHandle& app, InvokeRequest request);
void blame_file(const AppHandle& app, InvokeRequest request);

// Diffs (commands_diff.cpp)
void file_diff(const AppHandle& app, InvokeRequest request);
void compare_commits_files(const AppHandle& app, InvokeRequest request);
void compare_commits_file_diff(const AppHandle& app, InvokeRequest request);
void workdir_file_diff(const AppHandle& app, InvokeRequest request);
void get_file_blob_base64(const AppHandle& app, InvokeRequest request);

// Files (commands_files.cpp)
void read_workdir_file(const AppHandle& app, InvokeRequest request);
void write_workdir_file(const AppHandle& app, InvokeRequest request);
void read_file_text(const AppHandle& app, InvokeRequest request);
void write_file_text(const AppHandle& app, InvokeRequest request);

// Status and staging (commands_status.cpp)
void status(const AppHandle& app, InvokeRequest request);
void stage_file(const AppHandle& app, InvokeRequest request);
void unstage_file(const AppHandle& app, InvokeRequest request);
void stage_all(const AppHandle& app, InvokeRequest request);
void unstage_all(const AppHandle& app, InvokeRequest request);
void discard_file(const AppHandle& app, InvokeRequest request);
void stage_hunk(const AppHandle& app, InvokeRequest request);
void unstage_hunk(const AppHandle& app, InvokeRequest request);
void discard_hunk(const AppHandle& app, InvokeRequest request);
void discard_all(const AppHandle& app, InvokeRequest request);
void add_to_gitignore(const AppHandle& app, InvokeRequest request);

// Conflicts (commands_conflicts.cpp)
void conflict_segments(const AppHandle& app, InvokeRequest request);
void resolve_conflict(const AppHandle& app, InvokeRequest request);
void resolve_conflict_custom(const AppHandle& app, InvokeRequest request);

// Branches, references, merges and tags (commands_refs.cpp)
void list_refs(const AppHandle& app, InvokeRequest request);
void create_branch(const AppHandle& app, InvokeRequest request);
void checkout_branch(const AppHandle& app, InvokeRequest request);
void checkout_remote_branch(const AppHandle& app, InvokeRequest request);
void checkout_commit(const AppHandle& app, InvokeRequest request);
void reset_to_commit(const AppHandle& app, InvokeRequest request);
void delete_branch(const AppHandle& app, InvokeRequest request);
void rename_branch(const AppHandle& app, InvokeRequest request);
void fast_forward_branch(const AppHandle& app, InvokeRequest request);
void merge_branch(const AppHandle& app, InvokeRequest request);
void create_tag(const AppHandle& app, InvokeRequest request);
void delete_tag(const AppHandle& app, InvokeRequest request);

// Stashes (commands_stash.cpp)
void stashes(const AppHandle& app, InvokeRequest request);
void stash_save(const AppHandle& app, InvokeRequest request);
void stash_files(const AppHandle& app, InvokeRequest request);
void stash_file_diff(const AppHandle& app, InvokeRequest request);
void stash_apply(const AppHandle& app, InvokeRequest request);
void stash_pop(const AppHandle& app, InvokeRequest request);
void stash_drop(const AppHandle& app, InvokeRequest request);

// Patches (commands_patch.cpp)
void format_commit_patch(const AppHandle& app, InvokeRequest request);
void format_comparison_patch(const AppHandle& app, InvokeRequest request);
void format_workdir_patch(const AppHandle& app, InvokeRequest request);
void check_patch(const AppHandle& app, InvokeRequest request);
void apply_patch(const AppHandle& app, InvokeRequest request);

// Shared by the diff commands and their tests.
std::string base64(std::string_view bytes);
std::string mime_type_for(std::string_view file_path);

}  // namespace tessork::app::commands
