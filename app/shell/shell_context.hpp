// The fixed description of the application that the shell is started with: identity, the one
// window, the content security policy, the facilities the page is granted, the embedded page.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace tessork::app::shell {

/// The application's own URL scheme; the page's origin is "tessork://localhost".
inline constexpr std::string_view kScheme = "tessork";
inline constexpr std::string_view kOrigin = "tessork://localhost";
/// The page document the window opens.
inline constexpr std::string_view kStartUrl = "tessork://localhost/index.html";

/// The main window: the only one, created at start-up.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Tessork";
  int width = 1200;
  int height = 800;
  bool resizable = true;
  bool decorations = true;
  /// Off: drags reach the page as web drag events; the shell takes no drops of its own.
  bool native_drag_and_drop = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  /// The policy HTML pages are served with, script hashes included.
  std::string content_security_policy;
  /// The shell facilities the page may call; everything else is refused.
  std::span<const std::string_view> facilities;
  std::span<const assets::EmbeddedFile> assets;
};

/// Builds the context and checks that the embedded page is there and readable; throws when it
/// is not, which ends start-up (the program cannot show anything without its page).
AppContext build_app_context();

}  // namespace tessork::app::shell
