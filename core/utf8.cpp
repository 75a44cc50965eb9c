// UTF-8 checks with no library behind them: the credential helper's small executable links
// these without the rest of the text functions (ICU, libcurl).
#include "core/utf8.hpp"

#include "core/text.hpp"

namespace tessork::core::text {

namespace detail {

// The caller must keep i below s.size(), as the first byte is read unchecked. cp is set only on
// success and bad only on failure.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::int32_t& cp, std::size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char b0 = p[i];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  std::int32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    // A lower second byte would be an overlong form.
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 and above would encode surrogates.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    // Keeps the result at or below U+10FFFF.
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
      // The offending byte is not counted: E2 82 41 gives 2, so the "A" is decoded next.
      bad = k;
      return 0;
    }
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  cp = c;
  return len;
}

}  // namespace detail

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::int32_t cp;
    std::size_t bad = 0;
    std::size_t len = detail::decode_utf8(s, i, cp, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::int32_t cp;
    std::size_t bad = 0;
    std::size_t len = detail::decode_utf8(s, i, cp, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1 on failure, so the loop always advances.
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace tessork::core::text
