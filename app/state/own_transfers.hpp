// The program's own fetches, pulls and pushes, and its commands that move references, so that
// the watcher can leave out the references (and the rest of the git folder) they update: the
// page reads the repository again once the transfer or command has answered, and a report of
// each window of it would read it again and again on top.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace tessork::app::own_transfers {

/// The key a git folder is known by here (its canonical path).
std::string key_of(const std::filesystem::path& git_dir);

/// A transfer or command of this program running in a git folder, from construction to
/// destruction.
class Running {
 public:
  explicit Running(const std::filesystem::path& git_dir);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::string key_;
};

/// Whether a change of `path` (in the git folder known by `key`) is this program's own
/// transfer's: one runs there now, or the file last changed while one ran (for a removed file,
/// the nearest folder above it that is still there, whose change time its removal set).
/// False for anything changed before a transfer began or after it ended.
bool own_change(const std::string& key, const std::filesystem::path& path);

}  // namespace tessork::app::own_transfers
