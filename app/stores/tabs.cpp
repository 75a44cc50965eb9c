/*
 * Keeps the open tabs in a JSON record and checks them again at load. Saving goes from write
 * through the atomic save without looking at the folders. Loading goes through read_json and the
 * field table, then drops tabs that are gone or repeated. A dropped tab stays in the file until
 * the next save, so it returns if its folder does.
 */
#include "stores/tabs.hpp"

#include <sys/stat.h>

#include <array>

#include "core/session.hpp"

namespace tessork::app::tabs {

namespace json = core::json;
using storage::Field;
using storage::Source;

void write(json::Writer& w, const OpenTabs& t) {
  json::Object{w}("tabs", t.tabs)("active", t.active);
}

namespace {

// These keys must match the ones write emits, or a saved record would not read back.
constexpr std::array<Field<OpenTabs>, 2> kFields{{
    {"tabs", false,
     [](const json::Value& v, OpenTabs& r, Source) { return storage::read_texts(v, r.tabs); }},
    {"active", false,
     [](const json::Value& v, OpenTabs& r, Source) { return storage::read_opt_text(v, r.active); }},
}};

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The unnamed tag carries the record type, so overloads for other records can share this name.
std::expected<OpenTabs, storage::ReadError> read_json(const json::Value& v, Source source,
                                                      std::type_identity<OpenTabs>) {
  return storage::read_record<OpenTabs>(v, "struct OpenTabs", kFields, source);
}

TextResult<OpenTabs> read_open_tabs(const json::Value& v) {
  return storage::read_page_record<OpenTabs>(v);
}

std::optional<std::filesystem::path> store_path(const std::filesystem::path& config_dir) {
  return storage::config_file(config_dir, "tabs.json");
}

TextResult<OpenTabs> load_result(const std::filesystem::path& config_dir) {
  OpenTabs saved;
  // An unknown folder gives an empty success here, while save reports it as an error.
  if (auto path = store_path(config_dir)) {
    auto loaded = storage::load_json_with_backup<OpenTabs>(*path);
    if (!loaded) return std::unexpected(loaded.error());
    saved = std::move(*loaded);
  }
  OpenTabs checked;
  for (const auto& tab : saved.tabs) {
    std::string shown = core::page_paths::display_path(tab);
    if (!is_folder(shown)) continue;
    bool seen = false;
    // The first spelling wins: after "/r/a", a later "/r/a/" is dropped.
    for (const auto& kept : checked.tabs) seen = seen || storage::same_path(kept, shown);
    if (!seen) checked.tabs.push_back(std::move(shown));
  }
  if (saved.active) {
    std::string active = core::page_paths::display_path(*saved.active);
    // Searches the kept tabs, not the saved ones, so an active tab whose folder vanished leaves
    // none active.
    for (const auto& kept : checked.tabs)
      if (storage::same_path(kept, active)) {
        checked.active = std::move(active);
        break;
      }
  }
  return checked;
}

TextResult<void> save(const std::filesystem::path& config_dir, const OpenTabs& value) {
  auto path = store_path(config_dir);
  if (!path) return std::unexpected("unable to determine app config directory");
  return storage::atomic_save(*path, value);
}

}  // namespace tessork::app::tabs
