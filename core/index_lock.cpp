#include "core/index_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

#include "core/text.hpp"
#include "util/file.hpp"

namespace tessork::core::index_lock {

namespace {

/// An index of no entries, as git writes one (version 2, then the SHA-1 of the header): the
/// copy libgit2 opens must be an index file even where git has written none yet.
constexpr unsigned char kEmptyIndex[] = {
    'D',  'I',  'R',  'C',  0,    0,    0,    0x02, 0,    0,    0,    0,    0x39, 0xd8, 0x90, 0x13,
    0x9e, 0xe5, 0x35, 0x6c, 0x7e, 0xf5, 0x72, 0x21, 0x6c, 0xeb, 0xcd, 0x27, 0xaa, 0x41, 0xf9, 0xdf};

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

/// Copies git's index file into the lock file with its modification time: libgit2 tells a
/// racily clean entry by comparing it with the time of the index it read.
int copy_index(const std::string& from, int to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno != ENOENT) return errno;
    return write_all(to, reinterpret_cast<const char*>(kEmptyIndex), sizeof kEmptyIndex);
  }
  int err = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if ((err = write_all(to, buf, static_cast<std::size_t>(n))) != 0) break;
  }
  struct stat st {};
  if (err == 0 && ::fstat(in, &st) == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(to, times) != 0) err = errno;
  }
  ::close(in);
  return err;
}

/// The lock files this program holds now, by path: another session of the same repository
/// (the repository and a folder of it) sees one of them as held, never as left behind.
std::mutex held_guard;
std::set<std::string> held_paths;

void note_held(const std::string& lock, bool held) {
  std::lock_guard g(held_guard);
  if (held)
    held_paths.insert(lock);
  else
    held_paths.erase(lock);
}

bool held_here(const std::string& lock) {
  std::lock_guard g(held_guard);
  return held_paths.contains(lock);
}

/// A lock younger than this may belong to a writer that /proc does not show as git (a program
/// with libgit2 inside), between its taking the lock and renaming its index over git's.
constexpr std::time_t kStaleAfterSeconds = 5;

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return p;
  return buf;
}

bool inside(std::string_view p, std::string_view root) {
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  return p == root || (p.starts_with(root) && p.size() > root.size() && p[root.size()] == '/');
}

enum class Link { Found, Gone, Unreadable };

Link read_link(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return errno == ENOENT || errno == ESRCH ? Link::Gone : Link::Unreadable;
  out.assign(buf, static_cast<std::size_t>(n));
  return Link::Found;
}

/// Whether some process other than this one may be a git program at work in the repository
/// whose working tree and git folder are `roots`; true when it cannot be told.
bool git_may_run_in(const std::vector<std::string>& roots) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  const std::string self = std::to_string(::getpid());
  bool found = false;
  auto any_inside = [&](std::string_view p) {
    for (const auto& r : roots)
      if (inside(p, r)) return true;
    return false;
  };
  while (!found) {
    const dirent* e = ::readdir(proc);
    if (e == nullptr) break;
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string base = "/proc/" + pid + "/";
    std::string comm;
    if (auto text = util::read_file((base + "comm").c_str()); text)
      comm = *text;
    else
      continue;  // gone meanwhile
    if (!comm.starts_with("git")) continue;
    std::string cwd;
    const Link c = read_link(base + "cwd", cwd);
    if (c == Link::Gone) continue;
    if (c == Link::Unreadable || any_inside(cwd)) {
      found = true;
      break;
    }
    // GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE point a git elsewhere than its folder.
    auto env = util::read_file((base + "environ").c_str());
    if (!env) {
      // A git that ended between two reads (ESRCH once it has let go of its memory) is no
      // longer at work; one whose environment cannot be read for another reason may be.
      if (env.error().errnum == ESRCH || env.error().errnum == ENOENT) continue;
      found = true;
      break;
    }
    std::string_view rest = *env;
    while (!rest.empty() && !found) {
      const std::size_t end = rest.find('\0');
      std::string_view var = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      for (std::string_view key : {"GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE="}) {
        if (!var.starts_with(key)) continue;
        std::string value(var.substr(key.size()));
        if (!value.starts_with('/')) value = cwd + "/" + value;
        if (any_inside(real_path(value))) found = true;
      }
    }
    if (found) break;
    DIR* fds = ::opendir((base + "fd").c_str());
    if (fds == nullptr) {
      if (errno != ENOENT && errno != ESRCH) found = true;
      continue;
    }
    while (const dirent* f = ::readdir(fds)) {
      std::string target;
      if (f->d_name[0] == '.') continue;
      const Link l = read_link(base + "fd/" + f->d_name, target);
      if (l == Link::Unreadable || (l == Link::Found && any_inside(target))) {
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

/// The roots a git program at work in the repository would have under it.
std::vector<std::string> roots_of(git_repository* repo) {
  std::vector<std::string> roots = {real_path(git_repository_path(repo)),
                                    real_path(git_repository_commondir(repo))};
  if (const char* wd = git_repository_workdir(repo)) roots.push_back(real_path(wd));
  return roots;
}

Error lock_failure(std::string_view what, int errnum) {
  return Error::message(
      text::cat(what, " the index lock: ", os_error_text(errnum), "; nothing was changed"));
}

}  // namespace

Result<Held> Held::take(git_repository* repo, bool copy) {
  std::string git_dir = git_repository_path(repo);
  const std::string index_file = git_dir + "index", lock = index_file + ".lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      if (lock_is_stale(repo))
        return std::unexpected(Error::message(
            text::cat("the index is locked: ", lock,
                      " was left behind by a git program that stopped (none is running in this "
                      "repository); nothing was changed")));
      return std::unexpected(Error::message(
          text::cat("the index is locked: another git program is working in this repository "
                    "(or one that crashed left ",
                    lock, " behind); nothing was changed")));
    }
    return std::unexpected(lock_failure("failed to take", errno));
  }
  note_held(lock, true);
  auto give_up = [&](Error e) -> Result<Held> {
    note_held(lock, false);
    ::unlink(lock.c_str());
    return std::unexpected(std::move(e));
  };
  if (!copy) {
    ::close(fd);
    return Held(repo, std::move(git_dir), git2::Index(), git2::Index());
  }
  int err = copy_index(index_file, fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return give_up(lock_failure("failed to fill", err));
  // Only the holder of index.lock writes index.lock.lock (libgit2's lock of the copy): one
  // found now was left by a run that died.
  ::unlink((lock + ".lock").c_str());

  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return give_up(last_git_error(rc));
  git2::Index original(raw);
  raw = nullptr;
  if (int rc = git_index_open(&raw, lock.c_str()); rc < 0) return give_up(last_git_error(rc));
  git2::Index working(raw);
  git_repository_set_index(repo, working.get());
  // What the repository's own index takes from its configuration (case, file modes, links).
  if (int rc = git_index_set_caps(working.get(), GIT_INDEX_CAPABILITY_FROM_OWNER); rc < 0) {
    git_repository_set_index(repo, original.get());
    return give_up(last_git_error(rc));
  }
  return Held(repo, std::move(git_dir), std::move(original), std::move(working));
}

void reread(git_repository* repo) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) < 0) return git_error_clear();
  git2::Index index(raw);
  if (git_index_read(index.get(), 1) < 0) git_error_clear();
}

Held::Held(Held&& o) noexcept
    : repo_(std::exchange(o.repo_, nullptr)),
      git_dir_(std::move(o.git_dir_)),
      original_(std::move(o.original_)),
      working_(std::move(o.working_)),
      held_(std::exchange(o.held_, false)) {}

Held::~Held() {
  if (repo_ == nullptr) return;
  if (held_) {
    ::unlink((git_dir_ + "index.lock").c_str());
    note_held(git_dir_ + "index.lock", false);
  }
  held_ = false;
  restore();
}

void Held::restore() {
  if (!original_) return;
  git_repository_set_index(repo_, original_.get());
  if (git_index_read(original_.get(), 1) < 0) git_error_clear();
}

Result<void> Held::commit() {
  if (int rc = git_index_write(working_.get()); rc < 0) return git2::fail(rc);
  return put_in_place();
}

Result<void> Held::put_in_place() {
  const std::string index_file = git_dir_ + "index", lock = index_file + ".lock";
  // The destructor gives the lock up when it is still there.
  if (::rename(lock.c_str(), index_file.c_str()) != 0)
    return std::unexpected(Error::message("failed to put the new index in place: " +
                                          os_error_text(errno) + "; the index was not changed"));
  held_ = false;
  note_held(lock, false);
  return {};
}

bool lock_is_stale(git_repository* repo) {
  const std::string lock = std::string(git_repository_path(repo)) + "index.lock";
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || held_here(lock)) return false;
  if (std::time(nullptr) - st.st_mtime < kStaleAfterSeconds) return false;
  return !git_may_run_in(roots_of(repo));
}

Result<std::string> remove_stale_lock(git_repository* repo) {
  const std::string lock = std::string(git_repository_path(repo)) + "index.lock";
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return std::unexpected(Error::message(text::cat("there is no ", lock, " to remove")));
    return std::unexpected(Error::message(
        text::cat("cannot read ", lock, ": ", os_error_text(errno), "; nothing was removed")));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        Error::message(text::cat(lock, " is not a regular file; nothing was removed")));
  if (!lock_is_stale(repo))
    return std::unexpected(Error::message(
        text::cat(lock,
                  " may belong to a git program still at work in this repository (or it was "
                  "taken a moment ago); it was not removed")));
  if (::unlink(lock.c_str()) != 0)
    return std::unexpected(
        Error::message(text::cat("failed to remove ", lock, ": ", os_error_text(errno))));
  return text::cat("Removed the stale lock ", lock);
}

}  // namespace tessork::core::index_lock
