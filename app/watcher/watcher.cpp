#include "watcher/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/working_tree.hpp"
#include "state/own_index.hpp"
#include "state/own_transfers.hpp"

namespace tessork::app::watcher {

namespace fs = std::filesystem;
namespace json = core::json;

void write(json::Writer& w, ChangeKind k) {
  w.string(k == ChangeKind::Repository ? "repository" : "worktree");
}

void write(json::Writer& w, const RepoChangedEvent& e) {
  json::Object{w}("path", e.path)("kind", e.kind);
}

// ---------------------------------------------------------------------------------------------
// Classification

namespace {

/// The components of `path` below `root`, or none when it does not lie at or below it.
std::optional<std::vector<std::string>> relative_components(const fs::path& path,
                                                            const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  std::vector<std::string> out;
  for (; p != path.end(); ++p)
    if (!p->empty() && p->native() != ".") out.push_back(core::text::lossy_utf8(p->native()));
  return out;
}

void count_repository_change(const std::vector<std::string>& rel, Flags& flags) {
  flags.repository = true;
  if (!(rel.size() == 2 && rel[1] == "index")) flags.beyond_index = true;
}

}  // namespace

void classify(const Notification& n, const IgnoreCheck* ignored, const fs::path& root, Flags& flags,
              const OwnCheck* own) {
  if (n.overflow) {
    flags.repository = true;
    flags.beyond_index = true;
    flags.worktree = true;
    return;
  }
  if (n.error) return;
  for (const auto& raw : n.paths) {
    auto rel = relative_components(fs::path(raw), root);
    if (!rel) continue;
    if (!rel->empty() && (*rel)[0] == ".git") {
      // Lock files and new objects are git's own busy writing; the change that matters follows
      // as the rename of the lock or a reference update.
      if (rel->back().size() >= 5 && rel->back().ends_with(".lock")) continue;
      if (rel->size() >= 2 && (*rel)[1] == "objects") continue;
      // git-lfs's own store and caches: every lock listing rewrites its lock cache there, and
      // the page lists locks on each working-tree load, which would then never stop reloading.
      if (rel->size() >= 2 && (*rel)[1] == "lfs") continue;
      if (own != nullptr && *own) {
        const own_transfers::Owner owner = (*own)(fs::path(raw));
        if (owner == own_transfers::Owner::Own) continue;
        if (owner == own_transfers::Owner::Undecided) {
          flags.undecided.insert(raw);
          continue;
        }
      }
      count_repository_change(*rel, flags);
      continue;
    }
    std::string joined;
    for (const auto& c : *rel) {
      if (!joined.empty()) joined += '/';
      joined += c;
    }
    if (ignored != nullptr && *ignored && (*ignored)(joined)) continue;
    flags.worktree = true;
  }
}

void settle(Flags& flags, const fs::path& root, const OwnCheck& own) {
  for (auto it = flags.undecided.begin(); it != flags.undecided.end();) {
    const own_transfers::Owner owner = own(fs::path(*it));
    // Undecided for one path is undecided for all: a span still runs in the folder.
    if (owner == own_transfers::Owner::Undecided) return;
    if (owner == own_transfers::Owner::Others)
      if (auto rel = relative_components(fs::path(*it), root)) count_repository_change(*rel, flags);
    it = flags.undecided.erase(it);
  }
}

// ---------------------------------------------------------------------------------------------
// The channel between the notifier's thread and the watcher thread

namespace {

class Channel {
 public:
  void send(Notification n) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(n));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }
  /// The next notification; none once the channel is closed and drained, or at the deadline
  /// (`timed_out` says which).
  std::optional<Notification> receive(std::optional<std::chrono::steady_clock::time_point> deadline,
                                      bool& timed_out) {
    timed_out = false;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !queue_.empty() || closed_; };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, ready)) {
        timed_out = true;
        return std::nullopt;
      }
    } else {
      ready_.wait(lock, ready);
    }
    if (queue_.empty()) return std::nullopt;
    Notification n = std::move(queue_.front());
    queue_.pop_front();
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Notification> queue_;
  bool closed_ = false;
};

// Only changes: reads (IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE) are left out, since the page
// reads HEAD and the index after every event and would otherwise wake the watcher forever.
constexpr std::uint32_t kChanges =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// Folders below the root are never reached through a symbolic link: a link to the home folder
// or a link cycle must not be walked.
constexpr std::uint32_t kFolderMask = kChanges | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kRootMask = kChanges | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF;

std::string watch_error_text(int err, const fs::path& path) {
  std::string text;
  if (err == ENOENT)
    text = "No path was found.";
  else if (err == ENOSPC)
    text = "OS file watch limit reached.";
  else
    return core::os_error_text(err);
  std::string list;
  json::append_string(list, core::text::lossy_utf8(path.native()));
  return text + " about [" + list + "]";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The notifier: one inotify instance, a watch per folder, its own thread

struct Watcher::Notifier {
  int inotify_fd = -1;
  int stop_fd = -1;
  fs::path root;
  Channel channel;
  std::unordered_map<int, fs::path> folders;  // owned by the notifier's thread after spawn

  ~Notifier() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  /// Watches `top` and every real folder below it; errors of folders below are reported as
  /// failed notifications (they tell nothing about changes). Gives the error text of the
  /// system's watch limit when it was reached.
  std::optional<std::string> add_tree(const fs::path& top) {
    std::optional<std::string> limit;
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
      fs::path dir = std::move(pending.back());
      pending.pop_back();
      const int wd = inotify_add_watch(inotify_fd, dir.c_str(), kFolderMask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC && !limit) limit = watch_error_text(err, dir);
        if (err != ENOENT && err != ENOTDIR)
          channel.send(Notification{{dir.native()}, true, false});
        continue;
      }
      folders[wd] = dir;
      std::error_code ec;
      for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        const auto status = it->symlink_status(kind_ec);
        if (!kind_ec && fs::is_directory(status)) pending.push_back(it->path());
      }
    }
    return limit;
  }

  /// Drops the watches of a folder that moved away and of everything below it: their
  /// notifications would carry its old path.
  void drop_tree(const fs::path& top) {
    for (auto it = folders.begin(); it != folders.end();) {
      auto rel = relative_components(it->second, top);
      if (rel && it->second != root) {
        inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      channel.send(Notification{{}, false, true});
      add_tree(root);  // folders created while the queue was lost
      return;
    }
    auto found = folders.find(ev.wd);
    if (found == folders.end()) return;
    const fs::path dir = found->second;
    if (ev.mask & IN_IGNORED) {
      folders.erase(found);
      return;
    }
    const fs::path path = ev.len > 0 && ev.name[0] != '\0' ? dir / ev.name : dir;
    if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) add_tree(path);
    if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) drop_tree(path);
    channel.send(Notification{{path.native()}, false, false});
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(*ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    channel.close();
  }
};

Watcher::~Watcher() {
  // Tells the notifier's thread to stop; it closes the channel, which ends the watcher thread.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(notifier_->stop_fd, &one, sizeof one);
}

// ---------------------------------------------------------------------------------------------
// The watcher thread

namespace {

/// How often paths left undecided are judged again while a command of the program's own runs.
constexpr std::chrono::milliseconds kSettleEvery{25};

void emit_flags(const EventEmitter& emit, const std::string& key, const Flags& flags) {
  auto send = [&](ChangeKind kind) {
    try {
      emit("repo-changed", json::to_json(RepoChangedEvent{key, kind}));
    } catch (...) {
      // An event that cannot be delivered is dropped; the next window reports again.
    }
  };
  if (flags.repository) send(ChangeKind::Repository);
  if (flags.worktree) send(ChangeKind::Worktree);
}

void run(const EventEmitter& emit, Channel& channel, const fs::path& root, const std::string& key) {
  IgnoreCheck ignored;
  if (auto checker = core::working_tree::IgnoreChecker::open(root.native())) {
    auto shared = std::make_shared<core::working_tree::IgnoreChecker>(std::move(*checker));
    ignored = [shared](const std::string& rel) { return shared->is_ignored(rel); };
  }
  const OwnCheck own = [key = own_transfers::key_of(root / ".git")](const fs::path& path) {
    return own_transfers::owner_of(key, path);
  };
  bool timed_out = false;
  std::set<std::string> undecided;
  for (;;) {
    // Paths changed while a command of the program's own ran are judged once it has ended,
    // which no notification announces: they are asked after again every little while.
    std::optional<std::chrono::steady_clock::time_point> wake;
    if (!undecided.empty()) wake = std::chrono::steady_clock::now() + kSettleEvery;
    auto first = channel.receive(wake, timed_out);
    if (!first && !timed_out) return;
    Flags flags;
    flags.undecided = std::move(undecided);
    if (first) {
      classify(*first, &ignored, root, flags, &own);
      const auto deadline = std::chrono::steady_clock::now() + kWindow;
      for (;;) {
        auto next = channel.receive(deadline, timed_out);
        if (timed_out) break;
        if (!next) return;  // the handle was dropped: this window is not reported
        classify(*next, &ignored, root, flags, &own);
      }
    }
    settle(flags, root, own);
    undecided = std::move(flags.undecided);
    if (flags.repository && !flags.beyond_index &&
        own_index::unchanged_since_own_write(root / ".git" / "index"))
      flags.repository = false;
    emit_flags(emit, key, flags);
  }
}

}  // namespace

TextResult<std::shared_ptr<Watcher>> spawn(EventEmitter emit, const fs::path& root_in,
                                           std::string key) {
  std::error_code ec;
  fs::path root = fs::absolute(root_in, ec);
  if (ec) return std::unexpected(core::os_error_text(ec.value()));
  root = root.lexically_normal();
  if (root.has_relative_path() && !root.has_filename()) root = root.parent_path();

  auto notifier = std::make_shared<Watcher::Notifier>();
  notifier->root = root;
  notifier->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notifier->inotify_fd < 0) return std::unexpected(watch_error_text(errno, root));
  notifier->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (notifier->stop_fd < 0) return std::unexpected(core::os_error_text(errno));

  // The root itself may be reached through a link: it is the folder the user opened.
  const int wd = inotify_add_watch(notifier->inotify_fd, root.c_str(), kRootMask);
  if (wd < 0) return std::unexpected(watch_error_text(errno, root));
  notifier->folders[wd] = root;
  std::error_code list_ec;
  for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, list_ec), end;
       !list_ec && it != end; it.increment(list_ec)) {
    std::error_code kind_ec;
    const auto status = it->symlink_status(kind_ec);
    if (!kind_ec && fs::is_directory(status))
      // A watch that misses part of the tree would silently report nothing there.
      if (auto limit = notifier->add_tree(it->path())) return std::unexpected(*limit);
  }

  try {
    std::thread([notifier] { notifier->run(); }).detach();
    std::thread([notifier, emit = std::move(emit), root, key = std::move(key)]() mutable {
      run(emit, notifier->channel, root, key);
      // Let go of the emitter and the notifier here, not when the lambda object is destroyed.
      emit = nullptr;
      notifier.reset();
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return std::make_shared<Watcher>(std::move(notifier));
}

}  // namespace tessork::app::watcher
