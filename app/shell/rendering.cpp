#include "shell/rendering.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tessork::app::shell {

namespace {

bool g_cpu_drawing = false;

// Opening it is the test: a node that exists but is not the user's to use draws nothing.
bool render_node_present() {
  DIR* dir = opendir("/dev/dri");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
    const int fd = open(("/dev/dri/" + std::string(entry->d_name)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool gpu_drawing(bool render_node, const char* libgl_always_software) {
  if (!render_node) return false;
  if (!libgl_always_software) return true;
  const std::string_view v(libgl_always_software);
  // The GL library reads these as "yes"; anything else leaves the GPU on.
  return !(v == "1" || v == "true" || v == "yes" || v == "y");
}

std::vector<std::pair<std::string_view, std::string_view>> cpu_drawing_environment() {
  return {
      // GTK's X11 backend loads the GL driver only to pick visuals for GL areas the window
      // does not have.
      {"GDK_GL", "disable"},
      // The web view paints its layers with the CPU and hands the window plain images.
      {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // Told no render node (a path that names none), the web view gives its web process none
      // instead of making a GL display in this process only to ask it for one: that display
      // loads the software GL driver and its compiler library here, the slowest step between
      // building the window and showing it.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderNode},
  };
}

bool choose_drawing() {
  g_cpu_drawing = !gpu_drawing(render_node_present(), std::getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (g_cpu_drawing)
    for (const auto& [name, value] : cpu_drawing_environment())
      setenv(std::string(name).c_str(), std::string(value).c_str(), 0);
  return g_cpu_drawing;
}

bool cpu_drawing() {
  return g_cpu_drawing;
}

}  // namespace tessork::app::shell
