// One escaping loop for the quoted forms the program writes (JSON strings, the values shown in
// error texts, git's quoted paths in a patch): they differ only in which bytes are escaped,
// which of those have a letter escape and how the others are spelled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace tessork::util {

/// A byte written as a backslash and `letter`.
struct LetterEscape {
  char byte;
  char letter;
};

/// Appends `s` to `out` with every byte that `needs` picks escaped: as a backslash and its
/// letter when `letters` has one, else as `other(out, byte)` writes it. The runs between are
/// appended whole, since most text needs no escape at all.
template <std::size_t N, class Needs, class Other>
void append_escaped(std::string& out, std::string_view s, const LetterEscape (&letters)[N],
                    Needs needs, Other other) {
  std::size_t run = 0;  // start of the current run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs(c)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    const auto* e = std::find_if(std::begin(letters), std::end(letters),
                                 [&](const LetterEscape& l) { return l.byte == s[i]; });
    if (e != std::end(letters)) {
      out += '\\';
      out += e->letter;
    } else {
      other(out, c);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace tessork::util
