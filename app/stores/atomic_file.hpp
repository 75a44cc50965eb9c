// A record's file on disk: replaced atomically, with the previous text kept as a backup, and
// read back whole as text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/text_result.hpp"

namespace tessork::app::storage {

/// The temporary ("NAME.tmp.N", N the nanoseconds since the epoch, 0 before it) and backup
/// ("NAME.bak") companions of a target: the extension replaced, or appended when there is none.
std::filesystem::path temporary_path(const std::filesystem::path& target);
std::filesystem::path backup_path(const std::filesystem::path& target);

/// Writes `text` to `target` so that the target always holds either its old or its new whole
/// text, keeping the old text in the backup when it is a readable record (`still_good` says so).
TextResult<void> atomic_write(const std::filesystem::path& target, const std::string& text,
                              bool (*still_good)(std::string_view text));

/// A file's whole text, or the system's error text ("stream did not contain valid UTF-8" for
/// bytes that are not UTF-8).
TextResult<std::string> read_text_file(const std::filesystem::path& path);

/// A path as a message shows it (bytes that are not UTF-8 as U+FFFD).
std::string shown(const std::filesystem::path& p);

}  // namespace tessork::app::storage
