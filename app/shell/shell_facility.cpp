/*
 * Turns a facility name and JSON text from the page into a checked Call, and carries out the work
 * that needs no window: the version answer, the update check and the update install. Decoding goes
 * from the name to the shape of the arguments to the fields of that one facility, and a failure
 * comes back as text. The two update functions share one Updater: a check stores the release it
 * found and an install reads it, so a check has to come first. Both copy what they need under the
 * mutex, work on a detached thread and answer through their Responder.
 */
#include "shell/shell_facility.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/frame.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "stores/paths.hpp"
#include "updater/install.hpp"
#include "updater/restart.hpp"
#include "updater/update_check.hpp"

namespace tessork::app::facility {

namespace json = core::json;

namespace {

// Each name here needs its own branch in parse_call: a listed name without one would pass the
// check and come back as a default Call, whose kind is AppVersion.
constexpr std::string_view kNames[] = {
    "app_version", "set_title",   "set_zoom",       "toggle_maximize",
    "dialog_open", "dialog_save", "dialog_message", "open_url",
    "open_path",   "reveal_item", "updater_check",  "updater_download_and_install",
};

std::string bad_args(std::string_view name, std::string_view why) {
  return core::text::cat("invalid args for shell facility ", name, ": ", why);
}

/// A text the call may leave out (absent or null: empty).
TextResult<std::string> opt_text(const Args& args, std::string_view key) {
  auto s = args.opt_string(key);
  if (!s) return Fail(s.error());
  return s->value_or(std::string());
}

// Absent or null filters give an empty list. One bad filter or extension fails the whole call,
// while an "extensions" value that is not an array leaves that filter without extensions.
TextResult<std::vector<Filter>> filters(const json::Value& args) {
  std::vector<Filter> out;
  const json::Value* v = args.type == json::Value::Type::Object ? args.find("filters") : nullptr;
  if (!v || v->is_null()) return out;
  if (v->type != json::Value::Type::Array)
    return Fail(json::invalid_type(*v, "a sequence of filters"));
  for (const auto& f : v->array) {
    if (f.type != json::Value::Type::Object) return Fail(json::invalid_type(f, "a filter object"));
    Filter filter;
    auto name = opt_text(Args::facility(f), "name");
    if (!name) return Fail(name.error());
    filter.name = *name;
    const json::Value* ext = f.find("extensions");
    if (ext && ext->type == json::Value::Type::Array) {
      for (const auto& e : ext->array) {
        auto s = json::read_string(e);
        if (!s) return Fail(s.error());
        std::string x = *s;
        // One leading dot is dropped, so ".patch" and "patch" both become "patch"; "." alone
        // becomes empty and is refused below.
        if (x.starts_with('.')) x.erase(0, 1);
        // A pattern character in an extension would widen the filter beyond what it names.
        if (x.empty() || x.find_first_of("*?[]/") != std::string::npos)
          return Fail(json::invalid_value(x, "a file extension"));
        filter.extensions.push_back(std::move(x));
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The bytes are taken as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative,
// count as below 0x20 and be refused.
bool has_control_chars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Checks the form only, not whether the path exists. A zero byte is refused because a C function
// given the path would stop there and act on a shorter one.
TextResult<std::string> absolute_path(const Args& args) {
  auto p = args.string("path");
  if (!p) return p;
  if (p->empty() || p->front() != '/' || p->find('\0') != std::string::npos)
    return Fail(core::text::cat("not an absolute path: ", core::text::excerpt(*p)));
  return p;
}

}  // namespace

// The span views a constant array, so it stays valid for the whole run.
std::span<const std::string_view> allowed_names() {
  return kNames;
}

bool is_allowed(std::string_view name) {
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::string not_allowed(std::string_view name) {
  return core::text::cat("shell facility ", core::text::excerpt(name), " is not allowed");
}

bool url_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || has_control_chars(url)) return false;
  const std::string scheme = core::text::to_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  return scheme == "mailto" || scheme == "tel";
}

TextResult<Call> parse_call(std::string_view name, std::string_view args_json) {
  if (!is_allowed(name)) return Fail(not_allowed(name));
  json::Value args;
  if (!args_json.empty()) {
    auto parsed = json::parse(args_json);
    if (!parsed) return Fail(bad_args(name, parsed.error().message));
    args = std::move(*parsed);
  }
  // Null passes as well as an object, so a facility without required fields can be called with no
  // arguments; an array, string or number is refused before a field is read.
  if (!args.is_null() && args.type != json::Value::Type::Object)
    return Fail(bad_args(name, json::invalid_type(args, "an arguments object")));

  const Args fields = Args::facility(args);
  Call call;
  auto fail = [&](const std::string& why) { return Fail(bad_args(name, why)); };
  if (name == "app_version") {
    call.kind = Kind::AppVersion;
  } else if (name == "updater_check") {
    call.kind = Kind::UpdateCheck;
  } else if (name == "updater_download_and_install") {
    call.kind = Kind::UpdateInstall;
  } else if (name == "toggle_maximize") {
    call.kind = Kind::ToggleMaximize;
  } else if (name == "set_title") {
    call.kind = Kind::SetTitle;
    auto t = fields.string("title");
    if (!t) return fail(t.error());
    call.text = *t;
  } else if (name == "set_zoom") {
    call.kind = Kind::SetZoom;
    const json::Value* f = args.type == json::Value::Type::Object ? args.find("factor") : nullptr;
    if (!f) return fail(json::missing_field("factor"));
    double factor = 0;
    // A whole factor such as 2 arrives as Unsigned and 1.5 as Float, so both are accepted; a value
    // of another type is reported as a type error before the range is looked at.
    if (f->type == json::Value::Type::Float)
      factor = f->number;
    else if (f->type == json::Value::Type::Unsigned)
      factor = static_cast<double>(f->uint);
    else
      return fail(json::invalid_type(*f, "a number"));
    // WebKit draws nothing useful outside this range, and a huge factor freezes the view.
    if (!std::isfinite(factor) || factor < 0.2 || factor > 5.0)
      return fail(json::invalid_value(json::describe(*f), "a zoom factor from 0.2 to 5"));
    call.number = factor;
  } else if (name == "dialog_open") {
    call.kind = Kind::DialogOpen;
    // All fields are read first and their errors tested afterwards in a fixed order, so with
    // several bad fields the page is told of the title first.
    auto title = opt_text(fields, "title");
    auto dir = fields.get<bool>(defaulted("directory"));
    auto multi = fields.get<bool>(defaulted("multiple"));
    auto def = opt_text(fields, "defaultPath");
    auto f = filters(args);
    if (!title) return fail(title.error());
    if (!dir) return fail(dir.error());
    if (!multi) return fail(multi.error());
    if (!def) return fail(def.error());
    if (!f) return fail(f.error());
    call.open = {*title, *dir, *multi, *def, std::move(*f)};
  } else if (name == "dialog_save") {
    call.kind = Kind::DialogSave;
    auto title = opt_text(fields, "title");
    auto def = opt_text(fields, "defaultPath");
    auto f = filters(args);
    if (!title) return fail(title.error());
    if (!def) return fail(def.error());
    if (!f) return fail(f.error());
    call.save = {*title, *def, std::move(*f)};
  } else if (name == "dialog_message") {
    call.kind = Kind::DialogMessage;
    auto message = fields.string("message");
    auto title = opt_text(fields, "title");
    auto kind = opt_text(fields, "kind");
    auto buttons = opt_text(fields, "buttons");
    if (!message) return fail(message.error());
    if (!title) return fail(title.error());
    if (!kind) return fail(kind.error());
    if (!buttons) return fail(buttons.error());
    call.message.message = *message;
    call.message.title = *title;
    // An empty or absent kind keeps the default "info" from MessageDialog, and buttons below keep
    // "ok" in the same way.
    if (!kind->empty()) {
      if (*kind != "info" && *kind != "warning" && *kind != "error")
        return fail(json::invalid_value(*kind, "info, warning or error"));
      call.message.kind = *kind;
    }
    if (!buttons->empty()) {
      if (*buttons != "ok" && *buttons != "ok-cancel" && *buttons != "yes-no")
        return fail(json::invalid_value(*buttons, "ok, ok-cancel or yes-no"));
      call.message.buttons = *buttons;
    }
  } else if (name == "open_url") {
    call.kind = Kind::OpenUrl;
    auto url = fields.string("url");
    if (!url) return fail(url.error());
    // This refusal does not go through fail, so its text lacks the "invalid args" prefix: the
    // argument is well formed but not permitted.
    if (!url_allowed(*url))
      return Fail(core::text::cat("opening ", core::text::excerpt(*url),
                                  " is not allowed: only http, https, mailto and tel URLs"));
    call.text = *url;
  } else if (name == "open_path" || name == "reveal_item") {
    call.kind = name == "open_path" ? Kind::OpenPath : Kind::RevealItem;
    auto p = absolute_path(fields);
    if (!p) return fail(p.error());
    call.text = *p;
  }
  return call;
}

std::string app_version_json() {
  json::Writer w;
  json::Object{w}("name", kProductName)("version", kVersion)("identifier", kAppIdentifier);
  return w.out;
}

namespace {

/// The updater's settings and what its last check found: the download installs exactly the
/// release the page was shown, never an address the page names.
struct Updater {
  // Guards channel, target and found, which are read and written from several threads; installing
  // is atomic and is used without the lock.
  std::mutex mutex;
  updater::Channel channel = updater::build_channel();
  updater::InstallTarget target{updater::running_executable()};
  std::optional<updater::Release> found;
  std::atomic<bool> installing = false;
};

// Built on first use, which C++ makes safe even when two threads arrive together.
Updater& the_updater() {
  static Updater u;
  return u;
}

}  // namespace

// A check or download already past its copying step goes on with the old values; the next one sees
// these.
void use_update_channel(updater::Channel channel, std::filesystem::path executable) {
  auto& u = the_updater();
  std::lock_guard lock(u.mutex);
  u.channel = std::move(channel);
  u.target.executable = std::move(executable);
}

void check_for_update(Responder responder) {
  // The network read must not hold up the caller's thread (the window's event loop).
  std::thread([responder = std::move(responder)] {
    auto& u = the_updater();
    updater::Channel channel;
    std::filesystem::path executable;
    {
      // The lock is held just for the copies, so other callers do not wait for the network read.
      std::lock_guard lock(u.mutex);
      channel = u.channel;
      executable = u.target.executable;
    }
    // What an install killed midway left beside the executable goes with the next check.
    updater::remove_leftovers(executable);
    auto found = updater::check(channel, kVersion);
    if (found) {
      {
        // Stored before the answer goes out, so a page that asks for the install at once finds the
        // release. A failed check does not come here and leaves the earlier result in place.
        std::lock_guard lock(u.mutex);
        u.found = *found;
      }
      responder.resolve(updater::release_json(*found));
    } else {
      responder.reject(found.error());
    }
  }).detach();
}

void download_and_install_update(EventEmitter emit, Responder responder) {
  auto& u = the_updater();
  updater::Channel channel;
  updater::InstallTarget target;
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(u.mutex);
    channel = u.channel;
    target = u.target;
    release = u.found;
  }
  // Tested before the installing flag is taken, so this early return cannot leave the flag set and
  // block later installs.
  if (!release)
    return responder.reject("No update has been found to install: check for updates first.");
  // Sets and tests the flag in one step: of two calls at the same moment, one gets false and goes
  // on, the other gets true and is refused.
  if (u.installing.exchange(true))
    return responder.reject("An update is already being downloaded.");
  std::thread([channel = std::move(channel), target = std::move(target),
               release = std::move(*release), emit = std::move(emit),
               responder = std::move(responder)] {
    auto done = updater::download_and_install(
        channel, release, kVersion, target, [&](const updater::DownloadEvent& e) {
          // Runs during the download, away from the caller's thread, which EventEmitter allows;
          // without an emitter the progress is dropped.
          if (emit) emit(std::string(kUpdateProgressEvent), updater::event_json(e));
        });
    // Cleared before the answer is sent, so a page that retries on receiving an error is not told
    // that a download is still running.
    the_updater().installing = false;
    if (done)
      responder.resolve("null");
    else
      responder.reject(done.error());
  }).detach();
}

// The shape follows the request, not the number of paths: a single "/a" gives ["/a"] when multiple
// is set and "/a" otherwise. No paths gives null in both cases, not an empty array.
std::string picked_json(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return "null";
  if (!multiple) return json::to_json(paths.front());
  return json::to_json(paths);
}

}  // namespace tessork::app::facility
