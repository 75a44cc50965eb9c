#include "dispatch.hpp"

#include <array>

#include "commands.hpp"
#include "runtime.hpp"

namespace tessork::app {

namespace {

// Every command the page can call, by group. `true` marks the asynchronous ones, which run
// on the worker pool; the others run inside the dispatch call.
constexpr CommandEntry kCommands[] = {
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
