#include "shell/shell.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell/head_start.hpp"
#include "shell/rendering.hpp"
#include "shell/scheme.hpp"
#include "shell/session_bus.hpp"
#include "shell/shell_window.hpp"
#include "stores/paths.hpp"
#include "updater/restart.hpp"
#include "util/text_result.hpp"

#ifndef TESSORK_WEB_INSPECTOR
#define TESSORK_WEB_INSPECTOR 0
#endif

namespace tessork::app::shell {

namespace {

/// Whether the web inspector can open in the window: chosen when the program is built (the
/// CMake option TESSORK_WEB_INSPECTOR), never by the environment it runs in.
constexpr bool kWebInspector = TESSORK_WEB_INSPECTOR != 0;

/// The window's native drag-and-drop handling. On, files dragged in from the desktop stop at the
/// shell and the page never sees them; off, every drag reaches the page as its own web drag
/// events, which is how the page's drags of branches and rows work.
void apply_drag_and_drop(WebKitWebView* view, bool native) {
  if (!native) return;
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time,
                                  gpointer) -> gboolean {
                     // A drag the page started itself stays the page's.
                     if (gtk_drag_get_source_widget(drag) == widget) return FALSE;
                     gtk_drag_finish(drag, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   nullptr);
}

/// The page's alert and confirmation boxes, titled with the application's name: the web view's
/// own carry "JavaScript - " and the page's address. The page waits for the answer meanwhile.
void present_script_dialogs(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(
      view, "script-dialog",
      G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        if (!confirm && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
        // "%s": the message is the page's text, never a format string.
        GtkWidget* box = gtk_message_dialog_new(
            static_cast<GtkWindow*>(data),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
            webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), kProductName);
        webkit_script_dialog_ref(dialog);
        g_signal_connect(
            box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer d) {
              auto* asked = static_cast<WebKitScriptDialog*>(d);
              if (webkit_script_dialog_get_dialog_type(asked) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(asked, response == GTK_RESPONSE_OK);
              webkit_script_dialog_close(asked);
              webkit_script_dialog_unref(asked);
              gtk_widget_destroy(GTK_WIDGET(self));
            }),
            dialog);
        gtk_widget_show(box);
        return TRUE;
      }),
      window);
}

constexpr MenuEntry kFile[] = {
    {"open", "Open Repository\u2026\tCtrl+O"},
    {"clone", "Clone Repository\u2026"},
    {"", ""},
    {"settings", "Settings\u2026"},
    {"accounts", "Accounts\u2026"},
    {"", ""},
    {"", "", true},
};
constexpr MenuEntry kRepository[] = {
    {"fetch", "Fetch"},
    {"pull", "Pull"},
    {"push", "Push"},
    {"", ""},
    {"stash", "Stash All Changes"},
    {"branch-new", "Create Branch\u2026"},
    {"tag-new", "Create Tag\u2026"},
    {"", ""},
    {"remotes", "Manage Remotes\u2026"},
    {"identity", "Identity & Accounts..."},
    {"lfs", "Git LFS Management\u2026"},
    {"", ""},
    {"close-repo", "Close Repository"},
};
constexpr MenuEntry kView[] = {
    {"view-working-tree", "Working Tree View\tCtrl+1"},
    {"view-standard", "Standard View (Log)\tCtrl+2"},
    {"", ""},
    {"palette", "Command Palette\tCtrl+K"},
    {"", ""},
    {"zoom-in", "Zoom In\tCtrl+Plus"},
    {"zoom-out", "Zoom Out\tCtrl+-"},
    {"zoom-reset", "Reset Zoom\tCtrl+0"},
};
constexpr MenuEntry kHelp[] = {
    {"shortcuts", "Keyboard Shortcuts\tCtrl+/"},
    {"", ""},
    {"about", "About Tessork"},
};
constexpr Submenu kMenu[] = {
    {"File", kFile},
    {"Repository", kRepository},
    {"View", kView},
    {"Help", kHelp},
};

// "Ctrl+Plus" -> the key and modifiers GTK draws as the accelerator text.
bool parse_shortcut(std::string_view text, guint* key, GdkModifierType* mods) {
  *mods = GdkModifierType(0);
  while (true) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    const std::string_view mod = text.substr(0, plus);
    if (mod == "Ctrl")
      *mods = GdkModifierType(*mods | GDK_CONTROL_MASK);
    else if (mod == "Shift")
      *mods = GdkModifierType(*mods | GDK_SHIFT_MASK);
    else if (mod == "Alt")
      *mods = GdkModifierType(*mods | GDK_MOD1_MASK);
    else
      return false;
    text.remove_prefix(plus + 1);
  }
  if (text == "Plus")
    *key = GDK_KEY_plus;
  else if (text == "-")
    *key = GDK_KEY_minus;
  else if (text == "/")
    *key = GDK_KEY_slash;
  else if (text.size() == 1 && g_ascii_isalnum(text[0]))
    *key = gdk_unicode_to_keyval(g_ascii_tolower(text[0]));
  else
    return false;
  return true;
}

struct MenuCallbacks {
  std::function<void(const std::string&)> on_item;
  std::function<void()> on_quit;
};

GtkWidget* text_item(const MenuEntry& entry, MenuCallbacks* callbacks) {
  const std::string_view label = entry.label;
  const auto tab = label.find('\t');
  const std::string text(label.substr(0, tab));
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  if (tab != std::string_view::npos) {
    guint key = 0;
    GdkModifierType mods{};
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (parse_shortcut(label.substr(tab + 1), &key, &mods) && GTK_IS_ACCEL_LABEL(child))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);  // drawn only, no binding
  }
  g_object_set_data_full(G_OBJECT(item), "tessork-menu-id", g_strdup(std::string(entry.id).c_str()),
                         g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                     const char* id = static_cast<const char*>(
                         g_object_get_data(G_OBJECT(self), "tessork-menu-id"));
                     auto* cb = static_cast<MenuCallbacks*>(data);
                     if (id && cb->on_item) cb->on_item(id);
                   }),
                   callbacks);
  return item;
}

// A 32x32 mark drawn in code, so the window has an icon without shipping an image file.
GdkPixbuf* window_icon() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      const int dx = x < 8 ? 8 - x : (x > 23 ? x - 23 : 0);
      const int dy = y < 8 ? 8 - y : (y > 23 ? y - 23 : 0);
      const bool inside = dx * dx + dy * dy <= 64 && x >= 1 && x <= 30 && y >= 1 && y <= 30;
      const bool mark =
          (y >= 8 && y <= 11 && x >= 9 && x <= 22) || (x >= 14 && x <= 17 && y >= 8 && y <= 24);
      p[0] = mark ? 255 : 0x3b;
      p[1] = mark ? 255 : 0x6f;
      p[2] = mark ? 255 : 0xd8;
      p[3] = inside ? 255 : 0;
    }
  return pixbuf;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kOrigin) + "/";
  if (!uri || !std::string_view(uri).starts_with(prefix)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  assets::Response r = assets::serve(path ? path : "/");
  // The stream reads the decompressed body where it is, and frees it when WebKit is done.
  const auto size = static_cast<gint64>(r.body.size());
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  // The headers given here replace all of them, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (name == "Content-Type") {
      const std::string mime = value.substr(0, value.find(';'));
      webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebContext* make_web_context() {
  const std::string data = std::string(g_get_user_data_dir()) + "/" + kAppIdentifier + "/webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + kAppIdentifier + "/webview";
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace

std::span<const Submenu> menu_layout() {
  return kMenu;
}

GtkWidget* build_menu(std::function<void(const std::string& id)> on_item,
                      std::function<void()> on_quit) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto* callbacks = new MenuCallbacks{std::move(on_item), std::move(on_quit)};
  g_object_set_data_full(G_OBJECT(bar), "tessork-menu-callbacks", callbacks,
                         [](gpointer p) { delete static_cast<MenuCallbacks*>(p); });
  for (const auto& sub : kMenu) {
    GtkWidget* top = gtk_menu_item_new_with_label(std::string(sub.title).c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : sub.entries) {
      GtkWidget* item = nullptr;
      if (entry.quit) {
        item = gtk_menu_item_new_with_mnemonic("_Quit");
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                           auto* cb = static_cast<MenuCallbacks*>(data);
                           if (cb->on_quit) cb->on_quit();
                         }),
                         callbacks);
      } else if (entry.id.empty()) {
        item = gtk_separator_menu_item_new();
      } else {
        item = text_item(entry, callbacks);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_widget_show_all(bar);
  return bar;
}

GtkWidget* find_menu_item(GtkWidget* menubar, std::string_view id) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(menubar));
  for (GList* t = tops; t && !found; t = t->next) {
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
    if (!sub) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
    for (GList* i = items; i && !found; i = i->next) {
      const char* item_id =
          static_cast<const char*>(g_object_get_data(G_OBJECT(i->data), "tessork-menu-id"));
      if (item_id && id == item_id) found = GTK_WIDGET(i->data);
    }
    g_list_free(items);
  }
  g_list_free(tops);
  return found;
}

MainWindow* open_main_window(GtkApplication* app, const AppContext& context, AppHandle handle) {
  auto* mw = new MainWindow;
  mw->events = std::make_shared<EventQueue>();
  handle.emit = make_emitter(mw->events);
  mw->handle = handle;

  GtkWidget* window = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  mw->window = GTK_WINDOW(window);
  gtk_window_set_title(mw->window, context.window.title.c_str());
  gtk_window_set_default_size(mw->window, context.window.width, context.window.height);
  gtk_window_set_resizable(mw->window, context.window.resizable);
  gtk_window_set_decorated(mw->window, context.window.decorations);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(mw->window, icon);
  g_object_unref(icon);

  WebKitWebContext* web_context = make_web_context();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  mw->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                          "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(mw->view);
  // Without a GPU, composited layers would be drawn by a software GL rasteriser: the page is
  // drawn straight into the window's images instead.
  if (cpu_drawing())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, kWebInspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  mw->events->view = mw->view;
  install_bridge(mw->view, handle,
                 FacilityTarget{mw->window, mw->view, handle.picked, handle.emit});
  install_navigation_guard(mw->view, mw->window);
  apply_drag_and_drop(mw->view, context.window.native_drag_and_drop);
  present_script_dialogs(mw->view, mw->window);
  follow_desktop_scheme(mw->view, handle.emit);

  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* mw = static_cast<MainWindow*>(data);
                     mw->events->view = nullptr;
                     delete mw;
                   }),
                   mw);
  // The web process starts with the load: the rest of the window is built meanwhile.
  webkit_web_view_load_uri(mw->view, std::string(kStartUrl).c_str());

  EventEmitter emit = handle.emit;
  GtkWindow* win = mw->window;
  mw->menubar = build_menu(
      [emit](const std::string& id) {
        std::string payload;
        core::json::append_string(payload, id);
        emit("menu", payload);
      },
      [win] { gtk_window_close(win); });
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), mw->menubar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(mw->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  gtk_window_present(mw->window);
  return mw;
}

TextResult<void> restart_process() {
  // By the executable's path: after an update the new file is there, while /proc/self/exe
  // still names the replaced one.
  return std::unexpected(
      updater::restart_as(updater::running_executable(), updater::running_arguments()));
}

}  // namespace tessork::app::shell

namespace tessork::app {

namespace {

struct StartData {
  shell::AppContext context;
  AppHandle handle;
  shell::MainWindow* window = nullptr;
};

struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string failure;
};

void forget_window_when_closed(StartData* start) {
  g_signal_connect(start->window->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<StartData*>(d)->window = nullptr;
                   }),
                   start);
}

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = shell::build_app_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

int run() {
  shell::avoid_bus_autolaunch();
  shell::choose_drawing();
  AppHandle handle;
  handle.state = std::make_shared<AppState>();
  handle.picked = std::make_shared<PickedPaths>();
  handle.restart = shell::restart_process;

  // The context is built once, on a thread of its own with a large stack, before the window.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(rc), rc);
    return 101;
  }
  // The window's class (WM_CLASS, the Wayland application id) comes from the program's name:
  // the application id, as the desktop entry is named, so that a desktop shell pairs the window
  // with its entry and icon. The name users read stays "Tessork".
  g_set_prgname(kAppIdentifier);
  g_set_application_name("Tessork");
  // GTK opens the display meanwhile: the context's check of the embedded page touches nothing
  // of GTK's.
  const bool display = gtk_init_check(nullptr, nullptr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 job.failure.c_str());
    return 101;
  }

  if (!display) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 101;
  }

  StartData start{std::move(*job.context), std::move(handle), nullptr};

  // The window and its page start before the application registers on the session bus: the
  // web process is started, and the page loads, while the registration waits for its answer.
  // The window joins the application when that activates.
  start.window = shell::open_main_window(nullptr, start.context, start.handle);
  forget_window_when_closed(&start);
  // The web view takes most of a second to show the page; the saved tab's repository is opened
  // and its graph built meanwhile, so that the page's first calls find them ready. Not before:
  // the build's reads of the packs, in this process, slowed the window's own start.
  shell::start_saved_tab(start.handle.state, start.handle.config_dir);

  GtkApplication* app = gtk_application_new(kAppIdentifier, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer data) {
                     auto* start = static_cast<StartData*>(data);
                     // The main window is the only one: a second activation shows it again.
                     if (start->window) {
                       GtkWindow* window = start->window->window;
                       if (gtk_window_get_application(window) == nullptr)
                         gtk_application_add_window(GTK_APPLICATION(a), window);
                       gtk_window_present(window);
                       return;
                     }
                     start->window =
                         shell::open_main_window(GTK_APPLICATION(a), start->context, start->handle);
                     forget_window_when_closed(start);
                   }),
                   &start);
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  if (status != 0) {
    std::fprintf(stderr, "running the application failed: the event loop ended with status %d\n",
                 status);
    return 101;
  }
  return 0;
}

}  // namespace tessork::app
