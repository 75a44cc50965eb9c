#include "state/own_transfers.hpp"

#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tessork::app::own_transfers {

namespace {

/// From the first transfer's start to the last one's end while any ran without a pause.
struct Span {
  timespec begin{};
  timespec end{};
  bool open = true;
};

struct Folder {
  int running = 0;
  /// The latest spans, newest last: a notification may come a little after its span ended.
  std::deque<Span> spans;
};

constexpr std::size_t kSpansKept = 4;

// The file systems stamp changes with a clock that lags the system's by up to a tick: a file
// written just after a transfer began may carry a time a few milliseconds before its start.
constexpr long kClockSlackNs = 20'000'000;

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec minus_slack(timespec t) {
  t.tv_nsec -= kClockSlackNs;
  if (t.tv_nsec < 0) {
    t.tv_nsec += 1'000'000'000;
    t.tv_sec -= 1;
  }
  return t;
}

std::mutex mutex;
std::unordered_map<std::string, Folder> folders;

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
  const timespec t = now();
  std::lock_guard lock(mutex);
  Folder& f = folders[key_];
  if (f.running++ == 0) {
    f.spans.push_back(Span{t, t, true});
    if (f.spans.size() > kSpansKept) f.spans.pop_front();
  }
}

Running::~Running() {
  const timespec t = now();
  std::lock_guard lock(mutex);
  Folder& f = folders[key_];
  if (--f.running == 0 && !f.spans.empty()) {
    f.spans.back().end = t;
    f.spans.back().open = false;
  }
}

bool own_change(const std::string& key, const std::filesystem::path& path) {
  std::deque<Span> spans;
  {
    std::lock_guard lock(mutex);
    auto it = folders.find(key);
    if (it == folders.end() || it->second.spans.empty()) return false;
    if (it->second.running > 0) return true;
    spans = it->second.spans;
  }
  auto at = changed_at(path, key);
  if (!at) return false;
  for (const auto& s : spans)
    if (!before(*at, minus_slack(s.begin)) && !before(s.end, *at)) return true;
  return false;
}

}  // namespace tessork::app::own_transfers
