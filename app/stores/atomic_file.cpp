#include "stores/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "util/file.hpp"

namespace tessork::app::storage {

namespace fs = std::filesystem;
using core::os_error_text;

namespace {

/// The file name's extension rule: none when there is no dot, when the only dot is the first
/// character, or for "..".
fs::path with_extension(const fs::path& target, std::string_view ext) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0 && name != "..";
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  return target.parent_path() / (stem + "." + std::string(ext));
}

std::string clock_digits() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(ns < 0 ? 0 : ns);
}

/// Writes, syncs and closes a new file; the system's error text on failure.
TextResult<void> write_synced(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](std::string message) -> TextResult<void> {
    ::close(fd);
    return std::unexpected(std::move(message));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// Makes the target's current file the backup through a name of its own and a rename, so that
/// a crash never leaves a half-written backup. A second name for the same file costs no copy
/// and no sync of its own (its text is already on disk, and the folder's sync after the
/// target's rename makes the new name durable); where the file system has no hard links, the
/// text is copied and synced.
void refresh_backup(const fs::path& target, const fs::path& backup, std::string_view text) {
  fs::path temp = backup;
  temp += ".tmp." + clock_digits();
  // A link is followed by nothing: a symbolic link in the target's place gets a copy.
  struct stat st {};
  const bool linked = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      ::link(target.c_str(), temp.c_str()) == 0;
  if (!linked && !write_synced(temp, text)) {
    ::unlink(temp.c_str());
    return;
  }
  if (::rename(temp.c_str(), backup.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

fs::path temporary_path(const fs::path& target) {
  return with_extension(target, "tmp." + clock_digits());
}

fs::path backup_path(const fs::path& target) {
  return with_extension(target, "bak");
}

TextResult<void> atomic_write(const fs::path& target, const std::string& text,
                              bool (*still_good)(std::string_view text)) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected("failed to create directory " + shown(folder) + ": " +
                             os_error_text(ec.value()));
  }
  const fs::path temp = temporary_path(target);
  const fs::path backup = backup_path(target);
  if (auto written = write_synced(temp, text); !written) {
    ::unlink(temp.c_str());
    return std::unexpected("failed to write temp file " + shown(temp) + ": " + written.error());
  }
  // The backup is the copy that recovery falls back on: a damaged target must not replace it.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && st.st_size > 0) {
    auto previous = read_text_file(target);
    if (previous && still_good(*previous)) refresh_backup(target, backup, *previous);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected("failed to atomically replace " + shown(target) + ": " +
                           os_error_text(err));
  }
  sync_folder(folder);
  return {};
}

TextResult<std::string> read_text_file(const fs::path& path) {
  auto out = util::read_file(path.c_str());
  if (!out) return std::unexpected(os_error_text(out.error().errnum));
  if (!core::text::is_valid_utf8(*out))
    return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*out);
}

std::string shown(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

}  // namespace tessork::app::storage
