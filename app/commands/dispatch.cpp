#include "commands/dispatch.hpp"

#include "core/text.hpp"
#include "state/runtime.hpp"

namespace tessork::app {

std::string command_not_found(std::string_view name) {
  return "Command " + core::text::excerpt(name) + " not found";
}

bool dispatch_command(const AppHandle& app, InvokeRequest request) {
  // The name rule: every command's name is 4 to 25 characters long (table.cpp checks its rows
  // against the same bounds), so a name of another length is unknown without a search.
  const std::size_t n = request.name.size();
  if (n < kShortestCommandName || n > kLongestCommandName) return false;
  for (const auto& entry : command_table()) {
    if (entry.name != request.name) continue;
    if (entry.run == Run::Pool) {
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
