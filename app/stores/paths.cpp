#include "stores/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tessork::app {

std::filesystem::path config_dir() {
  // An XDG_CONFIG_HOME that is empty or relative is to be ignored, as the XDG rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr) home = pw->pw_dir;
  }
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / kAppIdentifier;
}

}  // namespace tessork::app
