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

/// A reader's fault, with the value it was reading for the position in a file's message.
using ReadError = json::Fault;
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

/// Reads a record with the one record reader (json::read_fields) under the rules of `source`;
/// every value, null included, goes to its field. Missing keys keep `T{}`'s values. `name` is
/// the record's name in the texts ("struct Settings").
template <class T>
std::expected<T, ReadError> read_record(const json::Value& v, std::string_view name,
                                        std::span<const Field<T>> fields, Source source) {
  const json::RecordRules rules{.refuse_duplicate_keys = source == Source::File,
                                .length_first = true,
                                .extra_values_trail = source == Source::File};
  return json::read_fields<T>(v, name, fields, rules,
                              [source](const Field<T>& f, const json::Value& value, T& record) {
                                return f.read(value, record, source);
                              });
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

/// A record the page sent as a command's argument, read by the page's rules; the reader's text
/// on failure.
template <class T>
TextResult<T> read_page_record(const json::Value& v) {
  auto r = read_json(v, Source::Ipc, std::type_identity<T>{});
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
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
