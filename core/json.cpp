/*
 * Converts between JSON text and memory in both directions and words the faults readers report.
 * Writing appends to one growing string, recursing through nested values. Parsing feeds SAX events
 * to a builder that fills a tree in place, after which its flags decide between the tree and a
 * positioned error. The primitive readers then check a parsed value's type and range, relying on
 * the builder's split of integers into negative and non-negative, and build their refusals from
 * the shared message functions.
 */
#include "core/json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"
#include "util/escape.hpp"
#include "util/quoted.hpp"

namespace tessork::core::json {

void Writer::u64(std::uint64_t v) {
  // The longest value, 18446744073709551615, has 20 digits, so the conversion cannot run out of
  // room. to_chars writes no terminator, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::string(std::string_view s) {
  append_string(out, s);
}

namespace {

// JSON has letter escapes for these; every other control character is written "\u00XX".
constexpr util::LetterEscape kJsonLetters[] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                                               {'\t', 't'}, {'\b', 'b'},  {'\f', 'f'}};

void append_escaped_valid(std::string& out, std::string_view s) {
  util::append_escaped(
      out, s, kJsonLetters, [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; },
      [](std::string& o, unsigned char c) {
        static constexpr char hex[] = "0123456789abcdef";
        o += "\\u00";
        o += hex[c >> 4];
        o += hex[c & 0xF];
      });
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out += '"';
  if (text::is_valid_utf8(s))
    append_escaped_valid(out, s);
  else
    append_escaped_valid(out, text::lossy_utf8(s));
  out += '"';
}

// ---------------------------------------------------------------------------------------------
// Parsing through nlohmann's SAX interface, which hands over every key (so duplicates survive)
// and tells integers from floating-point numbers.

namespace {

// Builds the tree from parser events. stack_ holds pointers to the containers still open,
// outermost first, and they point into root and its nested vectors. They stay valid because only
// the innermost open container grows: a parent's vector gains no element until its child is closed
// and popped. Adding to an outer container earlier could reallocate its vector and leave the
// pointers below it dangling.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  ParseError error;
  bool failed = false;
  bool too_deep = false;

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.type = Value::Type::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Value v;
    // A parsed "-0" arrives here as 0 and is stored as Unsigned, so Signed holds negative numbers
    // only, which read_integer relies on.
    if (n < 0) {
      v.type = Value::Type::Signed;
      v.sint = n;
    } else {
      v.type = Value::Type::Unsigned;
      v.uint = static_cast<std::uint64_t>(n);
    }
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.type = Value::Type::Unsigned;
    v.uint = n;
    return put(std::move(v));
  }
  // Integers that do not fit 64 bits also arrive here: 18446744073709551616 becomes a Float, and
  // the integer readers then refuse it as a wrong type.
  bool number_float(number_float_t d, const string_t&) override {
    Value v;
    v.type = Value::Type::Float;
    v.number = d;
    return put(std::move(v));
  }
  bool string(string_t& s) override { return put(Value::make_string(std::move(s))); }
  // JSON text has no binary values; false would stop the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.type = Value::Type::Object;
    return open(std::move(v));
  }
  bool key(string_t& k) override {
    // The null placeholder is the member that slot() hands out for the value that follows. A
    // repeated key is simply appended again.
    stack_.back()->object.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value v;
    v.type = Value::Type::Array;
    return open(std::move(v));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    failed = true;
    // The parser counts characters read, so the offending one is included: a bad byte at offset 3
    // is reported as 4. Zero is kept as it is, since subtracting would wrap round.
    error.byte = position == 0 ? 0 : position - 1;
    error.message = ex.what();
    return false;
  }

 private:
  std::vector<Value*> stack_;
  bool have_root_ = false;

  // Where the next value belongs: the root when nothing is open, a fresh element in an array, or
  // the member that key() has just added to an object. Calling it for an array grows the array, so
  // it must run once per value.
  Value* slot() {
    if (stack_.empty()) {
      have_root_ = true;
      return &root;
    }
    Value* top = stack_.back();
    if (top->type == Value::Type::Array) {
      top->array.emplace_back();
      return &top->array.back();
    }
    return &top->object.back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    // Values are freed and written back recursively: a nesting without bound would exhaust
    // the stack of whichever thread let go of it.
    if (stack_.size() >= kMaxDepth) {
      // With 512 containers open, the 513th is refused. Returning false ends the parse without a
      // parse_error call, so this flag is what tells parse() the reason.
      too_deep = true;
      return false;
    }
    Value* s = slot();
    *s = std::move(v);
    // The pushed pointer must be the slot inside the tree, not the parameter, which is gone when
    // this returns.
    stack_.push_back(s);
    return true;
  }
};

/// The offset of the bracket that opens level kMaxDepth + 1, outside strings.
std::size_t too_deep_at(std::string_view text) {
  // The SAX events for opening brackets carry no offset, so the text is scanned again to find it.
  // Brackets inside strings are skipped because they open nothing.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return 0;
}

}  // namespace

Value Value::make_string(std::string s) {
  Value v;
  v.type = Type::String;
  v.str = std::move(s);
  return v;
}

// A linear search in document order. Values that are not objects have no members and give nullptr.
// The result points into this value and is lost when the member list changes or goes away.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : object)
    if (k == key) return &v;
  return nullptr;
}

std::expected<Value, ParseError> parse(std::string_view text) {
  Builder b;
  // The last two arguments make text after the value an error and allow no comments.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                      nlohmann::json::input_format_t::json, true, false);
  // Checked first: a too deep nesting also makes ok false, and would otherwise get the generic
  // message below.
  if (b.too_deep) {
    return std::unexpected(
        ParseError{.message = text::cat("nesting deeper than ", kMaxDepth, " levels"),
                   .byte = too_deep_at(text)});
  }
  if (!ok || b.failed) {
    if (!b.failed) b.error.message = "invalid JSON";
    return std::unexpected(b.error);
  }
  return std::move(b.root);
}

void write(Writer& w, const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      w.null();
      break;
    case Value::Type::Bool:
      w.boolean(v.boolean);
      break;
    case Value::Type::Signed:
      w.i64(v.sint);
      break;
    case Value::Type::Unsigned:
      w.u64(v.uint);
      break;
    case Value::Type::Float: {
      // JSON has no literal for NaN or infinity.
      if (!std::isfinite(v.number)) {
        w.null();
        break;
      }
      char buf[64];
      // The shortest text that reads back to the same double, so 3.0 is written as "3" and parses
      // again as Unsigned.
      auto r = std::to_chars(buf, buf + sizeof buf, v.number);
      w.out.append(buf, r.ptr);
      break;
    }
    case Value::Type::String:
      w.string(v.str);
      break;
    case Value::Type::Array:
      // The vector overload writes the brackets and commas and comes back to this function for
      // each element.
      write(w, v.array);
      break;
    case Value::Type::Object: {
      w.out += '{';
      bool first = true;
      for (const auto& [k, e] : v.object) {
        if (!first) w.out += ',';
        first = false;
        append_string(w.out, k);
        w.out += ':';
        write(w, e);
      }
      w.out += '}';
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reader texts

namespace {

/// A float the way the page's texts show it: the shortest form that reads back, always with
/// a decimal point (3.0, not 3).
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation spells out every digit: the largest double takes 309 and the smallest needs
  // over 320 decimals, hence the large buffer.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return text::cat("boolean `", v.boolean ? "true" : "false", "`");
    case Value::Type::Signed:
      return text::cat("integer `", v.sint, "`");
    case Value::Type::Unsigned:
      return text::cat("integer `", v.uint, "`");
    case Value::Type::Float:
      return text::cat("floating point `", float_text(v.number), "`");
    case Value::Type::String:
      return "string " + util::debug_quoted(v.str);
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return text::cat("invalid type: ", describe(found), ", expected ", expected);
}
// Takes text already worded by the caller, such as "integer `5`", where invalid_type describes the
// value itself.
std::string invalid_value(std::string_view found, std::string_view expected) {
  return text::cat("invalid value: ", found, ", expected ", expected);
}
std::string invalid_length(std::size_t len, std::string_view expected) {
  return text::cat("invalid length ", len, ", expected ", expected);
}
std::string missing_field(std::string_view name) {
  return text::cat("missing field `", name, "`");
}
std::string duplicate_field(std::string_view name) {
  return text::cat("duplicate field `", name, "`");
}
// The wording follows the number of variants: `a` and `b` give "expected `a` or `b`", while three
// give "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string expected;
  if (variants.empty()) {
    expected = "there are no variants";
  } else if (variants.size() == 1) {
    expected = text::cat("`", variants[0], "`");
  } else if (variants.size() == 2) {
    expected = text::cat("`", variants[0], "` or `", variants[1], "`");
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += text::cat("`", variants[i], "`");
    }
  }
  return text::cat("unknown variant `", found, "`, expected ", expected);
}

std::expected<std::string, std::string> read_string(const Value& v) {
  if (v.type != Value::Type::String) return std::unexpected(invalid_type(v, "a string"));
  return v.str;
}

std::expected<bool, std::string> read_bool(const Value& v) {
  if (v.type != Value::Type::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

namespace {

// Takes integers only: 3.0 is a Float and gets the wrong type text, while an integer outside T
// gets the invalid value text. For u32, 4294967296 exceeds the maximum 4294967295 and is refused.
template <class T>
std::expected<T, std::string> read_integer(const Value& v, std::string_view name) {
  switch (v.type) {
    case Value::Type::Unsigned:
      // Compared as unsigned 64-bit, before the cast, so nothing is truncated; T's maximum is
      // never negative and converts without loss.
      if (v.uint > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(text::cat("integer `", v.uint, "`"), name));
      return static_cast<T>(v.uint);
    case Value::Type::Signed:
      if constexpr (std::is_signed_v<T>) {
        if (v.sint < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return std::unexpected(invalid_value(text::cat("integer `", v.sint, "`"), name));
        return static_cast<T>(v.sint);
      } else {
        // A Signed value is negative, so no unsigned type can hold it.
        return std::unexpected(invalid_value(text::cat("integer `", v.sint, "`"), name));
      }
    default:
      return std::unexpected(invalid_type(v, name));
  }
}

}  // namespace

std::expected<std::uint32_t, std::string> read_u32(const Value& v) {
  return read_integer<std::uint32_t>(v, "u32");
}
std::expected<std::uint64_t, std::string> read_u64(const Value& v) {
  return read_integer<std::uint64_t>(v, "u64");
}
std::expected<std::int64_t, std::string> read_i64(const Value& v) {
  return read_integer<std::int64_t>(v, "i64");
}

}  // namespace tessork::core::json
