// Handing work to the GLib main loop from any thread.
#pragma once

#include <glib.h>

#include <utility>

namespace tessork::app {

/// Runs `f` on the thread that owns the default main context (the GUI thread): at once when
/// called there, else queued in order behind what is already waiting. Never on the calling
/// thread otherwise, even while no thread owns the context (before the main loop runs, after it
/// ended, or between a test's iterations): `g_main_context_invoke` would then run `f` right
/// where it was called, and `f` touches GTK and WebKit objects.
template <class F>
void on_main(F f) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    f();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(f)), [](gpointer data) { delete static_cast<F*>(data); });
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace tessork::app
