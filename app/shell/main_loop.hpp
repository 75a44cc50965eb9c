// Handing work to the GLib main loop from any thread.
#pragma once

#include <glib.h>

#include <utility>

namespace tessork::app {

/// Runs `f` on the default main context's thread: at once when already there, else queued in
/// order behind what is already waiting.
template <class F>
void on_main(F f) {
  auto* heap = new F(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace tessork::app
