// A real main window under a real display (Xvfb in CI): the page from the embedded assets on
// the application's scheme, the IPC bridge, the events and the menu, driven in-process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <cmath>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_window.hpp"

// Last: Xlib's macros (Bool, Status, None) would rename what the headers above declare.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tessork::app {
namespace {

using namespace std::chrono_literals;

// How many times slower than on an idle machine this run goes (scripts/test measures it with
// scripts/time-factor): a wait for the window grows by it, a fixed pause does not.
double time_factor() {
  const char* text = std::getenv("TESSORK_TIME_FACTOR");
  const double factor = text ? std::strtod(text, nullptr) : 1.0;
  return factor > 1.0 ? factor : 1.0;
}

bool spin_while(const std::function<bool()>& done, std::chrono::steady_clock::time_point end) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto grown = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(double(timeout.count()) * time_factor()));
  return spin_while(done, std::chrono::steady_clock::now() + grown);
}

void spin_for(std::chrono::milliseconds time) {
  spin_while([] { return false; }, std::chrono::steady_clock::now() + time);
}

// Runs an async function body in the page and returns its awaited result as JSON; an exception
// becomes "error: MESSAGE".
std::string page_call(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  };
  // Shared with the callback: a call that outlives its wait (the test has failed by then) still
  // has somewhere to write its answer.
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
        Out* out = held->get();
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (!v) {
          out->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          out->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        }
        out->done = true;
      },
      new std::shared_ptr<Out>(out));
  EXPECT_TRUE(spin_until([&] { return out->done; })) << body;
  return out->text;
}

// Posts one message to a bridge handler; the reply (the envelope as JSON text) as [ok, value or
// error].
std::string bridge_call(WebKitWebView* view, const std::string& handler,
                        const std::string& message) {
  return page_call(view, "const r = JSON.parse(await window.webkit.messageHandlers." + handler +
                             ".postMessage(" + message +
                             ")); return [r.ok, r.ok ? r.value : r.error];");
}

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = new shell::AppContext(shell::build_app_context());
    AppHandle handle;
    handle.state = std::make_shared<AppState>();
    handle.picked = std::make_shared<PickedPaths>();
    window_ = shell::open_main_window(nullptr, *context_, handle);
    // The page's frame is there once its module has run; its home tab is always drawn.
    ASSERT_TRUE(spin_until(
        [] {
          return page_call(view(),
                           "return document.querySelector('[aria-label=\"Home\"]') !== null;") ==
                 "true";
        },
        30s))
        << "page did not start";
  }
  static void TearDownTestSuite() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_->window));
    window_ = nullptr;
    spin_for(100ms);
    delete context_;
  }

  static std::string text_of(const std::string& testid) {
    return page_call(view(), "return document.querySelector('[data-testid=\"" + testid +
                                 "\"]')?.textContent ?? null;");
  }
  static WebKitWebView* view() { return window_->view; }

  static inline shell::AppContext* context_ = nullptr;
  static inline shell::MainWindow* window_ = nullptr;
};

TEST_F(ShellWindow, PageComesFromTheEmbeddedAssetsAndItsStylesheetApplies) {
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tessork://localhost/index.html");
  // Only the test transport hands the page's ipc module to scripts; here the page uses the bridge.
  EXPECT_EQ(page_call(view(), "return '__tessorkIpc' in window;"), "false");
  // A stylesheet served with the wrong type would be refused and leave the default colours.
  const std::string bg =
      page_call(view(), "return getComputedStyle(document.body).backgroundColor;");
  EXPECT_TRUE(bg == "\"rgb(247, 247, 249)\"" || bg == "\"rgb(23, 23, 28)\"") << bg;
  EXPECT_EQ(page_call(view(), "return window.isSecureContext;"), "true");
  EXPECT_EQ(page_call(view(), "return location.origin;"), "\"tessork://localhost\"");
}

TEST_F(ShellWindow, WindowCarriesTheApplicationIconAs32By32Rgba) {
  GdkPixbuf* icon = gtk_window_get_icon(window_->window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  // Not one flat colour: the mark stands out from its ground, and the corners are transparent.
  const guchar* px = gdk_pixbuf_get_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  EXPECT_EQ(px[3], 0);
  EXPECT_NE(std::memcmp(px + 16 * stride + 16 * 4, px + 28 * stride + 4 * 4, 3), 0);
}

TEST_F(ShellWindow, UnknownCommandIsRejectedWithItsName) {
  EXPECT_EQ(bridge_call(view(), "tessork", "{cmd: 'no_such_command', args: {}}"),
            R"([false,"Command no_such_command not found"])");
  // Names are matched exactly: no trimming, no case folding.
  EXPECT_EQ(bridge_call(view(), "tessork", "{cmd: 'Restart_app', args: {}}"),
            R"([false,"Command Restart_app not found"])");
  EXPECT_EQ(bridge_call(view(), "tessork", "{args: {}}"),
            R"([false,"an IPC call needs a command name"])");
}

TEST_F(ShellWindow, KnownCommandReceivesItsArguments) {
  // A missing key is reported by the command itself, so the call reached the dispatcher with
  // its arguments (and nothing was launched).
  const std::string answer =
      bridge_call(view(), "tessork", "{cmd: 'open_in_editor', args: {editor: 'x'}}");
  EXPECT_TRUE(answer.starts_with("[false,")) << answer;
  EXPECT_NE(answer.find("missing required key path"), std::string::npos) << answer;
}

TEST_F(ShellWindow, CallThatEndsWithoutAnswerIsRejectedNotLeftHanging) {
  // This window's handle has no restart function, so the command returns without answering.
  EXPECT_EQ(bridge_call(view(), "tessork", "{cmd: 'restart_app', args: {}}"),
            R"([false,"the call ended without an answer"])");
}

TEST_F(ShellWindow, MenuActivationReachesThePageAsAMenuEvent) {
  page_call(view(),
            "window.__menus = []; window.addEventListener('tessork:event', (e) => e.detail.event "
            "=== 'menu' && window.__menus.push(e.detail.payload)); return null;");
  GtkWidget* item = shell::find_menu_item(window_->menubar, "zoom-in");
  ASSERT_NE(item, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "identity")));
  EXPECT_TRUE(spin_until([] {
    return page_call(view(), "return window.__menus.join(',');") == "\"zoom-in,identity\"";
  }));
  // The page acts on an item: About reads the version through the shell bridge and shows it.
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "about")));
  EXPECT_TRUE(spin_until([] {
    const std::string box = text_of("about-box");
    return box.find("Version 0.2.0") != std::string::npos;
  })) << text_of("about-box");
  page_call(view(),
            "document.querySelector('[data-testid=\"about-box\"] "
            "button[title=\"Close\"]')?.click(); return null;");
}

TEST_F(ShellWindow, ZoomMenuItemsZoomTheWebViewThroughThePage) {
  // The menu binds no keys; the page hears each item and sets the web view's zoom itself.
  const auto zoom_is = [](double want) {
    return spin_until(
        [want] { return std::abs(webkit_web_view_get_zoom_level(view()) - want) < 1e-6; });
  };
  // Other tests share the window and may have zoomed it already.
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "zoom-reset")));
  ASSERT_TRUE(zoom_is(1.0)) << webkit_web_view_get_zoom_level(view());
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "zoom-in")));
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "zoom-in")));
  EXPECT_TRUE(zoom_is(1.2)) << webkit_web_view_get_zoom_level(view());
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "zoom-out")));
  EXPECT_TRUE(zoom_is(1.1)) << webkit_web_view_get_zoom_level(view());
  gtk_menu_item_activate(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "zoom-reset")));
  EXPECT_TRUE(zoom_is(1.0)) << webkit_web_view_get_zoom_level(view());
}

TEST_F(ShellWindow, EventsArriveInOrderAsData) {
  page_call(view(),
            "window.__seen = []; window.addEventListener('tessork:event', (e) => "
            "window.__seen.push(e.detail)); return null;");
  const std::string nasty = "\\\"); window.__pwned = true; (\\\"\xE2\x80\xA8</script>";
  std::thread sender([&] {
    for (int i = 0; i < 50; ++i)
      window_->handle.emit("op-progress", "{\"path\":\"/r\",\"op\":\"fetch\",\"line\":\"" +
                                              std::to_string(i) + nasty + "\"}");
  });
  sender.join();
  ASSERT_TRUE(spin_until([] { return page_call(view(), "return window.__seen.length;") == "50"; }));
  EXPECT_EQ(page_call(view(),
                      "return window.__seen.every((d, i) => d.event === 'op-progress' && "
                      "d.payload.line.startsWith(String(i) + '\"); window'));"),
            "true");
  EXPECT_EQ(page_call(view(), "return window.__pwned === true;"), "false");
}

TEST_F(ShellWindow, InlineScriptIsBlockedByThePolicy) {
  const std::string result = page_call(view(), R"(
    const violation = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    const directive = await Promise.race([violation, new Promise((r) => setTimeout(() => r('none'), 3000))]);
    return { ran: window.__inlineRan === true, directive };
  )");
  EXPECT_NE(result.find(R"("ran":false)"), std::string::npos) << result;
  EXPECT_NE(result.find("script-src"), std::string::npos) << result;
}

TEST_F(ShellWindow, PathsOutsideTheTableAreNotFound) {
  EXPECT_EQ(page_call(view(), "return (await fetch('/no/such/file.js')).status;"), "404");
  EXPECT_EQ(page_call(view(), "return (await fetch('/index.html')).headers.get('content-type');"),
            "\"text/html; charset=utf-8\"");
}

TEST_F(ShellWindow, FacilitiesOutsideTheAllowListAreRefused) {
  EXPECT_EQ(bridge_call(view(), "tessorkShell", "{name: 'close_window', args: {}}"),
            R"([false,"shell facility close_window is not allowed"])");
  const std::string file_url =
      page_call(view(),
                "return await window.webkit.messageHandlers.tessorkShell.postMessage({name: "
                "'open_url', args: {url: 'file:///etc/passwd'}});");
  EXPECT_NE(file_url.find("is not allowed"), std::string::npos) << file_url;
  EXPECT_EQ(bridge_call(view(), "tessorkShell", "{name: 'set_zoom', args: {factor: 1.5}}"),
            R"([true,null])");
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view()), 1.5);
  bridge_call(view(), "tessorkShell", "{name: 'set_zoom', args: {factor: 1}}");
}

GtkWidget* find_message_dialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(all);
  return found;
}

TEST_F(ShellWindow, MessageDialogAnswersWithTheUsersChoice) {
  const std::pair<int, const char*> cases[] = {{GTK_RESPONSE_YES, "[true,true]"},
                                               {GTK_RESPONSE_NO, "[true,false]"},
                                               {GTK_RESPONSE_DELETE_EVENT, "[true,false]"}};
  for (const auto& [response, expected] : cases) {
    page_call(view(), R"(window.__answer = window.webkit.messageHandlers.tessorkShell.postMessage(
        {name: 'dialog_message', args: {message: '%s <b>not markup</b>', buttons: 'yes-no', kind: 'warning'}});
        return null;)");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = find_message_dialog()) != nullptr; }));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "%s <b>not markup</b>");
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    EXPECT_EQ(
        page_call(view(), "const r = JSON.parse(await window.__answer); return [r.ok, r.value];"),
        expected);
  }
}

GtkWidget* find_file_dialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(all);
  return found;
}

TEST_F(ShellWindow, SaveDialogRecordsThePickedPathAndCancelPicksNothing) {
  char tmpl[] = "/tmp/tessork-dialog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string chosen = dir + "/out.patch";

  page_call(view(),
            "window.__pick = window.webkit.messageHandlers.tessorkShell.postMessage("
            "{name: 'dialog_save', args: {title: 'Export', defaultPath: '" +
                dir + "/x.patch'}}); return null;");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = find_file_dialog()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "out.patch");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(page_call(view(), "const r = JSON.parse(await window.__pick); return [r.ok, r.value];"),
            "[true,\"" + chosen + "\"]");
  EXPECT_TRUE(window_->handle.picked->contains(PickedPaths::Kind::Save, chosen));
  EXPECT_FALSE(window_->handle.picked->contains(PickedPaths::Kind::Open, chosen));

  page_call(view(),
            "window.__pick = window.webkit.messageHandlers.tessorkShell.postMessage("
            "{name: 'dialog_open', args: {directory: true}}); return null;");
  ASSERT_TRUE(spin_until([&] { return (dialog = find_file_dialog()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(page_call(view(), "const r = JSON.parse(await window.__pick); return [r.ok, r.value];"),
            "[true,null]");
  rmdir(dir.c_str());
}

// The warnings and criticals GTK, GDK and GObject log while one of these lives, kept instead
// of printed: GTK reports a widget used after it went away that way, and carries on.
class GtkComplaints {
 public:
  GtkComplaints() {
    for (const char* domain : kDomains)
      handlers_.push_back(g_log_set_handler(domain, kLevels, &GtkComplaints::keep, this));
  }
  ~GtkComplaints() {
    for (std::size_t i = 0; i < handlers_.size(); ++i)
      g_log_remove_handler(kDomains[i], handlers_[i]);
  }
  GtkComplaints(const GtkComplaints&) = delete;
  GtkComplaints& operator=(const GtkComplaints&) = delete;

  std::string text() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject"};
  static constexpr auto kLevels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL |
                                                 G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

  static void keep(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
    auto* self = static_cast<GtkComplaints*>(data);
    std::lock_guard lock(self->mutex_);
    self->seen_ += std::string(domain ? domain : "") + ": " + (message ? message : "") + "\n";
  }

  mutable std::mutex mutex_;
  std::string seen_;
  std::vector<guint> handlers_;
};

// Whether `widget` is on the screen, where the X server can deliver a click to it.
bool on_screen(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return gtk_widget_get_mapped(widget) && window && gdk_window_is_viewable(window) &&
         gtk_widget_get_allocated_width(widget) > 1;
}

// The pointer moved to the middle of `widget` and its first button pressed and let go through
// the X server's test input, which comes to GTK as a user's mouse does.
void click(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int x = 0;
  int y = 0;
  // A button draws in its parent's window, where its allocation is counted from.
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
  XTestFakeMotionEvent(display, -1, x + a.x + a.width / 2, y + a.y + a.height / 2, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// A key pressed and let go on the keyboard, with Ctrl and with Shift where the key's symbol
// needs it, through the X server's test input.
void press_key(GtkWidget* widget, guint keyval, bool control = false) {
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
  const KeyCode code = XKeysymToKeycode(display, keyval);
  const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keyval;
  const KeyCode control_code = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  if (control) XTestFakeKeyEvent(display, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display, control_code, False, CurrentTime);
  XFlush(display);
}

// What the page got from a dialog it asked for, and what GTK complained of meanwhile.
struct Answered {
  std::string value;  ///< [ok, value or error] as JSON, or why there is none
  std::string complaints;
};

// Runs `ask` in the page (a script that stores what comes back in window.__answer), waits for
// the dialog `find` finds, answers it as `answer` does, and gives what the page received once it
// is there. A dialog that takes no answer is cancelled, so that no test after this one finds it.
Answered answer_dialog(WebKitWebView* view, const std::string& ask,
                       const std::function<GtkWidget*()>& find,
                       const std::function<void(GtkWidget*)>& answer) {
  GtkComplaints complaints;
  page_call(view, "window.__answer = undefined; " + ask + "; return null;");
  GtkWidget* dialog = nullptr;
  if (!spin_until([&] { return (dialog = find()) != nullptr && on_screen(dialog); }))
    return {"no dialog was shown", complaints.text()};
  answer(dialog);
  const bool answered = spin_until(
      [&] { return page_call(view, "return window.__answer !== undefined;") == "true"; }, 10s);
  if (!answered) {
    if ((dialog = find())) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    spin_for(200ms);
    return {"the page got no answer", complaints.text()};
  }
  const std::string value = page_call(view, "return window.__answer;");
  // What GTK does after the answer: the rest of the click or key, and the dialog going away.
  spin_for(500ms);
  return {value, complaints.text()};
}

// The script that asks the shell for `facility` with `args` (an object in script) and keeps
// the reply as [ok, value or error].
std::string ask_shell(const std::string& facility, const std::string& args) {
  return "window.webkit.messageHandlers.tessorkShell.postMessage({name: '" + facility +
         "', args: " + args +
         "}).then((r) => { const e = JSON.parse(r); window.__answer = [e.ok, e.ok ? e.value : "
         "e.error]; })";
}

// A click on the dialog's button for `response`.
std::function<void(GtkWidget*)> click_response(int response) {
  return [response](GtkWidget* dialog) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(spin_until([&] { return on_screen(button); }));
    click(button);
  };
}

// Ctrl+L, which opens the chooser's location field, then `path` typed there, and Enter.
std::function<void(GtkWidget*)> type_location(const std::string& path) {
  return [path](GtkWidget* dialog) {
    press_key(dialog, GDK_KEY_l, true);
    for (const char c : path) press_key(dialog, gdk_unicode_to_keyval(static_cast<guchar>(c)));
    // A moment for the chooser to read the folder, as it has while a user types: an Enter
    // before that opens nothing in a files chooser.
    spin_for(300ms);
    press_key(dialog, GDK_KEY_Return);
  };
}

TEST_F(ShellWindow, AFolderChosenByAClickReachesThePageAndLeavesGtkQuiet) {
  char tmpl[] = "/tmp/tessork-chosen-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const Answered got = answer_dialog(
      view(), ask_shell("dialog_open", "{directory: true, defaultPath: '" + dir + "'}"),
      find_file_dialog, click_response(GTK_RESPONSE_ACCEPT));
  EXPECT_EQ(got.value, "[true,\"" + dir + "\"]");
  EXPECT_EQ(got.complaints, "");
  EXPECT_EQ(find_file_dialog(), nullptr);
  rmdir(dir.c_str());
}

// Asked for no folder of its own, GTK's chooser opens on its list of recently used files, where
// Open takes nothing typed: Enter after a typed path did nothing, and the list's own handling of
// keys and clicks there logs GTK criticals. The chooser starts in the home folder instead.
TEST_F(ShellWindow, APathTypedIntoAChooserAskedForNoFolderReachesThePage) {
  char tmpl[] = "/tmp/tessork-typed-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string folder = dir + "/Inner-1";
  const std::string file = dir + "/fix.patch";
  mkdir(folder.c_str(), 0700);
  std::fclose(std::fopen(file.c_str(), "w"));
  const std::pair<const char*, std::string> cases[] = {{"{directory: true}", folder},
                                                       {"{directory: false}", file}};
  for (const auto& [args, typed] : cases) {
    const Answered got = answer_dialog(view(), ask_shell("dialog_open", args), find_file_dialog,
                                       type_location(typed));
    EXPECT_EQ(got.value, "[true,\"" + typed + "\"]") << args;
    EXPECT_EQ(got.complaints, "") << args;
  }
  EXPECT_EQ(find_file_dialog(), nullptr);
  unlink(file.c_str());
  rmdir(folder.c_str());
  rmdir(dir.c_str());
}

// The shell's other dialogs, each answered by a click on its button, as the chooser above.
TEST_F(ShellWindow, EveryOtherDialogAnsweredByAClickReachesThePageAndLeavesGtkQuiet) {
  char tmpl[] = "/tmp/tessork-clicked-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  struct Case {
    const char* name;
    std::string ask;
    std::function<GtkWidget*()> find;
    int response;
    std::string expected;
  };
  const Case cases[] = {
      {"save dialog", ask_shell("dialog_save", "{defaultPath: '" + dir + "/out.patch'}"),
       find_file_dialog, GTK_RESPONSE_ACCEPT, "[true,\"" + dir + "/out.patch\"]"},
      {"message box", ask_shell("dialog_message", "{message: 'Go on?', buttons: 'ok-cancel'}"),
       find_message_dialog, GTK_RESPONSE_OK, "[true,true]"},
      // The page's own confirmation box, which the shell shows as a message box.
      {"confirmation box", "setTimeout(() => { window.__answer = [confirm('Go on?')]; }, 200)",
       find_message_dialog, GTK_RESPONSE_OK, "[true]"},
  };
  for (const Case& c : cases) {
    const Answered got = answer_dialog(view(), c.ask, c.find, click_response(c.response));
    EXPECT_EQ(got.value, c.expected) << c.name;
    EXPECT_EQ(got.complaints, "") << c.name;
    EXPECT_EQ(c.find(), nullptr) << c.name;
  }
  rmdir(dir.c_str());
}

TEST_F(ShellWindow, NavigationAwayFromTheOwnOriginIsBlocked) {
  page_call(view(), "location.href = 'https://example.invalid/'; return null;");
  spin_for(500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tessork://localhost/index.html");
  EXPECT_EQ(page_call(view(), "return window.open('https://example.invalid/') === null;"), "true");
}

// The inspector opens only in a build made with the setting, never by the environment.
TEST_F(ShellWindow, InspectorFollowsTheBuildSetting) {
  EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view())) != 0,
            TESSORK_WEB_INSPECTOR != 0);
}

// The menu's structure: submenus, ids, labels, separators and the Quit item, with shortcuts
// drawn as accelerators but bound to nothing.
TEST_F(ShellWindow, MenuMatchesItsLayoutAndBindsNoKeys) {
  GList* tops = gtk_container_get_children(GTK_CONTAINER(window_->menubar));
  const auto layout = shell::menu_layout();
  ASSERT_EQ(g_list_length(tops), layout.size());
  int text_items = 0, separators = 0, quits = 0;
  std::size_t s = 0;
  for (GList* t = tops; t; t = t->next, ++s) {
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)), std::string(layout[s].title));
    GList* items = gtk_container_get_children(
        GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data))));
    ASSERT_EQ(g_list_length(items), layout[s].entries.size());
    std::size_t e = 0;
    for (GList* i = items; i; i = i->next, ++e) {
      const auto& entry = layout[s].entries[e];
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
        EXPECT_TRUE(entry.id.empty() && !entry.quit);
        ++separators;
        continue;
      }
      if (entry.quit) {
        ++quits;
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(e + 1, layout[s].entries.size());
        continue;
      }
      ++text_items;
      const std::string label(entry.label);
      EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), label.substr(0, label.find('\t')));
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(i->data));
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
      EXPECT_EQ(key != 0, label.find('\t') != std::string::npos) << label;
      EXPECT_EQ(shell::find_menu_item(window_->menubar, entry.id), GTK_WIDGET(i->data));
    }
    g_list_free(items);
  }
  g_list_free(tops);
  EXPECT_EQ(text_items, 22);
  EXPECT_EQ(separators, 8);
  EXPECT_EQ(quits, 1);

  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(
                                GTK_BIN(shell::find_menu_item(window_->menubar, "zoom-in")))),
                            &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_plus));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
  // Nothing binds the shortcuts: the page handles its keys.
  EXPECT_EQ(gtk_accel_groups_from_object(G_OBJECT(window_->window)), nullptr);
  EXPECT_EQ(shell::find_menu_item(window_->menubar, "identity") != nullptr, true);
  EXPECT_EQ(
      gtk_menu_item_get_label(GTK_MENU_ITEM(shell::find_menu_item(window_->menubar, "identity"))),
      std::string("Identity & Accounts..."));
}

}  // namespace
}  // namespace tessork::app
