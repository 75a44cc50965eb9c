// The shell facilities the page may call besides the backend's commands: their names (an
// allow-list), their arguments, and the checks that do not need a window. The window shell and
// the test transport share these, so both refuse the same calls with the same texts.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/events.hpp"
#include "util/text_result.hpp"

namespace tessork::app {
struct Responder;
}

namespace tessork::app::updater {
struct Channel;
}

namespace tessork::app::facility {

/// Every facility name the page may call.
std::span<const std::string_view> allowed_names();
bool is_allowed(std::string_view name);

/// The refusal of a name that is not on the list.
std::string not_allowed(std::string_view name);

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  ///< without the dot: "patch", "diff"
};

/// A native open dialog: a folder or files.
struct OpenDialog {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
  std::vector<Filter> filters;
};

/// A native save dialog.
struct SaveDialog {
  std::string title;
  std::string default_path;
  std::vector<Filter> filters;
};

/// A native message box: "info", "warning" or "error"; buttons "ok", "ok-cancel", "yes-no".
struct MessageDialog {
  std::string title;
  std::string message;
  std::string kind = "info";
  std::string buttons = "ok";
};

enum class Kind {
  AppVersion,
  SetTitle,
  SetZoom,
  ToggleMaximize,
  DialogOpen,
  DialogSave,
  DialogMessage,
  OpenUrl,
  OpenPath,
  RevealItem,
  UpdateCheck,
  UpdateInstall,
};

/// One decoded facility call: `text` is the title, URL or path; `number` the zoom factor.
struct Call {
  Kind kind = Kind::AppVersion;
  std::string text;
  double number = 1.0;
  OpenDialog open;
  SaveDialog save;
  MessageDialog message;
};

/// Decodes a call by name and its JSON arguments, applying every check that needs no window:
/// the allow-list, the URL schemes the opener takes, absolute paths, the zoom range.
TextResult<Call> parse_call(std::string_view name, std::string_view args_json);

/// The opener takes only http, https, mailto and tel URLs.
bool url_allowed(std::string_view url);

/// The answer of "app_version": {"name":…,"version":…,"identifier":…}.
std::string app_version_json();

/// The event that carries the download's progress: {"event":"Started"|"Progress"|"Finished",…}.
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

/// Replaces the build's update channel and the executable an update replaces (the running
/// one): for the test transport, which serves a channel made by its test.
void use_update_channel(updater::Channel channel, std::filesystem::path executable);

/// Asks the release channel for a newer version on a thread of its own and answers with null or
/// {"version","date","body"}, or with the check's error text. A release found is kept for
/// download_and_install_update.
void check_for_update(Responder responder);

/// Downloads, checks and installs the release the last check found, on a thread of its own,
/// sending "update-progress" events through `emit`; answers null once it is installed, or the
/// reason nothing was installed. One download at a time.
void download_and_install_update(EventEmitter emit, Responder responder);

/// A dialog's picked paths as the page receives them: null when cancelled, one path as a
/// string, several (a multiple open dialog) as an array.
std::string picked_json(const std::vector<std::string>& paths, bool multiple);

}  // namespace tessork::app::facility
