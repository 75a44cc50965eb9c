// The program's own fetches, pulls and pushes, and its commands that move references, so that
// the watcher can leave out the references (and the rest of the git folder) they update: the
// page reads the repository again once the transfer or command has answered, and a report of
// each window of it would read it again and again on top.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessork::app::own_transfers {

/// The key a git folder is known by here (its canonical path).
std::string key_of(const std::filesystem::path& git_dir);

/// A transfer or command of this program running in a git folder, from construction to
/// destruction: its span. What changed in the folder during the span is the program's own once
/// it has ended, unless it was disowned.
class Running {
 public:
  explicit Running(const std::filesystem::path& git_dir);
  /// Ends the span. Returns once the file system's clock has passed the span's end (at most one
  /// tick of it, a few milliseconds), so that no file written afterwards carries a time inside
  /// the span.
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  /// What changed during the span is not the program's own after all: a command that failed is
  /// not followed by the page's read, so the watcher must report what it (or anyone) changed.
  void disown() { disowned_ = true; }

 private:
  std::string key_;
  std::uint64_t id_;
  bool disowned_ = false;
};

/// Whose change a change in a git folder is.
enum class Owner : std::uint8_t {
  Others,  ///< made before a span of the program's own began or after it ended, or in one disowned
  Own,     ///< made during a span of the program's own that ended and was kept
  Undecided,  ///< a span runs in the folder: asked again once none does
};

/// Whose change of `path` (in the git folder known by `key`) is, judged by the time the file
/// last changed (for a removed file, that of the nearest folder above it that is still there,
/// which its removal set) against the folder's spans. Undecided for every path while any span
/// runs there: a change made meanwhile belongs to a span that may still be disowned.
Owner owner_of(const std::string& key, const std::filesystem::path& path);

}  // namespace tessork::app::own_transfers
