/*
 * Replaces an unset or empty bus address and leaves any other alone.
 */
#include "shell/session_bus.hpp"

#include <cstdlib>

namespace tessork::app::shell {

std::optional<std::string> session_bus_override(const char* current) {
  if (current != nullptr && *current != '\0') return std::nullopt;
  return std::string(kNoSessionBus);
}

void avoid_bus_autolaunch() {
  // Overwrites, since a variable that is empty still counts as set.
  if (auto address = session_bus_override(std::getenv("DBUS_SESSION_BUS_ADDRESS")))
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

}  // namespace tessork::app::shell
