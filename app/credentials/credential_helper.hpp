// The program as git's credential helper, and the helper value that makes git call it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/text_result.hpp"

namespace tessork::app {

/// Answers one git credential-helper request ("get", "store", "erase") from standard input to
/// standard output; always exit status 0, and silent on every failure.
int credential_helper(std::string_view operation);

/// The `credential.helper` value that runs this executable as a helper:
/// !'/path/to/tessork' credential-helper, the path quoted for the shell git runs it with.
TextResult<std::string> helper_command();

/// The helper value for a given executable path (for tests and for helper_command).
std::string helper_command_for(std::string_view executable);

}  // namespace tessork::app
