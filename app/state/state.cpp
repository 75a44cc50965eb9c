#include "state/state.hpp"

#include <filesystem>
#include <stdexcept>

namespace tessork::app {

namespace fs = std::filesystem;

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
  const std::string key = session_key(path);
  std::lock_guard lock(sessions_mutex_);
  if (sessions_poisoned_)
    throw std::runtime_error(
        "session map lock poisoned: poisoned lock: another task failed inside");
  if (auto it = sessions_.find(key); it != sessions_.end()) return it->second;
  try {
    auto opened = core::session::RepoSession::open(path);
    if (!opened) return std::unexpected(opened.error().display());
    auto shared = std::make_shared<SharedSession>(std::move(*opened));
    sessions_.emplace(key, shared);
    return shared;
  } catch (...) {
    // A failure half-way through an insertion leaves the map in doubt: refuse it from now on.
    sessions_poisoned_ = true;
    throw;
  }
}

TextResult<AppState::BusyMark> AppState::begin_change(const std::string& git_dir) {
  std::lock_guard lock(busy_mutex_);
  Busy& busy = busy_[git_dir];
  if (busy.pulling) return std::unexpected(std::string(kPullRunning));
  ++busy.changing;
  return BusyMark(this, git_dir, BusyMark::Kind::Change);
}

TextResult<AppState::BusyMark> AppState::begin_pull(const std::string& git_dir) {
  std::lock_guard lock(busy_mutex_);
  Busy& busy = busy_[git_dir];
  if (busy.pulling) return std::unexpected(std::string(kPullRunning));
  if (busy.changing > 0) return std::unexpected(std::string(kRepositoryBusy));
  busy.pulling = true;
  return BusyMark(this, git_dir, BusyMark::Kind::Pull);
}

AppState::BusyMark::~BusyMark() {
  if (state_ == nullptr) return;
  std::lock_guard lock(state_->busy_mutex_);
  auto it = state_->busy_.find(git_dir_);
  if (it == state_->busy_.end()) return;
  Busy& busy = it->second;
  if (kind_ == Kind::Change)
    --busy.changing;
  else
    busy.pulling = false;
  if (busy.changing == 0 && !busy.pulling) state_->busy_.erase(it);
}

bool AppState::Watchers::contains(const std::string& key) {
  std::lock_guard lock(mutex_);
  return by_key_.contains(key);
}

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
