// Files the user picked in a file dialog: read and written only when picked in this run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "commands/frame.hpp"
#include "commands/handlers.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "util/file.hpp"

namespace tessork::app::commands {

using core::session::RepoSession;

namespace {

/// Patches and texts the user opens are small; anything larger is refused rather than read
/// whole into memory and sent through the page.
constexpr std::uintmax_t kMaxTextFile = 64ull << 20;

std::string system_text(int errnum) {
  return core::os_error_text(errnum);
}

/// The whole file as UTF-8 text, refusing what is not a regular file or is too large.
TextResult<std::string> read_text(const std::string& path) {
  auto out = util::read_file(path.c_str(), {.regular_only = true, .max_bytes = kMaxTextFile});
  if (!out) {
    const util::ReadFailure& f = out.error();
    switch (f.kind) {
      case util::ReadFailure::Kind::System:
        return std::unexpected(system_text(f.errnum));
      case util::ReadFailure::Kind::NotRegular:
        return std::unexpected("not a regular file: " + core::text::excerpt(path));
      case util::ReadFailure::Kind::TooLarge:
        if (!f.size) return std::unexpected("file too large to open: " + core::text::excerpt(path));
        return std::unexpected(
            core::text::cat("file too large to open: ", core::text::excerpt(path), " (", *f.size,
                            " bytes; at most 64 MiB)"));
    }
  }
  if (!core::text::is_valid_utf8(*out))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*out);
}

/// Replaces the file's content through a temporary file and a rename, so a failed write never
/// leaves the user's file half written; the file keeps its permissions.
TextResult<void> write_text(const std::string& path, const std::string& content) {
  struct stat st {};
  mode_t mode = 0644;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return std::unexpected("not a regular file: " + core::text::excerpt(path));
    mode = st.st_mode & 07777;
  }
  const std::string tmp =
      core::text::cat(path, ".tmp.", std::chrono::system_clock::now().time_since_epoch().count());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(system_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(system_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(system_text(e));
  }
  return {};
}

}  // namespace

// The page may name any path here, so only files the user chose in this run's native dialogs
// are read or written: an open-dialog pick for reading, a save-dialog pick for writing.

void read_file_text(const AppHandle& app, InvokeRequest request) {
  auto args = decode_args<std::tuple<std::string>, "path">(request);
  if (!args) return reject(request, args.error());
  const auto& [path] = *args;
  if (!app.picked || !app.picked->contains(PickedPaths::Kind::Open, path))
    return reject(request, "file was not chosen in a file dialog: " + core::text::excerpt(path));
  answer(request, read_text(path));
}

void write_file_text(const AppHandle& app, InvokeRequest request) {
  auto args =
      decode_args<std::tuple<std::string, std::string>, "path", contents("content")>(request);
  if (!args) return reject(request, args.error());
  const auto& [path, content] = *args;
  if (!app.picked || !app.picked->contains(PickedPaths::Kind::Save, path))
    return reject(request, "file was not chosen in a file dialog: " + core::text::excerpt(path));
  answer(request, write_text(path, content));
}

}  // namespace tessork::app::commands
