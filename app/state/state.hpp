// The one shared state of the running application: open repository sessions and watchers.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "state/runtime.hpp"
#include "session.hpp"

namespace tessork::app {

namespace watcher {
class Watcher;
}

/// A session shared between the map and the operations using it; one operation at a time.
struct SharedSession {
  explicit SharedSession(core::session::RepoSession s) : session(std::move(s)) {}
  std::mutex mutex;
  core::session::RepoSession session;
};

/// Error text: what an IPC command rejects with.
template <class T>
using TextResult = std::expected<T, std::string>;

class AppState {
 public:
  /// Finds the session for `path` (keyed by its canonical form, or the path as given when it
  /// cannot be canonicalised), opening and registering it on first use. The map lock is held
  /// during a first open, so one repository opening delays every other lookup.
  TextResult<std::shared_ptr<SharedSession>> session(const std::string& path);

  /// Finds or opens the session, locks it for the whole job and runs the job once; a core
  /// error becomes its display text.
  template <class Job>
  auto with_session(const std::string& path, Job&& job)
      -> TextResult<typename std::invoke_result_t<Job, core::session::RepoSession&>::value_type> {
    auto shared = session(path);
    if (!shared) return std::unexpected(shared.error());
    std::lock_guard lock((*shared)->mutex);
    auto result = job((*shared)->session);
    if (!result) return std::unexpected(result.error().display());
    if constexpr (std::is_void_v<typename decltype(result)::value_type>)
      return {};
    else
      return std::move(*result);
  }

  /// Open sessions, for tests.
  std::size_t session_count();

  /// Repository path exactly as `watch_repo` received it -> its watcher. Locked by the watch
  /// commands themselves; this type never touches it.
  std::mutex watchers_mutex;
  std::unordered_map<std::string, std::shared_ptr<watcher::Watcher>> watchers;

 private:
  std::mutex sessions_mutex_;
  bool sessions_poisoned_ = false;
  std::unordered_map<std::string, std::shared_ptr<SharedSession>> sessions_;
};

/// Runs a repository job with the shared state on the blocking pool and gives its result; a
/// job that throws fails with the pool's task-failure text ("task N panicked ...").
template <class Job>
auto run_blocking(const std::shared_ptr<AppState>& state, Job&& job)
    -> std::invoke_result_t<Job, AppState&> {
  std::shared_ptr<AppState> hold = state;  // the job keeps the state alive while it runs
  const std::uint64_t task = runtime::next_task_number();
  try {
    return job(*hold);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    return std::unexpected(runtime::panicked_text(task, &message));
  } catch (...) {
    return std::unexpected(runtime::panicked_text(task, nullptr));
  }
}

/// A path compared component by component: doubled and trailing separators and inner "."
/// components do not count (the watchers map's key).
std::string path_key(const std::filesystem::path& path);

/// The map key of a path: its canonical form, else the path itself, compared component by
/// component (doubled and trailing separators do not count).
std::string session_key(const std::string& path);

}  // namespace tessork::app
