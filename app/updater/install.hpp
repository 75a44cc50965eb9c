// Downloading a release found by the update check, checking its minisign signature against
// the build's key, and putting it in place of the running executable. Nothing is written in
// place before the signature holds and the new file has answered as the version offered, and
// the old file is replaced by one rename of a complete, synced new file beside it: an
// interrupted download or a crash leaves the installed version whole and runnable. The download
// and the unpacked file stream through temporary files beside the executable, never memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/update_check.hpp"
#include "util/text_result.hpp"

namespace tessork::app::updater {

/// What a download reports as it goes: "Started" with the length the server announced (none
/// when it announced none), "Progress" with the length of each chunk received, "Finished"
/// once the whole file is in.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> length;
};

using ProgressSink = std::function<void(const DownloadEvent&)>;

/// The page's form of an event: {"event":"Started","data":{"contentLength":N|null}},
/// {"event":"Progress","data":{"chunkLength":N}} or {"event":"Finished"}.
std::string event_json(const DownloadEvent& event);

/// What is replaced, and how to tell that the package manager owns it.
struct InstallTarget {
  std::filesystem::path executable;
  /// Where the package manager installs: an executable under it (but not under its "local"
  /// folder, the administrator's own) is the package's, and the package manager updates it.
  std::filesystem::path package_root = "/usr";
};

/// How long a download may take, and how long a new file may take to answer `--version`.
struct InstallLimits {
  /// The least a download must bring in every `floor_window` (a stalled or crawling line).
  std::uint64_t floor_bytes = 4 * 1024 * 30;
  std::chrono::milliseconds floor_window = std::chrono::seconds(30);
  /// The whole download must end within `grace` plus the announced length (the largest
  /// payload when none is announced) at `overall_rate` bytes a second.
  std::chrono::milliseconds grace = std::chrono::minutes(2);
  std::uint64_t overall_rate = 16 * 1024;
  std::chrono::milliseconds version_timeout = std::chrono::seconds(20);
};

/// Refuses up front when the executable cannot be replaced by the program itself: a folder
/// the user cannot write to, or a file the package manager installed.
TextResult<void> can_replace(const InstallTarget& target);

/// Removes what earlier installs left beside the executable (a kill mid-install): regular files
/// of ours named as install() names its temporary files, that no install holds now.
void remove_leftovers(const std::filesystem::path& executable);

/// Downloads `release` (its "url" over HTTPS), checks it with `channel.public_key`, unpacks
/// it (gzip), checks that the result is this program at the version offered, and installs it
/// over `target.executable`. Only a release newer than `current` whose signed trusted comment
/// names exactly its version is installed. The error says why nothing was installed.
TextResult<void> download_and_install(const Channel& channel, const Release& release,
                                      std::string_view current, const InstallTarget& target,
                                      const ProgressSink& progress,
                                      const InstallLimits& limits = {});

}  // namespace tessork::app::updater
