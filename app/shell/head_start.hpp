// The saved tab's repository opened, and its graph built, while the window and its web view
// start: the page's first calls for it find the work done or under way.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "state/state.hpp"

namespace tessork::app::shell {

/// The repository the page opens first when it brings back the last session (its settings
/// say so, and the tab file has tabs): the active tab, else the first. None otherwise; the
/// page then opens nothing at start, or its recent list's first entry, which is left to it.
std::optional<std::string> saved_tab_to_open(const std::filesystem::path& config_dir);

/// Opens the session of `saved_tab_to_open` and builds its graph as the page's `build_graph`
/// would, holding the session as that call does. Nothing is answered or recorded (the recent
/// list is the page's `open_repo`'s); a tab that cannot be opened leaves nothing behind, so the
/// page's own calls fail for it as they would have.
void prepare_saved_tab(const std::shared_ptr<AppState>& state,
                       const std::filesystem::path& config_dir);

/// `prepare_saved_tab` on the worker pool; returns at once.
void start_saved_tab(std::shared_ptr<AppState> state, std::filesystem::path config_dir);

}  // namespace tessork::app::shell
