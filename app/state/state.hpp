// The one shared state of the running application: open repository sessions and watchers.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "state/own_index.hpp"
#include "state/runtime.hpp"
#include "core/session.hpp"

namespace tessork::app {

namespace watcher {
class Watcher;
}

/// A session shared between the map and the operations using it; one operation at a time.
struct SharedSession {
  explicit SharedSession(core::session::RepoSession s) : session(std::move(s)) {}
  std::mutex mutex;
  core::session::RepoSession session;
  /// Counts the searches asked for (and cancels); read without the lock, so that a search
  /// waiting for the lock stops the one that holds it.
  std::atomic<std::uint64_t> searches{0};
};

/// Whether a command only reads a repository or changes it (working tree, index, references,
/// configuration). Changing commands are refused while a pull rewrites the working tree.
/// `Index` is a change of the index alone whose caller reads back what it changed: the
/// watcher does not report the index as the command left it (state/own_index.hpp).
enum class Access : std::uint8_t { Reads, Changes, Index };

/// The refusals of the per-repository busy marker.
inline constexpr const char* kPullRunning =
    "a pull is running in this repository: try again when it has finished";
inline constexpr const char* kRepositoryBusy =
    "another operation is changing this repository: try again when it has finished";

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
    return with_session(path, Access::Reads, std::forward<Job>(job));
  }

  /// The same for a job that changes the repository: refused while a pull runs in it. The
  /// marker is keyed by the repository's git folder, so a second session of the same
  /// repository (opened through a subfolder) sees it too.
  template <class Job>
  auto with_session(const std::string& path, Access access, Job&& job)
      -> TextResult<typename std::invoke_result_t<Job, core::session::RepoSession&>::value_type> {
    auto shared = session(path);
    if (!shared) return std::unexpected(shared.error());
    std::lock_guard lock((*shared)->mutex);
    std::optional<ChangeMark> mark;
    if (access != Access::Reads) {
      auto entered = begin_change((*shared)->session.git_dir());
      if (!entered) return std::unexpected(entered.error());
      mark.emplace(std::move(*entered));
    }
    auto result = job((*shared)->session);
    // Noted under the session lock, so that no other command of the program writes between.
    if (access == Access::Index && result) own_index::note_write(std::filesystem::path((*shared)->session.git_dir()) / "index");
    if (!result) return std::unexpected(result.error().display());
    if constexpr (std::is_void_v<typename decltype(result)::value_type>)
      return {};
    else
      return std::move(*result);
  }

  /// Open sessions, for tests.
  std::size_t session_count();

  /// A changing job in progress on one repository; ends when destroyed.
  class ChangeMark {
   public:
    ChangeMark(AppState* state, std::string git_dir) : state_(state), git_dir_(std::move(git_dir)) {}
    ChangeMark(ChangeMark&& o) noexcept : state_(std::exchange(o.state_, nullptr)), git_dir_(std::move(o.git_dir_)) {}
    ChangeMark& operator=(ChangeMark&&) = delete;
    ~ChangeMark();

   private:
    AppState* state_;
    std::string git_dir_;
  };
  /// Starts a changing job: refused while a pull runs in the repository.
  TextResult<ChangeMark> begin_change(const std::string& git_dir);

  /// A pull in progress on one repository; ends when destroyed.
  class PullMark {
   public:
    PullMark(AppState* state, std::string git_dir) : state_(state), git_dir_(std::move(git_dir)) {}
    PullMark(PullMark&& o) noexcept : state_(std::exchange(o.state_, nullptr)), git_dir_(std::move(o.git_dir_)) {}
    PullMark& operator=(PullMark&&) = delete;
    ~PullMark();

   private:
    AppState* state_;
    std::string git_dir_;
  };
  /// Starts a pull: refused while another pull or a changing job runs in the repository.
  TextResult<PullMark> begin_pull(const std::string& git_dir);

  /// Repository path exactly as `watch_repo` received it -> its watcher. Locked by the watch
  /// commands themselves; this type never touches it.
  std::mutex watchers_mutex;
  std::unordered_map<std::string, std::shared_ptr<watcher::Watcher>> watchers;

 private:
  std::mutex sessions_mutex_;
  bool sessions_poisoned_ = false;
  std::unordered_map<std::string, std::shared_ptr<SharedSession>> sessions_;

  struct Busy {
    int changing = 0;
    bool pulling = false;
  };
  std::mutex busy_mutex_;
  std::unordered_map<std::string, Busy> busy_;  ///< by git folder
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
