/*
 * Reduces GTK's dark preference and theme names to one light-or-dark answer. The page gets it
 * first as a script global, then as an event when a settings change flips it. A heap-held Follower
 * keeps the last answer between signals and dies with the view.
 */
#include "shell/scheme.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

namespace tessork::app::shell {

namespace {

const char* scheme_of(bool dark) {
  return dark ? "dark" : "light";
}

struct Follower {
  EventEmitter emit;
  bool dark;
};

void on_settings_changed(GtkSettings* settings, GParamSpec*, gpointer data) {
  auto* f = static_cast<Follower*>(data);
  const bool dark = desktop_prefers_dark(settings, std::getenv("GTK_THEME"));
  // A notification need not change the answer, as when one dark theme replaces another.
  if (dark == f->dark) return;
  f->dark = dark;
  // The payload is a JSON string, so its quotes are part of it.
  f->emit("desktop-scheme", std::string("\"") + scheme_of(dark) + "\"");
}

}  // namespace

bool dark_theme_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view n = lower;
  // "Arc-Dark", "Adwaita:dark" and "Mint-Y-Dark-Aqua" match once lowercased; "Arc-Darker" does
  // not.
  return n.ends_with("-dark") || n.ends_with(":dark") || n.find("-dark-") != n.npos;
}

bool desktop_prefers_dark(GtkSettings* settings, const char* gtk_theme_env) {
  gboolean prefer = FALSE;
  gchar* theme = nullptr;
  // The theme name comes back as a copy this function must free.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme,
               nullptr);
  const bool dark_theme = theme != nullptr && dark_theme_name(theme);
  g_free(theme);
  return prefer || dark_theme || (gtk_theme_env != nullptr && dark_theme_name(gtk_theme_env));
}

void follow_desktop_scheme(WebKitWebView* view, EventEmitter emit) {
  GtkSettings* settings = gtk_settings_get_default();
  const bool dark = desktop_prefers_dark(settings, std::getenv("GTK_THEME"));
  // Before the page's own scripts: its first paint is already in the right scheme.
  const std::string source =
      std::string("window.__tessorkDesktopScheme = \"") + scheme_of(dark) + "\";";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);

  auto* follower = new Follower{std::move(emit), dark};
  for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
    g_signal_connect(settings, signal, G_CALLBACK(on_settings_changed), follower);
  // The settings object outlives the view, so both handlers must be disconnected before the
  // Follower they point to is deleted.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), data);
                     delete static_cast<Follower*>(data);
                   }),
                   follower);
}

}  // namespace tessork::app::shell
