#include "state/own_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessork::app::own_index {

namespace {

/// The checksum git writes at the end of an index file (SHA-1).
constexpr std::size_t kTrailer = 20;

/// What tells one version of the file from another: git replaces the index by a rename, so a
/// new write is a new inode; a write in place moves the modification time and, with new
/// content, the checksum at the file's end. The change time is left out: it also moves when a
/// second name of the file is made or removed (as the status does to read one version of it
/// whatever is renamed over it meanwhile), which changes nothing in the file.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::array<unsigned char, kTrailer> trailer{};
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           trailer == o.trailer;
  }
};

std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  Stamp stamp;
  bool read = ::fstat(fd, &st) == 0;
  if (read && st.st_size >= static_cast<off_t>(kTrailer))
    read = ::pread(fd, stamp.trailer.data(), kTrailer, st.st_size - kTrailer) ==
           static_cast<ssize_t>(kTrailer);
  ::close(fd);
  if (!read) return std::nullopt;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  return stamp;
}

std::string key_of(const std::filesystem::path& file) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(file, ec);
  return ec ? file.lexically_normal().native() : canonical.native();
}

std::mutex mutex;
std::unordered_map<std::string, Stamp> stamps;

}  // namespace

void note_write(const std::filesystem::path& index_file) {
  auto stamp = stamp_of(index_file);
  std::lock_guard lock(mutex);
  if (stamp)
    stamps[key_of(index_file)] = *stamp;
  else
    stamps.erase(key_of(index_file));
}

bool unchanged_since_own_write(const std::filesystem::path& index_file) {
  auto stamp = stamp_of(index_file);
  if (!stamp) return false;
  std::lock_guard lock(mutex);
  auto it = stamps.find(key_of(index_file));
  return it != stamps.end() && it->second == *stamp;
}

}  // namespace tessork::app::own_index
