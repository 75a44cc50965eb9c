// Whether a file is this program, runnable here: what an update must be before it replaces the
// running executable, and what a restart must find before the running process ends. A signed
// file that is text, empty, built for another machine or unable to start would otherwise leave
// an install that cannot start again.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_result.hpp"

namespace tessork::app::updater {

/// Checks that `file` is an ELF executable of the running executable's class, byte order and
/// machine, and that run as `file --version` (no shell, a minimal environment, no input, in
/// its own process group, killed after `timeout`) it exits 0 answering "Tessork VERSION" on one
/// line: exactly `version` when given, any version otherwise. The error says what failed.
TextResult<void> check_program(const std::filesystem::path& file,
                               std::optional<std::string_view> version,
                               std::chrono::milliseconds timeout);

}  // namespace tessork::app::updater
