// A first search reads every commit of the history: parsing each through libgit2 costs a copy
// into an object store, a hash of its bytes and a dozen allocations, more than inflating it.
// Only the three fields the search matches are taken here, by the rules libgit2 parses by.
#include "core/commit_search_text.hpp"

#include <cstring>

#include "core/text.hpp"

namespace tessork::core::graph {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

bool is_space_not_lf(char c) {
  return c != '\n' && is_space(c);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Steps `at` over the line `prefix` + 40 hexadecimal digits + "\n" when it is one.
bool skip_id_line(std::string_view raw, std::size_t& at, std::string_view prefix) {
  const std::size_t need = prefix.size() + 41;
  if (raw.size() - at < need || raw.substr(at, prefix.size()) != prefix) return false;
  for (std::size_t i = at + prefix.size(); i < at + prefix.size() + 40; ++i)
    if (!is_hex(raw[i])) return false;
  if (raw[at + need - 1] != '\n') return false;
  at += need;
  return true;
}

/// What libgit2 strips from both ends of a name and an e-mail: control bytes, spaces and the
/// punctuation people leave around them ("A. U. Thor," gives "A. U. Thor").
bool is_crud(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' ||
         c == '"' || c == '\\' || c == '\'';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_crud(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_crud(s.back())) s.remove_suffix(1);
  return s;
}

/// The name and e-mail of the signature line `prefix` at `at`, stepping over it; false where
/// libgit2 would refuse the line or might read its time otherwise than as plain digits.
bool signature(std::string_view raw, std::size_t& at, std::string_view prefix,
               std::string_view& name, std::string_view& email) {
  const std::size_t end = raw.find('\n', at);
  if (end == std::string_view::npos || at + prefix.size() >= end ||
      raw.substr(at, prefix.size()) != prefix)
    return false;
  const std::string_view line = raw.substr(at + prefix.size(), end - at - prefix.size());
  const std::size_t open = line.rfind('<');
  const std::size_t close = line.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return false;
  name = trimmed(line.substr(0, open));
  email = trimmed(line.substr(open + 1, close - open - 1));
  // The time starts two bytes after the '>': libgit2 refuses a line whose time is no number.
  if (close + 2 < line.size()) {
    std::size_t digits = 0;
    while (close + 2 + digits < line.size() && line[close + 2 + digits] >= '0' &&
           line[close + 2 + digits] <= '9')
      ++digits;
    if (digits == 0 || digits > 18) return false;
  }
  at = end + 1;
  return true;
}

/// The commit message's first paragraph with each run of white space holding a line break
/// made one space, other runs kept and trailing white space left out.
void append_summary(std::string_view message, std::string& out) {
  std::size_t m = 0;
  while (m < message.size() && message[m] == '\n') ++m;
  std::size_t space = std::string_view::npos;
  bool space_has_lf = false;
  for (; m < message.size(); ++m) {
    const char c = message[m];
    if (c == '\n') {
      if (m + 1 == message.size() || message[m + 1] == '\n') break;
      std::size_t next = m + 1;
      while (next < message.size() && is_space_not_lf(message[next])) ++next;
      if (next == message.size() || message[next] == '\n') break;
    }
    if (is_space(c)) {
      if (space == std::string_view::npos) {
        space = m;
        space_has_lf = false;
      }
      space_has_lf |= c == '\n';
      continue;
    }
    if (space != std::string_view::npos) {
      if (space_has_lf)
        out += ' ';
      else
        out.append(message.substr(space, m - space));
      space = std::string_view::npos;
    }
    out += c;
  }
}

}  // namespace

bool append_search_text(std::string_view raw, std::string& out) {
  // libgit2 keeps each field as a C string, so a NUL would cut it short.
  if (std::memchr(raw.data(), 0, raw.size()) != nullptr) return false;
  std::size_t at = 0;
  if (!skip_id_line(raw, at, "tree ")) return false;
  while (skip_id_line(raw, at, "parent ")) {
  }
  std::string_view name, email, committer_name, committer_email;
  if (!signature(raw, at, "author ", name, email)) return false;
  // Further author lines are read (and must be well formed) but not kept.
  if (raw.substr(at, 7) == "author ") return false;
  if (!signature(raw, at, "committer ", committer_name, committer_email)) return false;
  // The header ends at its first empty line; without one there is no message.
  std::string_view message;
  for (;;) {
    if (at >= raw.size()) break;
    if (raw[at] == '\n') {
      message = raw.substr(at + 1);
      break;
    }
    const std::size_t eol = raw.find('\n', at);
    at = eol == std::string_view::npos ? raw.size() : eol + 1;
  }
  // Kept from one commit to the next, so that a summary costs no allocation.
  thread_local std::string joined;
  joined.clear();
  append_summary(message, joined);
  bool ascii = true;
  for (unsigned char c : joined) ascii &= c < 0x80;
  for (std::string_view part : {name, email})
    for (unsigned char c : part) ascii &= c < 0x80;
  const std::size_t from = out.size();
  if (ascii) {
    // The common case, lower-cased in place with no further copy.
    out += joined;
    out += '\n';
    out += name;
    out += '\n';
    out += email;
    for (std::size_t i = from; i < out.size(); ++i)
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return true;
  }
  // A part that is not valid UTF-8 is left empty; the whole is lower-cased at once, as the
  // shared rule lower-cases a text.
  if (!text::is_valid_utf8(joined)) joined.clear();
  joined += '\n';
  if (text::is_valid_utf8(name)) joined += name;
  joined += '\n';
  if (text::is_valid_utf8(email)) joined += email;
  out += text::to_lower(joined);
  return true;
}

}  // namespace tessork::core::graph
