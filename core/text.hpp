// Text rules shared by the whole core: lossy UTF-8, Unicode trimming and lower-casing.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace tessork::core::text {

/// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

/// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (maximal subparts, as
/// the Unicode standard recommends, so one bad byte gives one replacement character).
std::string lossy_utf8(std::string_view bytes);

/// A commit's text (its message, an author's name) as UTF-8, as git's log shows it: converted
/// from the encoding the commit's `encoding` header names (null or empty: none); text that
/// names none, or does not convert, taken as it is when valid UTF-8 and decoded lossily
/// otherwise, so that a name in Latin-1 still shows.
std::string commit_text(const char* bytes, const char* encoding);

/// The bytes when they are valid UTF-8, else the empty text (commit names, summaries).
std::string utf8_or_empty(std::string_view bytes);

/// Removes every Unicode White_Space character at both ends.
std::string_view trim(std::string_view s);
std::string trimmed(std::string_view s);

/// Concatenates texts and integers into one text (g++ 12 has no std::format).
namespace detail {
inline void append(std::string& out, std::string_view s) {
  out += s;
}
inline void append(std::string& out, char c) {
  out += c;
}
template <std::integral I>
requires(!std::same_as<I, char> && !std::same_as<I, bool>) void append(std::string& out, I v) {
  out += std::to_string(v);
}
}  // namespace detail
template <class... A>
std::string cat(const A&... parts) {
  std::string out;
  (detail::append(out, parts), ...);
  return out;
}

/// How much of a caller's text an error message repeats.
inline constexpr std::size_t kExcerptLimit = 200;

/// The text itself when it is at most `limit` bytes; else its first bytes up to `limit` (never
/// cutting a UTF-8 sequence) followed by "… (N bytes)", so that an error echoing a huge argument
/// stays readable and small.
std::string excerpt(std::string_view s, std::size_t limit = kExcerptLimit);

/// Every byte but RFC 3986's unreserved characters (letters, digits, "-", ".", "_", "~") as
/// "%XX", for a text that goes into one part of a URL.
std::string percent_encode(std::string_view s);

/// "%XX" sequences turned back into their bytes (a "%" without two hex digits stays), the
/// result as lossy UTF-8.
std::string percent_decode(std::string_view s);

/// Full Unicode lower-case mapping (for case-insensitive searches).
std::string to_lower(std::string_view s);

}  // namespace tessork::core::text
