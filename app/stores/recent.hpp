// The recently opened repositories of the start screen, kept in "recent-repos.json": at most
// fifteen entries written by the program, newest first, pinned entries listed first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "stores/storage.hpp"
#include "util/text_result.hpp"

namespace tessork::app::recent {

/// One recently opened repository.
struct RecentRepo {
  std::string path;
  std::string name;              ///< the path's last component
  std::int64_t last_opened = 0;  ///< seconds since the Unix epoch
  bool pinned = false;
};

/// The most entries `record` keeps.
inline constexpr std::size_t kMaxEntries = 15;

void write(core::json::Writer& w, const RecentRepo& r);
std::expected<RecentRepo, storage::ReadError> read_json(const core::json::Value& v,
                                                        storage::Source source,
                                                        std::type_identity<RecentRepo>);
std::expected<std::vector<RecentRepo>, storage::ReadError> read_json(
    const core::json::Value& v, storage::Source source,
    std::type_identity<std::vector<RecentRepo>>);

/// "recent-repos.json" in the configuration folder; none when the folder is unknown (empty).
std::optional<std::filesystem::path> store_path(const std::filesystem::path& config_dir);

/// The normalized list, or the load error.
TextResult<std::vector<RecentRepo>> load_result(const std::filesystem::path& config_dir);

/// The normalized list; an error is printed and the empty list used.
std::vector<RecentRepo> load(const std::filesystem::path& config_dir);

/// Paths in display form, later entries for an already listed folder dropped, pinned entries
/// first (each group in its own order).
std::vector<RecentRepo> normalize_recents(std::vector<RecentRepo> list);

/// Writes the list as given.
TextResult<void> save(const std::filesystem::path& config_dir, const std::vector<RecentRepo>& list);

/// The entry's name for a path: its last "/"-separated component ("." components skipped),
/// or the path itself when it has none.
std::string name_for(const std::string& path);

// The changes. Each loads, changes and saves the list under one process-wide lock, so that an
// open recorded on a worker and a pin on the IPC thread cannot lose each other's change.

/// Moves the repository to the front (its pin kept, the time now) and keeps fifteen entries.
TextResult<void> record(const std::filesystem::path& config_dir, const std::string& path);
/// Removes every entry for the folder.
TextResult<void> remove(const std::filesystem::path& config_dir, const std::string& path);
/// Inverts the pin of every entry for the folder.
TextResult<void> toggle_pin(const std::filesystem::path& config_dir, const std::string& path);

}  // namespace tessork::app::recent
