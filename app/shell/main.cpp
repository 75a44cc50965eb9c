// The process entry: git's credential helper, or the window application.
#include <string_view>

#include "credentials/credential_helper.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "credential-helper")
    return tessork::app::credential_helper(argc >= 3 ? argv[2] : "");
  // No other argument is read.
  return tessork::app::run();
}
