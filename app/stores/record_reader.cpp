/*
 * Reads JSON values into typed fields and turns a failed read into a message with its line and
 * column. The field readers check a value, store it, and on failure leave the output as it was and
 * return a fault that points at the value. parse_located parses a text, then walks it again beside
 * the finished tree to note the bytes each value covers. locate finds the fault's value among
 * those spans by address, so the tree must stay alive and unmoved until then.
 */
#include "stores/record_reader.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tessork::app::storage {

// ---------------------------------------------------------------------------------------------
// Field readers

Read read_text(const json::Value& v, std::string& out) {
  if (v.type != json::Value::Type::String) return fault(v, json::invalid_type(v, "a string"));
  out = v.str;
  return {};
}

Read read_opt_text(const json::Value& v, std::optional<std::string>& out) {
  // Null means unset; any other value falls under read_text's rule, so a number is still refused.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Read into a local first, so that a fault leaves the old value of the output in place.
  std::string s;
  if (auto r = read_text(v, s); !r) return r;
  out = std::move(s);
  return {};
}

Read read_bool(const json::Value& v, bool& out) {
  if (v.type != json::Value::Type::Bool) return fault(v, json::invalid_type(v, "a boolean"));
  out = v.boolean;
  return {};
}

Read read_opt_bool(const json::Value& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  bool b = false;
  if (auto r = read_bool(v, b); !r) return r;
  out = b;
  return {};
}

Read read_opt_u32(const json::Value& v, std::optional<std::uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = json::read_u32(v);
  if (!r) return fault(v, r.error());
  out = *r;
  return {};
}

Read read_i64(const json::Value& v, std::int64_t& out) {
  auto r = json::read_i64(v);
  if (!r) return fault(v, r.error());
  out = *r;
  return {};
}

Read read_texts(const json::Value& v, std::vector<std::string>& out) {
  // The source given here has no effect: the element reader ignores it, as plain strings have no
  // keys that could repeat.
  return read_list(v, out, Source::File,
                   [](const json::Value& e, Source) -> std::expected<std::string, ReadError> {
                     std::string s;
                     if (auto r = read_text(e, s); !r) return std::unexpected(r.error());
                     return s;
                   });
}

// ---------------------------------------------------------------------------------------------
// Positions

std::string position_suffix(std::string_view text, std::size_t end) {
  if (end > text.size()) end = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return core::text::cat(" at line ", line, " column ", end - line_start);
}

namespace detail {
namespace {

/// Walks a text already known to be valid JSON alongside the tree parsed from it.
class Locator {
 public:
  Locator(std::string_view text, Spans& spans) : text_(text), spans_(spans) {}

  // Pairs members with the text purely by order, so the tree must hold all of them in the order
  // written. Commas and colons are stepped over without a check, which relies on the text having
  // parsed.
  void value(const json::Value& v) {
    skip_ws();
    const std::size_t begin = pos_;
    switch (v.type) {
      case json::Value::Type::Object:
        ++pos_;  // '{'
        for (const auto& member : v.object) {
          skip_ws();
          string();
          skip_ws();
          ++pos_;  // ':'
          value(member.second);
          skip_ws();
          if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        }
        skip_ws();
        ++pos_;  // '}'
        break;
      case json::Value::Type::Array:
        ++pos_;  // '['
        for (const auto& element : v.array) {
          value(element);
          skip_ws();
          if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        }
        skip_ws();
        ++pos_;  // ']'
        break;
      case json::Value::Type::String:
        string();
        break;
      default:
        while (pos_ < text_.size() && literal_char(text_[pos_])) ++pos_;
    }
    // Added after the children, with the end just past the last byte and no white space. In {"a":
    // 12} the number is noted first as 6 to 8, then the object as 0 to 9.
    spans_.push_back({&v, begin, pos_});
  }

 private:
  // The small letters cover true, false, null and the exponent "e"; a comma, bracket or blank ends
  // the literal.
  static bool literal_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' ||
           c == 'E';
  }
  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  void string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }

  std::string_view text_;
  Spans& spans_;
  std::size_t pos_ = 0;
};

/// The JSON library's message without its own prefix ("[json.exception...] parse error at
/// line 1, column 5: "), since the position follows in this program's form.
std::string syntax_message(const std::string& raw) {
  // Tested on the raw text, before the cuts below can remove the phrase.
  if (raw.find("expected end of input") != std::string::npos) return "trailing characters";
  std::string m = raw;
  if (auto col = m.find("column "); col != std::string::npos)
    if (auto colon = m.find(": ", col); colon != std::string::npos) m = m.substr(colon + 2);
  const std::string_view noise = "syntax error while parsing value - ";
  if (m.starts_with(noise)) m = m.substr(noise.size());
  // The library's echo of what it read is long and shows line ends as "<U+000A>".
  if (auto echo = m.find("; last read: "); echo != std::string::npos) m.erase(echo);
  return m;
}

}  // namespace

TextResult<void> parse_located(std::string_view text, json::Value& out, Spans& spans) {
  auto parsed = json::parse(text);
  if (!parsed) {
    // The library stops after the white space that ends a bad token; the fault is the token.
    std::size_t end = std::min(parsed.error().byte + 1, text.size());
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                       text[end - 1] == '\r'))
      --end;
    return std::unexpected(syntax_message(parsed.error().message) + position_suffix(text, end));
  }
  out = std::move(*parsed);
  // Must follow the move into the caller's value, because the spans store addresses and the root's
  // would otherwise be that of the local result.
  Locator(text, spans).value(out);
  return {};
}

std::string locate(std::string_view text, const Spans& spans, const ReadError& e) {
  // Used when the fault's value has no span: the end of the text.
  std::size_t at = text.size();
  for (const auto& s : spans)
    if (s.value == e.at) {
      // The column counts bytes read, so the start form includes the value's first byte. For the
      // 12 in {"a": 12} it gives column 7, the end form column 8.
      at = e.at_start ? s.begin + 1 : s.end;
      break;
    }
  return e.message + position_suffix(text, at);
}

}  // namespace detail

}  // namespace tessork::app::storage
