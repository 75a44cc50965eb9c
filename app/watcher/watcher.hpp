// The repository watcher: a recursive inotify watch of one repository folder whose changes are
// gathered for 400 ms and reported to the page as "repo-changed" events.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "state/events.hpp"
#include "state/own_transfers.hpp"
#include "util/text_result.hpp"

namespace tessork::app::watcher {

/// What changed: a working-tree path, or a path in the ".git" folder.
enum class ChangeKind { Worktree, Repository };

/// The payload of "repo-changed": the key exactly as the watch was asked for, and the kind.
struct RepoChangedEvent {
  std::string path;
  ChangeKind kind = ChangeKind::Worktree;
};
void write(core::json::Writer& w, ChangeKind k);
void write(core::json::Writer& w, const RepoChangedEvent& e);

/// The gathering window: it opens with the first notification and has a fixed length.
inline constexpr std::chrono::milliseconds kWindow{400};

/// One notification of the folder watch: the absolute paths it concerns, or a failure.
struct Notification {
  std::vector<std::string> paths;
  bool error = false;     ///< a failure to watch something; it tells nothing about changes
  bool overflow = false;  ///< the kernel dropped notifications: anything may have changed
};

/// Whether a working-tree path (relative to the root) is ignored by the repository.
using IgnoreCheck = std::function<bool(const std::string& relative)>;

/// Whose change a path in the ".git" folder is: this program's own transfer or command's, or
/// undecided while one runs there (state/own_transfers.hpp).
using OwnCheck = std::function<own_transfers::Owner(const std::filesystem::path& path)>;

/// The changes seen in one window.
struct Flags {
  bool worktree = false;
  bool repository = false;
  /// A repository change other than the index file itself.
  bool beyond_index = false;
  /// The paths in ".git" changed while a transfer or command of the program's own ran there,
  /// judged once none runs (`settle`).
  std::set<std::string> undecided;
};

/// Sorts one notification's paths into the window's flags. Paths outside `root`, lock files
/// and the object store below ".git", and ignored working-tree paths count for nothing; a lost
/// queue counts as both kinds.
///
/// A window whose only repository change is the index, left as the program's own staging
/// wrote it (state/own_index.hpp), reports no repository change: the page has read it back.
/// Neither do the paths in ".git" that `own` tells are the program's own fetch, pull, push or
/// command: the page reads the repository again when it answers. The paths `own` cannot tell
/// yet go to `flags.undecided`.
void classify(const Notification& n, const IgnoreCheck* ignored, const std::filesystem::path& root,
              Flags& flags, const OwnCheck* own = nullptr);

/// Judges the undecided paths again: the ones `own` now tells are someone else's count as
/// repository changes, the program's own are dropped, and the rest stay undecided.
void settle(Flags& flags, const std::filesystem::path& root, const OwnCheck& own);

/// A running watch. Dropping the last owner stops the notifications (without waiting), which
/// ends both of its threads shortly after.
class Watcher {
 public:
  struct Notifier;
  explicit Watcher(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  std::shared_ptr<Notifier> notifier_;
};

/// Starts watching `root` (made absolute) and its folders, without following symbolic links,
/// and the thread that emits "repo-changed" events for `key`. Returns at once. Fails with the
/// watch's error text: "No path was found. about [\"/x\"]" for a missing folder, "OS file
/// watch limit reached. about [...]", or the system's error text.
TextResult<std::shared_ptr<Watcher>> spawn(EventEmitter emit, const std::filesystem::path& root,
                                           std::string key);

}  // namespace tessork::app::watcher
