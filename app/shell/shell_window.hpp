// The main window's parts, for start-up and for the tests that drive a real window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_context.hpp"
#include "util/text_result.hpp"

namespace tessork::app::shell {

/// One entry of the native menu: a text item (id and label, the part after "\t" being the
/// shortcut shown), a separator (empty id and label), or the shell's Quit item.
struct MenuEntry {
  std::string_view id;
  std::string_view label;
  bool quit = false;
};

struct Submenu {
  std::string_view title;
  std::span<const MenuEntry> entries;
};

/// The native menu: File, Repository, View, Help. Item ids are what the page receives.
std::span<const Submenu> menu_layout();

/// Builds the menu bar; each text item's activation calls `on_item` with its id, Quit calls
/// `on_quit`. Shortcut texts are shown as accelerators but bind no key: the page handles keys.
GtkWidget* build_menu(std::function<void(const std::string& id)> on_item,
                      std::function<void()> on_quit);

/// The text item with this id in a menu bar built by build_menu, or null.
GtkWidget* find_menu_item(GtkWidget* menubar, std::string_view id);

/// The main window with everything it is made of; owned by the window (freed when it closes).
struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menubar = nullptr;
  std::shared_ptr<EventQueue> events;
  AppHandle handle;
};

/// Creates the main window for `context` (inside `app` when given), with its menu, its web view
/// on the application's scheme, the bridge and the navigation guard, and starts loading the
/// page. `handle` needs the state and the picked-paths record; its emitter is filled in here.
MainWindow* open_main_window(GtkApplication* app, const AppContext& context, AppHandle handle);

/// Starts the running program's executable (by its path) anew with the arguments it was
/// started with, and ends this process with status 0; returns only when the new one cannot
/// start, and then this one carries on.
TextResult<void> restart_process();

}  // namespace tessork::app::shell
