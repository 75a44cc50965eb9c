// The hand-written handlers: the commands that do more than decode, call and answer (record a
// recent repository, start a watcher, launch a program, check a dialog pick, build a data URL,
// choose between two stash forms, stream a search, blame or file history that a newer one
// supersedes, compute the credential helper, wait for a user's tool or a bisect script without
// the session lock). Every other command is a row of table.cpp; the cancels of the streamed
// reads are `on_cancel` rows there.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "core/session.hpp"

namespace tessork::app::commands {

// Repositories (repo.cpp)
void open_repo(const AppHandle& app, InvokeRequest request);
void watch_repo(const AppHandle& app, InvokeRequest request);
void unwatch_repo(const AppHandle& app, InvokeRequest request);
void clone_repo(const AppHandle& app, InvokeRequest request);

// Commit searches: a newer search or a cancel (an `on_cancel` row) stops an older one (repo.cpp)
void search_commits(const AppHandle& app, InvokeRequest request);

// The early first page, answered when the build knows it without a thread waiting (repo.cpp)
void graph_first_page(const AppHandle& app, InvokeRequest request);

// Blames streamed as git finds the lines: a newer blame or a cancel stops an older one (blame.cpp)
void blame_file_stream(const AppHandle& app, InvokeRequest request);

// File histories streamed as the walk reads them: a newer history or a cancel stops an older
// one (history.cpp)
void file_history_stream(const AppHandle& app, InvokeRequest request);

// External applications and restart (external.cpp)
void open_in_terminal(const AppHandle& app, InvokeRequest request);
void open_in_editor(const AppHandle& app, InvokeRequest request);
void open_in_file_manager(const AppHandle& app, InvokeRequest request);
void restart_app(const AppHandle& app, InvokeRequest request);

// A file's contents as a data URL (diff.cpp)
void get_file_blob_base64(const AppHandle& app, InvokeRequest request);

// Files picked in a dialog (files.cpp)
void read_file_text(const AppHandle& app, InvokeRequest request);
void write_file_text(const AppHandle& app, InvokeRequest request);

// Stashes (stash.cpp)
void stash_save(const AppHandle& app, InvokeRequest request);

// Credential mode (identity.cpp)
void set_credential_mode(const AppHandle& app, InvokeRequest request);
/// The row function of "credential_mode": "vault" when the repository asks this program for
/// credentials, else "default".
core::Result<std::string> credential_mode(core::session::RepoSession& s);

// A bisect script run with the session lock released, and the reset that ends it (bisect.cpp)
void bisect_run(const AppHandle& app, InvokeRequest request);
void bisect_reset(const AppHandle& app, InvokeRequest request);

// The user's diff and merge tools, waited for without the session lock (tools.cpp)
void launch_diff_tool(const AppHandle& app, InvokeRequest request);
void launch_merge_tool(const AppHandle& app, InvokeRequest request);

// Shared by the data-URL command and its tests.
std::string base64(std::string_view bytes);
std::string mime_type_for(std::string_view file_path);

}  // namespace tessork::app::commands
