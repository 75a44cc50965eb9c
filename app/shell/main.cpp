// The process entry: git's credential helper, the version, or the window application.
//
// git starts the helper for every HTTPS fetch, pull and push, so this executable links only
// what the helper and --version need. The window (GTK, WebKit and the rest of the program) is
// a shared object carried inside it, loaded only when the window is to start
// (shell/window_image.hpp): loading its libraries was most of every helper call's time.
#include <cstdio>
#include <string_view>

#include "credentials/credential_helper.hpp"
#include "shell/window_image.hpp"
#include "stores/paths.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "credential-helper")
    return tessork::app::credential_helper(argc >= 3 ? argv[2] : "");
  // Answered without a window, so that a package can be checked where no display is.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", tessork::app::kProductName, tessork::app::kVersion);
    return 0;
  }
  // No other argument is read.
  return tessork::app::run_window_image(argc, argv);
}
