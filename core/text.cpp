#include "core/text.hpp"

#include <curl/curl.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <new>

namespace tessork::core::text {
namespace {

/// Decodes one code point at s[i]; returns the length of a valid sequence, or 0 with `bad`
/// set to the length of the maximal invalid subpart.
std::size_t decode_one(std::string_view s, std::size_t i, UChar32& cp, std::size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char b0 = p[i];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  UChar32 c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      bad = k;
      return 0;
    }
    unsigned char b = p[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  cp = c;
  return len;
}

bool is_white_space(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 cp;
    std::size_t bad = 0;
    std::size_t len = decode_one(s, i, cp, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string excerpt(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t cut = limit;
  // Back up over continuation bytes so the excerpt ends on a whole character.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cat(s.substr(0, cut), "\u2026 (", s.size(), " bytes)");
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    UChar32 cp;
    std::size_t bad = 0;
    std::size_t len = decode_one(s, i, cp, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string utf8_or_empty(std::string_view s) {
  return is_valid_utf8(s) ? std::string(s) : std::string();
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    UChar32 cp;
    std::size_t bad = 0;
    std::size_t len = decode_one(s, begin, cp, bad);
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
    std::size_t len = decode_one(s, start, cp, bad);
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
  char* out = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &length);
  if (out == nullptr) throw std::bad_alloc();
  std::string result = lossy_utf8(std::string_view(out, static_cast<std::size_t>(length)));
  curl_free(out);
  return result;
}

}  // namespace tessork::core::text
