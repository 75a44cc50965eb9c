// On a machine without a GPU every GL call is run by a software rasteriser that compiles its
// shaders with LLVM: the toolkit's GL probe at start-up, the web view's GPU painting and the
// buffers it shares with the window would cost more than a second before the page shows, for
// nothing the CPU cannot draw itself. There, the toolkit and the web view are told to draw with
// the CPU; with a GPU they keep their own defaults.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace tessork::app::shell {

/// The render node the web view is given where drawing is with the CPU: a path where none is.
inline constexpr const char* kNoRenderNode = "/nonexistent/tessork-no-render-node";

/// Whether drawing can go to a GPU: a render node this process may open, and GL not forced to
/// software by `libgl_always_software` (the environment's LIBGL_ALWAYS_SOFTWARE, null when
/// unset).
bool gpu_drawing(bool render_node, const char* libgl_always_software);

/// The environment that makes GTK and the web view draw with the CPU; a variable the user set
/// already is left as it is.
std::vector<std::pair<std::string_view, std::string_view>> cpu_drawing_environment();

/// Decides once for this process (before any thread starts, so that the web view's processes
/// inherit it) and sets the environment when there is no GPU. Gives whether the web view is to
/// draw with the CPU.
bool choose_drawing();

/// What choose_drawing decided (false before it ran).
bool cpu_drawing();

}  // namespace tessork::app::shell
