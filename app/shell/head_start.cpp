#include "shell/head_start.hpp"

#include <system_error>
#include <utility>

#include "state/runtime.hpp"
#include "stores/settings.hpp"
#include "stores/tabs.hpp"

namespace tessork::app::shell {

std::optional<std::string> saved_tab_to_open(const std::filesystem::path& config_dir) {
  // Unreadable settings are the defaults to the page too.
  if (!settings::load_result(config_dir).value_or(settings::Settings{}).auto_open_last)
    return std::nullopt;
  auto saved = tabs::load_result(config_dir);
  if (!saved || saved->tabs.empty()) return std::nullopt;
  return saved->active ? *saved->active : saved->tabs.front();
}

void prepare_saved_tab(const std::shared_ptr<AppState>& state,
                       const std::filesystem::path& config_dir) {
  const auto path = saved_tab_to_open(config_dir);
  if (!path) return;
  // As `open_repo` asks: a session kept for a folder deleted since would answer for it.
  std::error_code ec;
  if (!std::filesystem::is_directory(*path, ec)) return;
  // Failures are the page's to see when it asks: they are not kept.
  (void)run_blocking(state, [&](AppState& s) {
    return s.with_session(*path, [](core::session::RepoSession& session) -> core::Result<void> {
      auto info = session.info();
      if (!info) return std::unexpected(info.error());
      // The page builds no graph for an empty repository.
      if (info->is_empty) return {};
      auto built = session.build_graph();
      if (!built) return std::unexpected(built.error());
      return {};
    });
  });
}

void start_saved_tab(std::shared_ptr<AppState> state, std::filesystem::path config_dir) {
  runtime::spawn([state = std::move(state), config_dir = std::move(config_dir)] {
    prepare_saved_tab(state, config_dir);
  });
}

}  // namespace tessork::app::shell
