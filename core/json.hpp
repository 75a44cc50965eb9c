// JSON as every core value and every IPC argument uses it: a compact writer that never fails
// (invalid UTF-8 is written lossily) and a strict reader whose texts are the ones the page sees.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessork::core::json {

// ---------------------------------------------------------------------------------------------
// Writing

/// Compact JSON into a growing buffer. Keys and strings are escaped; text that is not valid
/// UTF-8 is written with U+FFFD in place of each bad sequence.
struct Writer {
  std::string out;

  void null() { out += "null"; }
  void boolean(bool b) { out += b ? "true" : "false"; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void string(std::string_view s);
  void raw(std::string_view s) { out += s; }
};

/// Appends `s` as a JSON string literal.
void append_string(std::string& out, std::string_view s);

inline void write(Writer& w, bool v) {
  w.boolean(v);
}
inline void write(Writer& w, std::uint32_t v) {
  w.u64(v);
}
inline void write(Writer& w, std::uint64_t v) {
  w.u64(v);
}
inline void write(Writer& w, std::int64_t v) {
  w.i64(v);
}
inline void write(Writer& w, std::string_view v) {
  w.string(v);
}
inline void write(Writer& w, const std::string& v) {
  w.string(v);
}
inline void write(Writer& w, const char* v) {
  w.string(v);
}

template <class T>
void write(Writer& w, const std::optional<T>& v);
template <class T>
void write(Writer& w, const std::vector<T>& v);

/// Writes one record: `Object(w)("key", value)("key2", value2);` gives {"key":…,"key2":…}.
class Object {
 public:
  explicit Object(Writer& w) : w_(w) { w_.out += '{'; }
  ~Object() { w_.out += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  template <class T>
  Object& operator()(std::string_view key, const T& value) {
    if (!first_) w_.out += ',';
    first_ = false;
    append_string(w_.out, key);
    w_.out += ':';
    write(w_, value);
    return *this;
  }

 private:
  Writer& w_;
  bool first_ = true;
};

template <class T>
void write(Writer& w, const std::optional<T>& v) {
  if (v)
    write(w, *v);
  else
    w.null();
}

template <class T>
void write(Writer& w, const std::vector<T>& v) {
  w.out += '[';
  bool first = true;
  for (const auto& e : v) {
    if (!first) w.out += ',';
    first = false;
    write(w, e);
  }
  w.out += ']';
}

/// The compact JSON text of any value that has a `write` overload.
template <class T>
std::string to_json(const T& v) {
  Writer w;
  write(w, v);
  return std::move(w.out);
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Value;
using Member = std::pair<std::string, Value>;

/// A parsed JSON value that keeps what a strict reader needs: every member of an object in
/// document order (duplicates included) and whether a number was written as an integer.
struct Value {
  enum class Type { Null, Bool, Signed, Unsigned, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t sint = 0;   ///< Signed: a negative integer
  std::uint64_t uint = 0;  ///< Unsigned: a non-negative integer
  double number = 0;       ///< Float: a number written with a fraction or exponent
  std::string str;
  std::vector<Value> array;
  std::vector<Member> object;

  bool is_null() const { return type == Type::Null; }
  /// The first member named `key`, or nullptr.
  const Value* find(std::string_view key) const;

  static Value make_string(std::string s);
};

/// The deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t kMaxDepth = 512;

/// Parses one JSON text. The error carries a position for the persistence readers' messages;
/// arrays and objects nested deeper than kMaxDepth are refused.
struct ParseError {
  std::string message;
  std::size_t byte = 0;  ///< offset of the offending byte
};
std::expected<Value, ParseError> parse(std::string_view text);

/// Writes a parsed value back compactly (members in their order, duplicates kept).
void write(Writer& w, const Value& v);

/// What a reader found, in the words the page's error texts use: null, boolean `true`,
/// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);

// The reader texts.
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t len, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);

using ReadResult = std::expected<void, std::string>;

// Primitive readers: each refuses a value of the wrong JSON type or out of range.
std::expected<std::string, std::string> read_string(const Value& v);
std::expected<bool, std::string> read_bool(const Value& v);
std::expected<std::uint32_t, std::string> read_u32(const Value& v);
std::expected<std::uint64_t, std::string> read_u64(const Value& v);
std::expected<std::int64_t, std::string> read_i64(const Value& v);

/// One field of a record reader: its key, whether it may be missing (or null), and the code
/// that reads its value into the record under construction (called only for non-null values
/// of optional fields).
template <class T>
struct Field {
  std::string_view name;
  bool required;
  ReadResult (*read)(const Value& v, T& record);
};

/// A record reader's fault: its text and the value it was reading, so that a reader of a file
/// can say where reading stopped.
struct Fault {
  std::string message;
  const Value* at = nullptr;
  bool at_start = false;  ///< the fault lies at the value's first byte, not after its last
};

/// Where the record readers differ: the IPC arguments refuse a key given twice, the stored
/// records refuse one only in a file; the stored records check an array's length first, and a
/// file's array that is too long reads as "trailing characters".
struct RecordRules {
  bool refuse_duplicate_keys = true;  ///< otherwise each is read and the last one counts
  /// An array shorter than its last required value is refused before any value is read;
  /// otherwise values are read in order up to the first required one missing.
  bool length_first = false;
  bool extra_values_trail = false;  ///< otherwise an array too long is an invalid length
};

/// The one record reader. Reads a record from an object (any key order, unknown keys ignored,
/// the first missing required key named in declaration order) or from an array of its field
/// values in declaration order (optional trailing fields may be left out). `name` is the
/// record's name in the texts ("struct GitFlowConfig"). A field is anything with `name` and
/// `required`; `read_value(field, value, record)` reads one value into the record and gives
/// std::expected<void, Fault>.
template <class T, class F, class ReadValue>
std::expected<T, Fault> read_fields(const Value& v, std::string_view name,
                                    std::span<const F> fields, RecordRules rules,
                                    ReadValue read_value) {
  T record{};
  if (v.type == Value::Type::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.object) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (seen[i] && rules.refuse_duplicate_keys)
          return std::unexpected(Fault{duplicate_field(key), &value, true});
        seen[i] = true;
        if (auto r = read_value(fields[i], value, record); !r) return std::unexpected(r.error());
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].required)
        return std::unexpected(Fault{missing_field(fields[i].name), &v, false});
    return record;
  }
  if (v.type == Value::Type::Array) {
    const std::string expected =
        std::string(name) + " with " + std::to_string(fields.size()) + " elements";
    if (rules.length_first) {
      std::size_t needed = 0;
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required) needed = i + 1;
      if (v.array.size() < needed)
        return std::unexpected(Fault{invalid_length(v.array.size(), expected), &v, false});
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.array.size()) {
        if (fields[i].required) return std::unexpected(Fault{invalid_length(i, expected), &v});
        continue;
      }
      if (auto r = read_value(fields[i], v.array[i], record); !r) return std::unexpected(r.error());
    }
    if (v.array.size() > fields.size()) {
      if (rules.extra_values_trail)
        return std::unexpected(Fault{"trailing characters", &v.array[fields.size()], true});
      return std::unexpected(
          Fault{invalid_length(v.array.size(), "fewer elements in array"), &v, false});
    }
    return record;
  }
  return std::unexpected(Fault{invalid_type(v, name), &v, false});
}

/// Reads a record of the IPC arguments' kind with `read_fields`: a null optional field is left
/// as it is, and the text alone is kept of a fault.
template <class T>
std::expected<T, std::string> read_record(const Value& v, std::string_view name,
                                          std::span<const Field<T>> fields) {
  auto record = read_fields<T>(
      v, name, fields, RecordRules{},
      [](const Field<T>& f, const Value& value, T& out) -> std::expected<void, Fault> {
        if (!f.required && value.is_null()) return {};
        if (auto r = f.read(value, out); !r) return std::unexpected(Fault{std::move(r.error())});
        return {};
      });
  if (!record) return std::unexpected(std::move(record.error().message));
  return std::move(*record);
}

/// Reads the value into `out` with a primitive reader; for use inside Field::read.
template <class Out, class Reader>
ReadResult read_into(const Value& v, Out& out, Reader reader) {
  auto r = reader(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

}  // namespace tessork::core::json
