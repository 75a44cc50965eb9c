/*
 * Brings text from outside, such as commit messages and URL parts, into a form the core can use.
 * ICU does the charset conversion and the non-ASCII case mapping, and curl does the percent
 * coding. Broken UTF-8 is replaced in commit_text and percent_decode, while trim stops at it. No
 * state is shared; trim alone returns a view into its argument, so that text must outlive the
 * result.
 */
#include "core/text.hpp"

#include <curl/curl.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <new>

#include "core/utf8.hpp"

namespace tessork::core::text {
namespace {

bool is_white_space(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string excerpt(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // The text is longer than limit here, so s[cut] is in range. With limit 200 and a three-byte
  // character at bytes 199 to 201, the loop steps back once and keeps 199 bytes.
  std::size_t cut = limit;
  // Back up over continuation bytes so the excerpt ends on a whole character.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cat(s.substr(0, cut), "\u2026 (", s.size(), " bytes)");
}

std::string commit_text(const char* bytes, const char* encoding) {
  if (bytes == nullptr) return {};
  const std::string_view s(bytes);
  const std::string_view named = encoding != nullptr ? encoding : "";
  // ucnv_compareNames ignores case and dashes, so "utf8" also counts as UTF-8 and skips the
  // conversion.
  const bool utf8 = named.empty() || ucnv_compareNames(encoding, "UTF-8") == 0;
  if (!utf8 && s.size() <= static_cast<std::size_t>(INT32_MAX)) {
    icu::UnicodeString converted(s.data(), static_cast<std::int32_t>(s.size()), encoding);
    // The string is bogus when ICU cannot convert, for example from an unknown charset name; the
    // bytes then go to the UTF-8 check below.
    if (!converted.isBogus()) {
      std::string out;
      converted.toUTF8String(out);
      return out;
    }
  }
  return is_valid_utf8(s) ? std::string(s) : lossy_utf8(s);
}

std::string utf8_or_empty(std::string_view s) {
  return is_valid_utf8(s) ? std::string(s) : std::string();
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    UChar32 cp;
    std::size_t bad = 0;
    std::size_t len = detail::decode_utf8(s, begin, cp, bad);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    UChar32 cp;
    std::size_t bad = 0;
    std::size_t len = detail::decode_utf8(s, start, cp, bad);
    // A decoded length unlike the distance stepped back means broken UTF-8, as with a space before
    // a stray 0x80 (two bytes back, one decoded), so trimming ends.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) {
  return std::string(trim(s));
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Full mapping (U+0130 becomes two code points), root locale, so no locale-specific rules.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string percent_encode(std::string_view s) {
  // curl takes length 0 as a request to call strlen, which needs a terminator that a view may
  // lack.
  if (s.empty()) return {};
  char* out = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
  if (out == nullptr) throw std::bad_alloc();
  std::string result(out);
  curl_free(out);
  return result;
}

std::string percent_decode(std::string_view s) {
  if (s.empty()) return {};
  int length = 0;
  // The length comes from curl because "%00" decodes to a zero byte, which would cut a C string
  // short.
  char* out = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &length);
  if (out == nullptr) throw std::bad_alloc();
  std::string result = lossy_utf8(std::string_view(out, static_cast<std::size_t>(length)));
  curl_free(out);
  return result;
}

}  // namespace tessork::core::text
