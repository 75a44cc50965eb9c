// Opening, watching and cloning repositories.
#include <filesystem>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/graph.hpp"
#include "core/page_paths.hpp"
#include "network/network.hpp"
#include "state/runtime.hpp"
#include "state/state.hpp"
#include "stores/recent.hpp"
#include "watcher/watcher.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

void open_repo(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  // A session kept from before answers from the git directory even when the folder itself was
  // deleted since (a linked worktree removed from outside): the folder must still be there.
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec))
    return reject(request, core::Error::not_a_repository(path).display());
  auto info = run_blocking(app.state, [&](AppState& state) {
    return state.with_session(path, [](RepoSession& s) { return s.info(); });
  });
  // The recent list is a convenience: failing to update it does not fail the open.
  if (info) (void)recent::record(app.config_dir, info->path);
  answer(request, info);
}

void watch_repo(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  auto [path] = std::move(*args);
  std::string key = path_key(path);
  // The ticket is taken here, in the order the calls arrive; the watcher starts on the pool.
  const std::uint64_t ticket = app.state->watchers.want(key);
  runtime::spawn([app, path = std::move(path), key = std::move(key), ticket,
                  request = std::move(request)]() mutable {
    // Only a repository: any other folder ("/") would be watched with all its subfolders and
    // use up the inotify watches of every program of the user.
    if (!core::page_paths::is_repository_folder(path))
      return reject(request, core::Error::not_a_repository(path).display());
    auto& watchers = app.state->watchers;
    if (watchers.contains(key)) return request.responder.resolve("null");
    auto watcher = watcher::spawn(app.emit, path, path);
    if (!watcher) return reject(request, watcher.error());
    // The watcher not kept (one started meanwhile, or this one when an unwatch came after the
    // call) is stopped here, outside the registry's lock.
    auto unkept = watchers.put(key, ticket, std::move(*watcher));
    request.responder.resolve("null");
  });
}

void unwatch_repo(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  // Stopped here, outside the registry's lock.
  auto dropped = app.state->watchers.remove(path_key(path));
  request.responder.resolve("null");
}

void clone_repo(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string, std::string>, "url", "dest">(request);
  if (!args) return reject(request, args.error());
  const auto& [url, dest] = *args;
  answer(request,
         run_blocking(app.state, [&](AppState&) { return clone_repo_job(app.emit, url, dest); }));
}

void search_commits(const AppHandle& app, InvokeRequest request) {
  auto args =
      decode_args<std::tuple<std::string, std::string, std::uint32_t>, "path", "query", "limit">(
          request);
  if (!args) return reject(request, args.error());
  const auto& [path, query, limit] = *args;
  answer(request,
         run_blocking(
             app.state, [&](AppState& state) -> TextResult<std::vector<core::types::GraphRow>> {
               auto shared = state.session(path);
               if (!shared) return std::unexpected(shared.error());
               // Counted before the lock: a search holding it sees at once that this one came.
               const std::uint64_t mine = (*shared)->searches.fetch_add(1) + 1;
               const core::graph::Superseded superseded{&(*shared)->searches, mine};
               std::lock_guard lock((*shared)->mutex);
               auto found = (*shared)->session.search_commits_until(query, limit, superseded);
               if (!found) return std::unexpected(found.error().display());
               return std::move(*found);
             }));
}

void graph_first_page(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  auto shared = run_blocking(app.state, [&](AppState& state) { return state.session(path); });
  if (!shared) return reject(request, shared.error());
  // Not locked: the build that holds the session answers it. The pool thread goes back at
  // once, where waiting held it for the walk (and for a build queued behind other commands).
  (*shared)->session.when_first_page(
      [responder = request.responder](std::optional<core::types::GraphPage> page) {
        responder.resolve(core::json::to_json(page));
      });
}

}  // namespace tessork::app::commands
