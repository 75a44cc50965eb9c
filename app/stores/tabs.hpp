// The page's open repository tabs and the active one, kept in "tabs.json" across restarts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "stores/storage.hpp"
#include "util/text_result.hpp"

namespace tessork::app::tabs {

/// The repository paths of the open tabs in tab order, and the active tab's path.
struct OpenTabs {
  std::vector<std::string> tabs;
  std::optional<std::string> active;
};

void write(core::json::Writer& w, const OpenTabs& t);
std::expected<OpenTabs, storage::ReadError> read_json(const core::json::Value& v,
                                                      storage::Source source,
                                                      std::type_identity<OpenTabs>);

/// The argument of `save_open_tabs`: the reader's text on failure.
TextResult<OpenTabs> read_open_tabs(const core::json::Value& v);

/// "tabs.json" in the configuration folder; none when the folder is unknown (empty).
std::optional<std::filesystem::path> store_path(const std::filesystem::path& config_dir);

/// The saved tabs, checked: each in display form, kept only when it names an existing folder
/// not already kept; the active tab kept only when it is one of them. Nothing is written back.
TextResult<OpenTabs> load_result(const std::filesystem::path& config_dir);

/// Writes the tabs exactly as the page sent them.
TextResult<void> save(const std::filesystem::path& config_dir, const OpenTabs& value);

}  // namespace tessork::app::tabs
