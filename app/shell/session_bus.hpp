// Without a session bus the program must not wait for one to be started for it: GLib, the
// accessibility bridge and the web process would each start D-Bus autolaunch (seconds each)
// before the window shows. Nothing here needs a bus (the credential store falls back to the
// kernel keyring), so where none was given the bus address is one that fails at once.
#pragma once

#include <optional>
#include <string>

namespace tessork::app::shell {

/// An address that no bus answers: connecting fails immediately, and nothing autolaunches.
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/tessork-no-session-bus";

/// The address to set in place of `current` (the environment's DBUS_SESSION_BUS_ADDRESS, null
/// when unset), or nothing when a bus was given.
std::optional<std::string> session_bus_override(const char* current);

/// Applies the override to this process's environment; call before any thread starts.
void avoid_bus_autolaunch();

}  // namespace tessork::app::shell
