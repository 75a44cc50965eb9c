// Texts quoted for messages that show a value as it was given.
#pragma once

#include <string>
#include <string_view>

namespace tessork::util {

/// `s` in double quotes with quotes, backslashes and control characters escaped ("\n", "\0",
/// "\u{1b}"), the way the page's error texts show a string value.
std::string debug_quoted(std::string_view s);

}  // namespace tessork::util
