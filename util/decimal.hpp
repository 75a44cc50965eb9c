// Counts read from git's output, where a number that overflows or has a stray character is
// refused rather than read in part.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tessork::util {

/// An unsigned decimal number with an optional leading "+", nothing else; none when it does
/// not fit in 64 bits.
inline std::optional<std::uint64_t> decimal_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace tessork::util
