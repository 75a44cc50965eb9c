#include "core/index_lock.hpp"

#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/text.hpp"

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
    if (errno == EEXIST) return std::unexpected(git2::index_locked());
    return std::unexpected(lock_failure("failed to take", errno));
  }
  auto give_up = [&](Error e) -> Result<Held> {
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
  if (held_) ::unlink((git_dir_ + "index.lock").c_str());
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
  return {};
}

}  // namespace tessork::core::index_lock
