// The page's connection to the backend inside the window: IPC calls with replies, shell
// facility calls, and backend events delivered to the page as JSON data.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "commands/dispatch.hpp"
#include "state/events.hpp"

namespace tessork::app::shell {

/// The message handler names the page posts to: backend commands and shell facilities.
inline constexpr const char* kCommandHandler = "tessork";
inline constexpr const char* kFacilityHandler = "tessorkShell";

/// Backend events waiting for the main loop, in the order they were sent.
struct EventQueue {
  std::mutex mutex;
  std::deque<std::string> scripts;
  bool flush_scheduled = false;
  /// Main thread only; cleared when the view goes away.
  WebKitWebView* view = nullptr;
};

/// The script that raises one backend event in the page: the event travels as a JSON string
/// literal through JSON.parse, never as script text.
std::string event_script(const std::string& name, const std::string& payload_json);

/// An emitter callable from any thread that delivers each event to the queue's view, in order.
EventEmitter make_emitter(std::shared_ptr<EventQueue> queue);

/// Where facility calls act: the window, its view, the record of picked paths, and the
/// page's events (the updater's progress).
struct FacilityTarget {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PickedPaths> picked;
  EventEmitter emit;
};

/// Registers both message handlers on the view's content manager. Calls are taken only while
/// the view shows a page of the application's own origin. `handle` and `target` are kept for
/// the life of the view.
void install_bridge(WebKitWebView* view, AppHandle handle, FacilityTarget target);

/// Blocks every navigation away from the application's own origin; a link the user followed
/// to an http, https, mailto or tel URL goes to the desktop's opener instead.
void install_navigation_guard(WebKitWebView* view, GtkWindow* window);

}  // namespace tessork::app::shell
