// Events from the backend to the page.
#pragma once

#include <functional>
#include <string>

namespace tessork::app {

/// Sends one event to the page: its name ("op-progress", "repo-changed", "menu") and its payload
/// as compact JSON. Callable from any thread; events reach the page in the order they were sent.
using EventEmitter = std::function<void(const std::string& name, const std::string& payload_json)>;

}  // namespace tessork::app
