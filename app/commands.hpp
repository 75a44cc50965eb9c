// Every command handler, by group; the table in dispatch.cpp names each one.
#pragma once

#include "dispatch.hpp"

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

}  // namespace tessork::app::commands
