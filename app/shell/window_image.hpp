// The window's shared object, carried inside the executable (app/shell/CMakeLists.txt builds
// it and embeds it), and its loading.
#pragma once

namespace tessork::app {

/// The name of the entry the window's shared object exports: int (int argc, char** argv).
inline constexpr const char* kWindowEntry = "tessork_window_main";

/// Writes the carried shared object to a memory file, loads it and runs its entry: the window
/// application's exit status, or 1 with the reason on standard error when it cannot be loaded.
int run_window_image(int argc, char** argv);

}  // namespace tessork::app
