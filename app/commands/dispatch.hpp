// The one command handler of the backend: the page's IPC calls by name.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "state/events.hpp"
#include "state/picked_paths.hpp"
#include "state/state.hpp"
#include "stores/paths.hpp"
#include "util/text_result.hpp"

namespace tessork::app {

/// What a command may use besides its arguments: the shared state, the event emitter, the
/// shell's record of picked files, and restart.
struct AppHandle {
  std::shared_ptr<AppState> state;
  std::filesystem::path config_dir = app::config_dir();  ///< settings, tabs, recent list
  EventEmitter emit;
  std::shared_ptr<PickedPaths> picked;
  /// Starts the program anew and ends this process; returns only when the new one could not
  /// start (the error), or, in the test transport, once it was started.
  std::function<TextResult<void>()> restart;
};

/// Answers one IPC call exactly once, from any thread: resolve with the result's JSON text, or
/// reject with the error text the page shows.
struct Responder {
  std::function<void(std::string json)> resolve;
  std::function<void(std::string error)> reject;
};

/// One call from the page: the command name as received and its arguments as JSON text.
struct InvokeRequest {
  std::string name;
  std::string payload;
  Responder responder;
};

/// A command's handler: decodes its arguments, does its work and answers.
using Handler = void (*)(const AppHandle& app, InvokeRequest request);

/// Where a command runs: on the worker pool (the dispatcher returns at once), or now, inside
/// the dispatch call, which returns once it has answered.
enum class Run : std::uint8_t { Pool, Now };

/// The lengths a command name may have. The dispatcher refuses a name of any other length before
/// it searches the table, so a row outside them could never be called: table.cpp checks its
/// rows against them when it compiles.
inline constexpr std::size_t kShortestCommandName = 4;
inline constexpr std::size_t kLongestCommandName = 25;

struct CommandEntry {
  std::string_view name;
  Run run;
  Handler handler;
};

/// Every command the page can call (the rows of commands/table.cpp).
std::span<const CommandEntry> command_table();

/// Matches the name exactly against the table and starts the command: an asynchronous one on
/// the worker pool (returning at once), a synchronous one to completion. False for an unknown
/// name: the shell then rejects the call with "Command NAME not found".
bool dispatch_command(const AppHandle& app, InvokeRequest request);

/// The rejection text of a call the dispatcher did not take.
std::string command_not_found(std::string_view name);

}  // namespace tessork::app
