// The persisted records (settings, open tabs, recent repositories): each one JSON file, saved
// in its pretty form through the atomic file (atomic_file.hpp) and loaded through the strict
// record reader (record_reader.hpp), recovering from the backup when the file is damaged.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "stores/atomic_file.hpp"
#include "stores/record_reader.hpp"
#include "util/text_result.hpp"

namespace tessork::app::storage {

namespace json = core::json;

/// The record's JSON in the files' form: every member and element on its own line, indented
/// by two spaces per level, ": " after a key, "[]" and "{}" for empty containers, no line end
/// after the last bracket.
std::string pretty(const json::Value& v);

/// One line on standard error (the persistence messages).
void report(const std::string& line);

/// Saves a record: the folder made, the pretty text written to the temporary file and synced,
/// the previous target copied to the backup (only when it is a readable record), the temporary
/// file renamed over the target and the folder synced.
template <class T>
TextResult<void> atomic_save(const std::filesystem::path& target, const T& value) {
  auto compact = json::parse(json::to_json(value));
  if (!compact) return std::unexpected("failed to serialize JSON: " + compact.error().message);
  return atomic_write(target, pretty(*compact),
                      [](std::string_view text) { return parse_record_text<T>(text).has_value(); });
}

/// Reads a record, falling back to the backup when the target is missing, unreadable or
/// unparsable; a missing target with no usable backup is the default record.
template <class T>
TextResult<T> load_json_with_backup(const std::filesystem::path& target);

/// As `load_json_with_backup`, but an error is printed and the default record used.
template <class T>
T load_or_default(const std::filesystem::path& target) {
  auto r = load_json_with_backup<T>(target);
  if (r) return std::move(*r);
  report("Persistence load error: " + r.error() + "\n");
  return T{};
}

/// True when two repository paths name the same folder by text: trailing "/" and "\" do not
/// count; no case folding, no "." or ".." or link resolution.
bool same_path(std::string_view a, std::string_view b);

/// The store file `name` in the configuration folder; none when the folder is unknown (empty).
std::optional<std::filesystem::path> config_file(const std::filesystem::path& config_dir,
                                                 std::string_view name);

/// Whether a file exists for the loader: its metadata can be read.
bool file_exists(const std::filesystem::path& p);

template <class T>
TextResult<T> load_json_with_backup(const std::filesystem::path& target) {
  const std::filesystem::path backup = backup_path(target);
  auto from_backup = [&]() -> std::optional<T> {
    if (!file_exists(backup)) return std::nullopt;
    auto text = read_text_file(backup);
    if (!text) return std::nullopt;
    auto record = parse_record_text<T>(*text);
    if (!record) return std::nullopt;
    return std::move(*record);
  };
  if (!file_exists(target)) {
    if (auto r = from_backup()) {
      report("Warning: primary file " + shown(target) + " missing; recovered from backup " +
             shown(backup) + "\n");
      return std::move(*r);
    }
    return T{};
  }
  // A target that could not be read or parsed: the backup's record, else the failure.
  auto recover = [&](std::string_view doing, std::string_view verb,
                     const std::string& why) -> TextResult<T> {
    report("Error " + std::string(doing) + " " + shown(target) + ": " + why +
           "; attempting recovery from backup...\n");
    if (auto r = from_backup()) {
      report("Successfully recovered " + shown(target) + " from backup " + shown(backup) + "\n");
      return std::move(*r);
    }
    return std::unexpected("failed to " + std::string(verb) + " " + shown(target) +
                           " and backup unavailable: " + why);
  };
  auto text = read_text_file(target);
  if (!text) return recover("reading", "read", text.error());
  auto record = parse_record_text<T>(*text);
  if (!record) return recover("parsing", "parse", record.error());
  return std::move(*record);
}

}  // namespace tessork::app::storage
