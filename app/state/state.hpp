// The one shared state of the running application: open repository sessions and watchers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/index_lock.hpp"
#include "core/session.hpp"
#include "state/own_index.hpp"
#include "state/runtime.hpp"
#include "util/text_result.hpp"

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
  /// Counts the streamed blames asked for (and cancels); read without the lock, so that a
  /// newer blame stops the git of the one running.
  std::atomic<std::uint64_t> blames{0};
  /// The same for the streamed file histories.
  std::atomic<std::uint64_t> histories{0};
};

/// Whether a command only reads a repository or changes it (working tree, index, references,
/// configuration). Changing commands are refused while a pull rewrites the working tree.
/// `Index` changes nothing in the git folder but the index, and its caller reads the status
/// back: the watcher does not report the index as the command left it (state/own_index.hpp),
/// only the files a discard put back.
enum class Access : std::uint8_t { Reads, Changes, Index };

/// The refusals of the per-repository busy marker.
inline constexpr const char* kPullRunning =
    "a pull is running in this repository: try again when it has finished";
inline constexpr const char* kRepositoryBusy =
    "another operation is changing this repository: try again when it has finished";
inline constexpr const char* kScriptRunning =
    "a bisect script is running in this repository: wait for it, or reset the bisect to stop it";

class AppState {
 public:
  /// Finds the session of the repository that holds `path`, opening and registering it on
  /// first use. Sessions are keyed by the repository (the real paths of its git folder and
  /// working tree), so every path inside one repository shares one session and its lock; a
  /// session whose git folder was replaced on disk is opened afresh. The map lock is held
  /// during an open, so one repository opening delays every other lookup.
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
    return with_locked_session(**shared, access, std::forward<Job>(job));
  }

  /// The same on a session whose lock the caller already holds (a command that must do
  /// something else under the lock first).
  template <class Job>
  auto with_locked_session(SharedSession& shared, Access access, Job&& job)
      -> TextResult<typename std::invoke_result_t<Job, core::session::RepoSession&>::value_type> {
    std::optional<BusyMark> mark;
    if (access != Access::Reads) {
      auto entered = begin_change(shared.session.git_dir());
      if (!entered) return std::unexpected(entered.error());
      mark.emplace(std::move(*entered));
    }
    auto result = job(shared.session);
    // Noted under the session lock, so that no other command of the program writes between.
    // A status that wrote back the stat data it refreshed is a write of the program's own too,
    // and its answer is what the page reads after a change.
    const bool wrote_back = shared.session.take_index_write_back();
    if ((access == Access::Index && result) || wrote_back)
      own_index::note_write(std::filesystem::path(shared.session.git_dir()) / "index");
    if (!result) {
      // Whatever wrote the index and failed (libgit2 in memory, or a git child on disk), the
      // session's index is git's file again before anything else reads it.
      if (access != Access::Reads) core::index_lock::reread(shared.session.repo());
      return std::unexpected(result.error().display());
    }
    if constexpr (std::is_void_v<typename decltype(result)::value_type>)
      return {};
    else
      return std::move(*result);
  }

  /// Open sessions, for tests.
  std::size_t session_count();

  /// A job in progress on one repository, a change or a pull; the repository is free of it
  /// when the mark is destroyed.
  class BusyMark {
   public:
    /// A pull, and a bisect script, each hold the working tree alone: Pull is either.
    enum class Kind : std::uint8_t { Change, Pull };
    BusyMark(BusyMark&& o) noexcept
        : state_(std::exchange(o.state_, nullptr)),
          git_dir_(std::move(o.git_dir_)),
          kind_(o.kind_) {}
    BusyMark& operator=(BusyMark&&) = delete;
    ~BusyMark();

   private:
    friend class AppState;
    BusyMark(AppState* state, std::string git_dir, Kind kind)
        : state_(state), git_dir_(std::move(git_dir)), kind_(kind) {}
    AppState* state_;
    std::string git_dir_;
    Kind kind_;
  };
  /// Starts a changing job: refused while a pull runs in the repository.
  TextResult<BusyMark> begin_change(const std::string& git_dir);
  /// Starts a pull: refused while another pull or a changing job runs in the repository.
  TextResult<BusyMark> begin_pull(const std::string& git_dir);
  /// Starts a bisect script, refused and refusing as a pull is (changing commands answer
  /// kScriptRunning while it runs); `end_script` stops it.
  TextResult<BusyMark> begin_script(const std::string& git_dir);
  /// The script's process group, known once it has started; a stop asked for before that
  /// ends it at once.
  void script_started(const std::string& git_dir, int pid);
  /// Ends the bisect script running in the repository, if any (its whole process group:
  /// git, the shell and what it started), and waits until its run has let go of the
  /// repository.
  void end_script(const std::string& git_dir);

  /// The running watchers, one per repository path as `watch_repo` received it (its
  /// `path_key`). A watcher taken out is handed back, so that its caller stops it (joining its
  /// thread) with no lock held.
  ///
  /// A watcher starts slowly (it walks the whole tree) and off the dispatching thread, so a
  /// tab opened and closed at once has its `unwatch_repo` arrive before the watcher is there.
  /// Each watch therefore takes a ticket in arrival order, and only the key's newest ticket may
  /// put its watcher; an unwatch voids the key's ticket.
  class Watchers {
   public:
    bool contains(const std::string& key);
    /// Takes the newest ticket for `key`, voiding any earlier one.
    std::uint64_t want(const std::string& key);
    /// Puts `watcher` under `key` if `ticket` is still the key's newest. Gives back the watcher
    /// that is not kept: the one replaced, or `watcher` itself when its ticket was voided.
    std::shared_ptr<watcher::Watcher> put(const std::string& key, std::uint64_t ticket,
                                          std::shared_ptr<watcher::Watcher> watcher);
    /// Takes the watcher under `key` out, if any, and voids the key's ticket.
    std::shared_ptr<watcher::Watcher> remove(const std::string& key);
    std::size_t size();
    bool empty() { return size() == 0; }

   private:
    std::mutex mutex_;
    std::uint64_t last_ticket_ = 0;
    std::unordered_map<std::string, std::uint64_t> wanted_;
    std::unordered_map<std::string, std::shared_ptr<watcher::Watcher>> by_key_;
  };
  Watchers watchers;

 private:
  std::mutex sessions_mutex_;
  bool sessions_poisoned_ = false;
  std::unordered_map<std::string, std::shared_ptr<SharedSession>> sessions_;

  struct Busy {
    int changing = 0;
    /// The refusal of the pull or script that holds the working tree, or null.
    const char* pulling = nullptr;
    int script_pid = 0;
    bool end_wanted = false;
  };
  std::mutex busy_mutex_;
  std::condition_variable busy_changed_;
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

/// A path's canonical form, else the path itself, compared component by component (doubled
/// and trailing separators do not count).
std::string session_key(const std::string& path);

}  // namespace tessork::app
