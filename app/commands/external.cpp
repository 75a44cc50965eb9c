// Handing a repository folder to the desktop, and restarting the program.
#include <filesystem>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tessork::app::commands {

namespace {

using core::process::Command;

/// An absolute, canonical path, so that a folder named "-x" reaches a program as a path and
/// never as an option; the path as given when it cannot be resolved.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) return canonical.string();
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

}  // namespace

void open_in_terminal(const AppHandle&, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  int errnum = 0;
  for (const char* terminal : {"x-terminal-emulator", "gnome-terminal"}) {
    Command cmd{.program = terminal, .cwd = path};
    auto started = core::process::spawn_detached(cmd);
    if (started) return request.responder.resolve("null");
    errnum = started.error();
  }
  reject(request, "Failed to open terminal: " + core::os_error_text(errnum));
}

void open_in_editor(const AppHandle&, InvokeRequest request) {
  auto args =
      decode_args<std::tuple<std::string, std::optional<std::string>>, "path", "editor">(request);
  if (!args) return reject(request, args.error());
  const auto& [path, editor] = *args;
  std::string chosen = "code";
  if (editor && !core::text::trim(*editor).empty()) chosen = *editor;
  // One program name, used exactly as given: never split into words, never handed to a shell.
  Command cmd{.program = chosen};
  cmd.arg(absolute_path(path));
  auto started = core::process::spawn_detached(cmd);
  if (!started)
    return reject(request, "Failed to launch " + core::text::excerpt(chosen) + ": " +
                               core::os_error_text(started.error()));
  request.responder.resolve("null");
}

void open_in_file_manager(const AppHandle&, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  Command cmd{.program = "xdg-open"};
  cmd.arg(absolute_path(path));
  auto started = core::process::spawn_detached(cmd);
  if (!started)
    return reject(request, "Failed to open file manager: " + core::os_error_text(started.error()));
  request.responder.resolve("null");
}

void restart_app(const AppHandle& app, InvokeRequest request) {
  // A restart that works stays unanswered: the process ends inside restart(). One whose new
  // process cannot start leaves this one running, and says why.
  if (!app.restart) return;
  auto restarted = app.restart();
  if (!restarted) reject(request, restarted.error());
}

}  // namespace tessork::app::commands
