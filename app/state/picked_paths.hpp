// The files the user picked in this run's native open and save dialogs.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tessork::app {

/// The page may read only files the user opened through the open dialog and write only files
/// the user chose through the save dialog; the shell records each pick here.
class PickedPaths {
 public:
  enum class Kind { Open, Save };
  void record(Kind kind, const std::string& path);
  bool contains(Kind kind, const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> opened_;
  std::set<std::string> saved_;
};

}  // namespace tessork::app
