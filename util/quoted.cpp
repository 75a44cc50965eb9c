/*
 * Builds a double-quoted form of a text in one pass, with append_escaped choosing between letter
 * and hex escapes.
 */
#include "util/quoted.hpp"

#include "util/escape.hpp"

namespace tessork::util {

std::string debug_quoted(std::string_view s) {
  static constexpr LetterEscape letters[] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'},
                                             {'\r', 'r'}, {'\t', 't'},  {'\0', '0'}};
  std::string out = "\"";
  append_escaped(
      out, s, letters,
      [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; },
      [](std::string& o, unsigned char c) {
        static constexpr char hex[] = "0123456789abcdef";
        o += "\\u{";
        if (c >= 0x10) o += hex[c >> 4];
        o += hex[c & 0xF];
        o += '}';
      });
  out += '"';
  return out;
}

}  // namespace tessork::util
