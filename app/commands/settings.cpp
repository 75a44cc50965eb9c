// The application's own records: settings, open tabs and the recent-repositories list.
#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "stores/recent.hpp"
#include "stores/settings.hpp"
#include "stores/tabs.hpp"

namespace tessork::app::commands {

// Works from the configuration folder alone, with no repository session. The store's result goes
// to `answer` whole, success or failure, so there is no separate error check here.
void list_recent_repos(const AppHandle& app, InvokeRequest request) {
  answer(request, recent::load_result(app.config_dir));
}

void remove_recent_repo(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  // Read as plain text, without the `path` reader the repository handlers use: here it is the key
  // of a list entry, and this handler opens no repository for it.
  auto path = args.string("path");
  if (!path) return reject(request, path.error());
  answer(request, recent::remove(app.config_dir, *path));
}

// The request carries no wanted state, only the path; the store works out the new one.
void toggle_pin_recent(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto path = args.string("path");
  if (!path) return reject(request, path.error());
  answer(request, recent::toggle_pin(app.config_dir, *path));
}

void get_settings(const AppHandle& app, InvokeRequest request) {
  answer(request, settings::load_result(app.config_dir));
}

void save_settings(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  // The store's own reader decodes the record, and a record it refuses is rejected below before
  // `save` is reached.
  auto value = args.record("settings", settings::read_settings);
  if (!value) return reject(request, value.error());
  answer(request, settings::save(app.config_dir, *value));
}

void get_open_tabs(const AppHandle& app, InvokeRequest request) {
  answer(request, tabs::load_result(app.config_dir));
}

void save_open_tabs(const AppHandle& app, InvokeRequest request) {
  Args args(request.name, request.payload);
  auto value = args.record("tabs", tabs::read_open_tabs);
  if (!value) return reject(request, value.error());
  answer(request, tabs::save(app.config_dir, *value));
}

}  // namespace tessork::app::commands
