// Where the application keeps its per-user files.
#pragma once

#include <filesystem>

namespace tessork::app {

/// The application identifier; it names the per-user configuration folder.
inline constexpr const char* kAppIdentifier = "com.tessork.app";
inline constexpr const char* kProductName = "Tessork";
inline constexpr const char* kVersion = TESSORK_VERSION;  // from the project() line

/// The folder "com.tessork.app" inside XDG_CONFIG_HOME, else inside ~/.config.
std::filesystem::path config_dir();

}  // namespace tessork::app
