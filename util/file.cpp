/*
 * Reads a whole file into a string, from a path or an open descriptor. The path form only picks
 * the open flags and passes the result on, failed or not, so checking, reading and closing all
 * happen in the descriptor form. Limits are tested on the file's status first, then on the bytes
 * as they arrive.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessork::util {

namespace {

std::unexpected<ReadFailure> system_failure(int errnum) {
  return std::unexpected(ReadFailure{.kind = ReadFailure::Kind::System, .errnum = errnum});
}

}  // namespace

std::expected<std::string, ReadFailure> read_file(const char* path, ReadLimits limits) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (limits.regular_only) flags |= O_NONBLOCK;
  return read_opened(::open(path, flags), limits);
}

std::expected<std::string, ReadFailure> read_opened(int fd, ReadLimits limits) {
  // Tested before the closer exists, so a negative fd is never closed; errno must still be the
  // open's.
  if (fd < 0) return system_failure(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (limits.regular_only || limits.max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_failure(errno);
    if (limits.regular_only && !S_ISREG(st.st_mode))
      return std::unexpected(
          ReadFailure{.kind = ReadFailure::Kind::NotRegular, .mode = st.st_mode});
    if (limits.max_bytes && static_cast<std::uintmax_t>(st.st_size) > *limits.max_bytes)
      return std::unexpected(ReadFailure{.kind = ReadFailure::Kind::TooLarge,
                                         .size = static_cast<std::uintmax_t>(st.st_size)});
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is copied into the failure before the closer's close() can change it.
      return system_failure(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Needed when st_size was too low; `out` can pass the limit by up to one buffer before this.
    if (limits.max_bytes && out.size() > *limits.max_bytes)
      return std::unexpected(ReadFailure{.kind = ReadFailure::Kind::TooLarge});
  }
}

}  // namespace tessork::util
