/*
 * Finds out how the running program was started and starts it again. The executable's path and
 * arguments come from /proc; a restart hands them to check_program, then to posix_spawn, and ends
 * this process only after the spawn succeeded. A failure at either step comes back as text while
 * this process keeps running.
 */
#include "updater/restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.hpp"
#include "core/text.hpp"
#include "updater/program_check.hpp"
#include "util/file.hpp"

extern char** environ;

namespace tessork::app::updater {

std::filesystem::path running_executable() {
  std::error_code ec;
  // A link that cannot be read gives an empty path, not an exception.
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::vector<std::string> running_arguments() {
  const std::string all = util::read_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL, so "app\0-x\0" gives "app" and "-x" and stops at start 7, the
  // size, with no empty argument added. Two NULs in a row do keep an empty argument in its place.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

TextResult<void> start_program(const std::filesystem::path& executable,
                               const std::vector<std::string>& args) {
  // A modifiable copy, since argv takes char*. The pointers below lead into these strings, so
  // `names` must not change before the spawn.
  std::vector<std::string> names =
      args.empty() ? std::vector<std::string>{executable.string()} : args;
  std::vector<char*> argv;
  for (auto& a : names) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the path is the file's, never looked up on PATH.
  const int rc = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0)
    return std::unexpected(
        core::text::cat("cannot start ", executable.string(), ": ", core::os_error_text(rc)));
  return {};
}

TextResult<void> start_checked(const std::filesystem::path& executable,
                               const std::vector<std::string>& args) {
  // Any version will do: the file at this path may have been replaced by another release since
  // this process started.
  auto runs = check_program(executable, std::nullopt, std::chrono::seconds(20));
  if (!runs)
    return std::unexpected(core::text::cat("Tessork was not restarted: ", executable.string(), ": ",
                                           runs.error(), "."));
  return start_program(executable, args);
}

std::string restart_as(const std::filesystem::path& executable,
                       const std::vector<std::string>& args) {
  auto started = start_checked(executable, args);
  if (!started) return started.error();
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  // Other threads may still be running: no destructors or exit handlers under their feet.
  _exit(0);
}

}  // namespace tessork::app::updater
