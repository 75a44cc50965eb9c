// Strict reading of the persisted records from JSON, with the line and column of a fault in a
// file's text: the records' files and the IPC arguments that carry a record share these rules.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "util/text_result.hpp"

namespace tessork::app::storage {

namespace json = core::json;

/// Where a record comes from: a file's text, or an IPC argument already parsed. They differ in
/// two rules: a file refuses a key given twice (an argument keeps the last one), and a record
/// array that is too long reads as "trailing characters" in a file.
enum class Source { File, Ipc };

/// A reader's fault: its text and the value it was reading, so that a file's message can say
/// where reading stopped.
struct ReadError {
  std::string message;
  const json::Value* at = nullptr;
  bool at_start = false;  ///< the fault lies at the value's first byte, not after its last
};
using Read = std::expected<void, ReadError>;

inline std::unexpected<ReadError> fault(const json::Value& at, std::string message,
                                        bool at_start = false) {
  return std::unexpected(ReadError{std::move(message), &at, at_start});
}

/// One key of a record: its name, whether a record needs it, and the code that reads its value
/// (null included: each field decides what null means) into the record.
template <class T>
struct Field {
  std::string_view name;
  bool required;
  Read (*read)(const json::Value& v, T& record, Source source);
};

/// Reads a record from an object (any key order, unknown keys skipped, the first missing
/// required key named in declaration order) or from an array of its values in declaration
/// order (trailing optional values may be left out). Missing keys keep `T{}`'s values.
/// `name` is the record's name in the texts ("struct Settings").
template <class T>
std::expected<T, ReadError> read_record(const json::Value& v, std::string_view name,
                                        std::span<const Field<T>> fields, Source source) {
  T record{};
  if (v.type == json::Value::Type::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.object) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (seen[i] && source == Source::File)
          return std::unexpected(ReadError{json::duplicate_field(key), &value, true});
        seen[i] = true;
        if (auto r = fields[i].read(value, record, source); !r) return std::unexpected(r.error());
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].required)
        return std::unexpected(ReadError{json::missing_field(fields[i].name), &v, false});
    return record;
  }
  if (v.type == json::Value::Type::Array) {
    std::size_t needed = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) needed = i + 1;
    if (v.array.size() < needed) {
      std::string expected(name);
      expected += " with " + std::to_string(fields.size()) + " elements";
      return std::unexpected(ReadError{json::invalid_length(v.array.size(), expected), &v, false});
    }
    for (std::size_t i = 0; i < fields.size() && i < v.array.size(); ++i)
      if (auto r = fields[i].read(v.array[i], record, source); !r)
        return std::unexpected(r.error());
    if (v.array.size() > fields.size()) {
      if (source == Source::File)
        return std::unexpected(ReadError{"trailing characters", &v.array[fields.size()], true});
      return std::unexpected(
          ReadError{json::invalid_length(v.array.size(), "fewer elements in array"), &v, false});
    }
    return record;
  }
  return std::unexpected(ReadError{json::invalid_type(v, name), &v, false});
}

/// Field readers for the value types the records hold.
Read read_text(const json::Value& v, std::string& out);
Read read_opt_text(const json::Value& v, std::optional<std::string>& out);
Read read_bool(const json::Value& v, bool& out);
Read read_opt_bool(const json::Value& v, std::optional<bool>& out);
Read read_opt_u32(const json::Value& v, std::optional<std::uint32_t>& out);
Read read_i64(const json::Value& v, std::int64_t& out);
Read read_texts(const json::Value& v, std::vector<std::string>& out);

/// Reads an array whose elements are records read by `element`.
template <class E, class ElementReader>
Read read_list(const json::Value& v, std::vector<E>& out, Source source, ElementReader element) {
  if (v.type != json::Value::Type::Array) return fault(v, json::invalid_type(v, "a sequence"));
  std::vector<E> items;
  items.reserve(v.array.size());
  for (const auto& e : v.array) {
    auto r = element(e, source);
    if (!r) return std::unexpected(r.error());
    items.push_back(std::move(*r));
  }
  out = std::move(items);
  return {};
}

/// " at line L column C" for a fault at byte offset `byte` of `text`: the line counted from 1,
/// the column as the number of bytes read on that line.
std::string position_suffix(std::string_view text, std::size_t byte);

/// Parses a file's text into the record with `reader`, giving the message with its position.
template <class T, class Reader>
TextResult<T> parse_file(std::string_view text, Reader reader);

/// How the records plug in: each record module defines, found by argument-dependent lookup,
///   std::expected<T, ReadError> read_json(const json::Value&, Source, std::type_identity<T>);
///   void write(json::Writer&, const T&);   (the compact form; the files re-indent it)
template <class T>
TextResult<T> parse_record_text(std::string_view text) {
  return parse_file<T>(text, [](const json::Value& v) {
    return read_json(v, Source::File, std::type_identity<T>{});
  });
}

namespace detail {
/// Where each value of a parsed text lies: its first byte and the byte after its last.
struct Span {
  const json::Value* value;
  std::size_t begin;
  std::size_t end;
};
using Spans = std::vector<Span>;
/// Parses a file's text (syntax errors with their position) and records every value's span.
TextResult<void> parse_located(std::string_view text, json::Value& out, Spans& spans);
/// A reader's message followed by the position where it stopped.
std::string locate(std::string_view text, const Spans& spans, const ReadError& e);
}  // namespace detail

template <class T, class Reader>
TextResult<T> parse_file(std::string_view text, Reader reader) {
  detail::Spans spans;
  json::Value value;
  if (auto parsed = detail::parse_located(text, value, spans); !parsed)
    return std::unexpected(parsed.error());
  auto r = reader(value);
  if (!r) return std::unexpected(detail::locate(text, spans, r.error()));
  return std::move(*r);
}

}  // namespace tessork::app::storage
