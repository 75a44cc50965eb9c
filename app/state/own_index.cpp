#include "state/own_index.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessork::app::own_index {

namespace {

/// What tells one version of the file from another: git replaces the index by a rename, so a
/// new write is a new inode, and the change time moves with every write in place.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  timespec modified{};
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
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
