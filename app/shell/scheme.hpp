// The desktop's light or dark preference, passed on to the page. The web view follows GTK's dark
// preference in prefers-color-scheme only while it may draw with a GPU: given no render node (as
// where it draws with the CPU) its pages stay light whatever the desktop prefers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "state/events.hpp"

namespace tessork::app::shell {

/// Whether a GTK theme name (or GTK_THEME's "NAME:VARIANT") names a dark theme or variant.
bool dark_theme_name(std::string_view name);

/// Whether the desktop prefers dark: GTK's dark preference, a dark theme, or GTK_THEME's dark
/// variant (`gtk_theme_env`, null when unset).
bool desktop_prefers_dark(GtkSettings* settings, const char* gtk_theme_env);

/// Tells the page of `view` the preference before it starts, and again whenever GTK's settings
/// change it, as the "desktop-scheme" event; stops with the view.
void follow_desktop_scheme(WebKitWebView* view, EventEmitter emit);

}  // namespace tessork::app::shell
