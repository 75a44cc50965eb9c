// The UTF-8 decoding the text functions share (core/text.hpp has the public ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessork::core::text::detail {

/// Decodes one code point at s[i]; returns the length of a valid sequence, or 0 with `bad`
/// set to the length of the maximal invalid subpart.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::int32_t& cp, std::size_t& bad);

}  // namespace tessork::core::text::detail
