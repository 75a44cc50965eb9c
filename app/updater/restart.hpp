// Starting the program anew: by its executable's path, so that a version installed over the
// running one is the one that starts (/proc/self/exe would still start the replaced file).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "util/text_result.hpp"

namespace tessork::app::updater {

/// The path of the running program's executable: what a restart starts and what an update
/// replaces. After the file was replaced the kernel's link ends in " (deleted)"; the path is
/// still the file's.
std::filesystem::path running_executable();

/// The running program's command line, argv[0] included.
std::vector<std::string> running_arguments();

/// Starts `executable` with `args` (args[0] is the name it sees) without waiting for it.
TextResult<void> start_program(const std::filesystem::path& executable,
                               const std::vector<std::string>& args);

/// Starts `executable` with `args` once it has shown that it runs here (check_program: this
/// program for this machine, answering `--version`); the error says why it was not started.
TextResult<void> start_checked(const std::filesystem::path& executable,
                               const std::vector<std::string>& args);

/// Starts `executable` with `args` as start_checked does, then ends this process with status 0.
/// Returns only when the new process could not start, with the reason: the running one
/// carries on rather than leave nothing running.
std::string restart_as(const std::filesystem::path& executable,
                       const std::vector<std::string>& args);

}  // namespace tessork::app::updater
