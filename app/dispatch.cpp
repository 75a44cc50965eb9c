#include "dispatch.hpp"

#include <array>

#include "runtime.hpp"

namespace tessork::app {

namespace {

// The command groups add their rows here, each group's rows together.
constexpr CommandEntry kCommands[] = {
    {"", false, nullptr},  // never matches: names are 4 to 25 bytes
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
    if (entry.handler == nullptr || entry.name != request.name) continue;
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
