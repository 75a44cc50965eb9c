// Downloading a release found by the update check, checking its minisign signature against
// the build's key, and putting it in place of the running executable. Nothing is written in
// place before the signature holds, and the old file is replaced by one rename of a complete,
// synced new file beside it: an interrupted download or a crash leaves the installed version
// whole and runnable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/update_check.hpp"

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
  /// dpkg's lists of installed files: an executable listed in "tessork.list" there is the
  /// package's, and the package manager updates it.
  std::filesystem::path package_lists = "/var/lib/dpkg/info";
};

/// Refuses up front when the executable cannot be replaced by the program itself: a folder
/// the user cannot write to, or a file the package manager installed.
std::expected<void, std::string> can_replace(const InstallTarget& target);

/// Downloads `release` (its "url" over HTTPS), checks it with `channel.public_key`, unpacks
/// it (gzip) and installs it over `target.executable`. The error says why nothing was
/// installed.
std::expected<void, std::string> download_and_install(const Channel& channel,
                                                      const Release& release,
                                                      const InstallTarget& target,
                                                      const ProgressSink& progress);

}  // namespace tessork::app::updater
