#include "state/own_transfers.hpp"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tessork::app::own_transfers {

namespace {

/// One transfer's or command's time in a folder.
struct Span {
  std::uint64_t id = 0;
  timespec begin{};
  timespec end{};
  bool open = true;
};

/// The running spans and the latest ended ones, oldest first: the watcher judges a change a
/// while after it was made, so an ended span is kept for a few more.
struct Folder {
  std::vector<Span> spans;
};

constexpr std::size_t kEndedKept = 8;

// A file's times come from the kernel's coarse clock, which moves once a tick (or, for a file
// whose times were just read, from the fine clock, which is never behind it). A span begins at
// the coarse clock's reading, below any time a file written after it can carry.
timespec clock_now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/// Waits until the coarse clock has passed `t` (read from the fine one): a file written from
/// then on carries a later time. One tick at most; a clock set back meanwhile is not waited for.
void wait_for_file_clock_past(const timespec& t) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 50ms;
  while (!before(t, clock_now(CLOCK_REALTIME_COARSE)) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(200us);
}

std::mutex mutex;
std::unordered_map<std::string, Folder> folders;
std::uint64_t last_id = 0;

/// The change time of `path`, or of the nearest folder above it that is there (up to `top`).
std::optional<timespec> changed_at(std::filesystem::path path, const std::filesystem::path& top) {
  for (;;) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return st.st_ctim;
    if (path == top || !path.has_relative_path() || path.parent_path() == path) return std::nullopt;
    path = path.parent_path();
  }
}

}  // namespace

std::string key_of(const std::filesystem::path& git_dir) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(git_dir, ec);
  auto key = ec ? git_dir.lexically_normal() : canonical;
  std::string text = key.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Running::Running(const std::filesystem::path& git_dir) : key_(key_of(git_dir)) {
  const timespec t = clock_now(CLOCK_REALTIME_COARSE);
  std::lock_guard lock(mutex);
  id_ = ++last_id;
  folders[key_].spans.push_back(Span{id_, t, t, true});
}

Running::~Running() {
  const timespec t = clock_now(CLOCK_REALTIME);
  {
    std::lock_guard lock(mutex);
    auto& spans = folders[key_].spans;
    std::size_t ended = 0;
    for (auto it = spans.begin(); it != spans.end();) {
      if (it->id == id_) {
        if (disowned_) {
          it = spans.erase(it);
          continue;
        }
        it->end = t;
        it->open = false;
      }
      if (!it->open) ++ended;
      ++it;
    }
    for (auto it = spans.begin(); ended > kEndedKept && it != spans.end();) {
      if (it->open) {
        ++it;
      } else {
        it = spans.erase(it);
        --ended;
      }
    }
  }
  if (!disowned_) wait_for_file_clock_past(t);
}

Owner owner_of(const std::string& key, const std::filesystem::path& path) {
  std::vector<Span> ended;
  {
    std::lock_guard lock(mutex);
    auto it = folders.find(key);
    if (it == folders.end()) return Owner::Others;
    for (const Span& s : it->second.spans)
      if (s.open) return Owner::Undecided;
    ended = it->second.spans;
  }
  if (ended.empty()) return Owner::Others;
  auto at = changed_at(path, key);
  // A file system that keeps whole seconds cannot tell a change just after a span from one
  // inside it: its changes are never taken for the program's own.
  if (!at || at->tv_nsec == 0) return Owner::Others;
  for (const Span& s : ended)
    if (!before(*at, s.begin) && !before(s.end, *at)) return Owner::Own;
  return Owner::Others;
}

}  // namespace tessork::app::own_transfers
