/*
 * Keeps the open sessions, the marks that say which repository is being changed, and the running
 * watchers, each behind a mutex of its own. A changing job finds its session by path, then takes a
 * mark for the git folder; destroying the mark frees the folder and wakes whoever waits for a
 * script to end. Watchers are registered in two steps, a ticket first and the watcher later.
 */
#include "state/state.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace tessork::app {

namespace fs = std::filesystem;

// Nothing is looked up on disk, so ".." and links stay as spelled. "/a//b/./c/" gives "/a/b/c",
// while a leading "." is kept: "./a" stays "./a".
std::string path_key(const std::filesystem::path& p) {
  std::string key;
  bool first = true;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || (s == "." && !first)) continue;
    if (s == "/") {
      key.assign(1, '/');
    } else {
      if (!key.empty() && key.back() != '/') key += '/';
      key += s;
    }
    first = false;
  }
  return key;
}

std::string session_key(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return path_key(ec ? fs::path(path) : canonical);
}

TextResult<std::shared_ptr<SharedSession>> AppState::session(const std::string& path) {
  // Found before the map is locked: discovery reads the disk, and every lookup waits on the map.
  auto place = core::session::locate(path);
  if (!place) return std::unexpected(place.error().display());
  std::lock_guard lock(sessions_mutex_);
  if (sessions_poisoned_)
    throw std::runtime_error(
        "session map lock poisoned: poisoned lock: another task failed inside");
  auto it = sessions_.find(place->key);
  // A git folder that is not the one the session opened is another repository at the same
  // path: the old session's graph and handles would answer for what is gone.
  if (it != sessions_.end() && it->second->session.disk_identity() == place->identity)
    return it->second;
  try {
    auto opened = core::session::RepoSession::open(path);
    if (!opened) return std::unexpected(opened.error().display());
    auto shared = std::make_shared<SharedSession>(std::move(*opened));
    // Also replaces a session whose identity no longer matches; operations still holding the old
    // shared pointer keep it alive until they let go.
    sessions_.insert_or_assign(place->key, shared);
    return shared;
  } catch (...) {
    // A failure half-way through an insertion leaves the map in doubt: refuse it from now on.
    sessions_poisoned_ = true;
    throw;
  }
}

// Changes may overlap, so they are counted. A refusal leaves no empty entry behind, since it needs
// a holder and so an entry that was there already.
TextResult<AppState::BusyMark> AppState::begin_change(const std::string& git_dir) {
  std::lock_guard lock(busy_mutex_);
  Busy& busy = busy_[git_dir];
  if (busy.pulling != nullptr) return std::unexpected(std::string(busy.pulling));
  ++busy.changing;
  return BusyMark(this, git_dir, BusyMark::Kind::Change);
}

TextResult<AppState::BusyMark> AppState::begin_pull(const std::string& git_dir) {
  std::lock_guard lock(busy_mutex_);
  Busy& busy = busy_[git_dir];
  if (busy.pulling != nullptr) return std::unexpected(std::string(busy.pulling));
  if (busy.changing > 0) return std::unexpected(std::string(kRepositoryBusy));
  busy.pulling = kPullRunning;
  return BusyMark(this, git_dir, BusyMark::Kind::Pull);
}

TextResult<AppState::BusyMark> AppState::begin_script(const std::string& git_dir) {
  std::lock_guard lock(busy_mutex_);
  Busy& busy = busy_[git_dir];
  if (busy.pulling != nullptr) return std::unexpected(std::string(busy.pulling));
  if (busy.changing > 0) return std::unexpected(std::string(kRepositoryBusy));
  busy.pulling = kScriptRunning;
  busy.script_pid = 0;
  busy.end_wanted = false;
  return BusyMark(this, git_dir, BusyMark::Kind::Pull);
}

void AppState::script_started(const std::string& git_dir, int pid) {
  std::lock_guard lock(busy_mutex_);
  auto it = busy_.find(git_dir);
  // The pointer doubles as the state: null for no holder, else the refusal constant of whoever
  // holds the folder, compared by address and not by text.
  if (it == busy_.end() || it->second.pulling != kScriptRunning) return;
  it->second.script_pid = pid;
  if (it->second.end_wanted) ::kill(-pid, SIGTERM);
}

void AppState::end_script(const std::string& git_dir) {
  std::unique_lock lock(busy_mutex_);
  auto running = [&] {
    auto it = busy_.find(git_dir);
    return it != busy_.end() && it->second.pulling == kScriptRunning;
  };
  if (!running()) return;
  Busy& busy = busy_[git_dir];
  busy.end_wanted = true;
  // Still 0 if script_started has not run; it then sends the signal itself on seeing end_wanted.
  // The check below matters, as kill with 0 would signal the program's own process group.
  const int pid = busy.script_pid;
  // SIGTERM first: git removes its lock files when it is told to stop, not when it is killed.
  if (pid > 0) ::kill(-pid, SIGTERM);
  // Waiting gives up the lock, which the script's BusyMark needs for its release. That release may
  // erase the entry, so busy must not be used from here on and the entry is looked up again.
  if (busy_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !running(); })) return;
  if (auto it = busy_.find(git_dir); it != busy_.end() && it->second.script_pid > 0)
    ::kill(-it->second.script_pid, SIGKILL);
  // A process that left the group and still holds git's output open keeps the run going:
  // the reset goes on without it then.
  busy_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !running(); });
}

AppState::BusyMark::~BusyMark() {
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->busy_mutex_);
    auto it = state_->busy_.find(git_dir_);
    if (it == state_->busy_.end()) return;
    Busy& busy = it->second;
    if (kind_ == Kind::Change) {
      --busy.changing;
    } else {
      busy.pulling = nullptr;
      busy.script_pid = 0;
      busy.end_wanted = false;
    }
    // With two changes running, the first to end takes the count from 2 to 1 and the entry stays;
    // the last one erases it.
    if (busy.changing == 0 && busy.pulling == nullptr) state_->busy_.erase(it);
  }
  state_->busy_changed_.notify_all();
}

bool AppState::Watchers::contains(const std::string& key) {
  std::lock_guard lock(mutex_);
  return by_key_.contains(key);
}

// Numbers are shared by all keys and not reused: if a remove voids ticket 5 and the key is wanted
// again as 6, a late put with 5 is still refused.
std::uint64_t AppState::Watchers::want(const std::string& key) {
  std::lock_guard lock(mutex_);
  return wanted_[key] = ++last_ticket_;
}

std::shared_ptr<watcher::Watcher> AppState::Watchers::put(
    const std::string& key, std::uint64_t ticket, std::shared_ptr<watcher::Watcher> watcher) {
  std::lock_guard lock(mutex_);
  auto wanted = wanted_.find(key);
  if (wanted == wanted_.end() || wanted->second != ticket) return watcher;
  return std::exchange(by_key_[key], std::move(watcher));
}

std::shared_ptr<watcher::Watcher> AppState::Watchers::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Erased even when no watcher is there yet, so that put turns away one that is still starting.
  wanted_.erase(key);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  auto taken = std::move(it->second);
  by_key_.erase(it);
  return taken;
}

std::size_t AppState::Watchers::size() {
  std::lock_guard lock(mutex_);
  return by_key_.size();
}

std::size_t AppState::session_count() {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

}  // namespace tessork::app
