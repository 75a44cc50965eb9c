// The real program as a user starts it without a session bus, under a real display: its window
// must show the painted page (the web view's part of a screenshot is not one flat colour), and
// no D-Bus autolaunch may have run for it (autolaunch leaves its address below ~/.dbus), and on a
// machine without a GPU its own process must not have loaded a GL driver. Prints
// how long the page took to appear, as a figure for the start-up benchmark.
//
//   xvfb-run -a tessork_window_painted PATH/TO/tessork
//   dbus-run-session -- xvfb-run -a tessork_window_painted --keep-bus PATH/TO/tessork
// (--keep-bus: the program gets the session bus this process has, as on a desktop.)
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The largest mapped top-level window: without a window manager it is a direct child of the root.
// Windows come and go while the program starts (its web process opens and closes its own), so a
// window that vanishes between the listing and the question is skipped, not an X error that ends
// the check.
std::optional<Rect> program_window(Display* dpy) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    gdk_x11_display_error_trap_pop_ignored(display);
    return std::nullopt;
  }
  std::optional<Rect> best;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable ||
        a.override_redirect)
      continue;
    if (!best || a.width * a.height > best->w * best->h) best = Rect{a.x, a.y, a.width, a.height};
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(display);
  return best;
}

// Whether one of the program's child processes runs this executable (by its short name).
bool child_named(pid_t pid, std::string_view name) {
  const std::string list =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* f = std::fopen(list.c_str(), "r");
  if (!f) return false;
  bool found = false;
  int child = 0;
  while (!found && std::fscanf(f, "%d", &child) == 1) {
    FILE* c = std::fopen(("/proc/" + std::to_string(child) + "/comm").c_str(), "r");
    if (!c) continue;
    char comm[64] = {};
    if (std::fgets(comm, sizeof comm, c)) found = std::string_view(comm).starts_with(name);
    std::fclose(c);
  }
  std::fclose(f);
  return found;
}

// Whether this machine has a GPU render node this process may open: without one the program
// draws with the CPU and its own process has no use for a GL driver.
bool render_node_present() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

// The GL drivers (Mesa's "*_dri.so") mapped into a process, by file name.
std::set<std::string> gl_drivers_mapped(pid_t pid) {
  std::set<std::string> found;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
  if (!f) return found;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    const std::string_view l(line);
    const auto slash = l.rfind('/');
    if (slash == std::string_view::npos) continue;
    std::string_view name = l.substr(slash + 1);
    if (name.ends_with('\n')) name.remove_suffix(1);
    if (name.ends_with("_dri.so")) found.emplace(name);
  }
  std::fclose(f);
  return found;
}

// Distinct colours in the window's lower part (below the native menu bar), up to a cap.
size_t colours_below_menu(const Rect& r) {
  const int top = r.y + r.h / 8, height = r.h * 3 / 4;
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, top, r.w, height);
  if (!shot) return 0;
  std::set<uint32_t> seen;
  const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot) && seen.size() < 64; y += 2)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
      const guchar* p = px + y * stride + x * n;
      seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  g_object_unref(shot);
  return seen.size();
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep_bus = argc == 3 && std::strcmp(argv[1], "--keep-bus") == 0;
  if (argc != 2 && !keep_bus) {
    std::fprintf(stderr, "usage: tessork_window_painted [--keep-bus] PATH/TO/tessork\n");
    return 2;
  }
  const char* program = argv[argc - 1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 2;
  }
  char tmpl[] = "/tmp/tessork-painted-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 2;
  const std::filesystem::path root(dir);
  const std::string home = (root / "home").string();
  std::filesystem::create_directories(home);

  // The user's environment without a session bus, with throwaway folders.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if ((v.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !keep_bus) || v.starts_with("HOME=") ||
        v.starts_with("XDG_"))
      continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home);
  for (const char* sub : {"CONFIG", "DATA", "CACHE"})
    env.push_back(std::string("XDG_") + sub + "_HOME=" + (root / sub).string());
  env.push_back("MESA_SHADER_CACHE_DISABLE=true");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* args[] = {const_cast<char*>(program), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, args, envp.data()) != 0) {
    std::perror("posix_spawn");
    return 2;
  }

  Display* dpy = gdk_x11_get_default_xdisplay();
  const auto since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // The phases on the way, for whoever looks for where the time goes: the web process started
  // (the comm name is cut to 15 characters), the window mapped, the page painted.
  std::optional<double> web_process_after, window_after, painted_after;
  size_t colours = 0;
  // The limit grows on a busy machine (TESSORK_TIME_FACTOR, measured by scripts/time-factor);
  // how soon the page was painted is printed, not judged.
  const char* factor_text = std::getenv("TESSORK_TIME_FACTOR");
  const double factor = std::max(1.0, factor_text ? std::strtod(factor_text, nullptr) : 1.0);
  const auto limit = std::chrono::duration<double>(60.0 * factor);
  while (std::chrono::steady_clock::now() - start < limit) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "the program ended early with status %d\n", status);
      pid = 0;
      break;
    }
    if (!web_process_after && child_named(pid, "WebKitWebProces"))
      web_process_after = since_start();
    if (auto r = program_window(dpy); r && r->w > 200 && r->h > 200) {
      if (!window_after) window_after = since_start();
      colours = colours_below_menu(*r);
      if (colours >= 8) {
        painted_after = since_start();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int failures = 0;
  if (painted_after) {
    std::printf("page painted %.2f s after start (%zu colours seen)\n", *painted_after, colours);
    std::printf("web process seen %.2f s, window mapped %.2f s after start\n",
                web_process_after.value_or(-1), window_after.value_or(-1));
  } else {
    std::fprintf(stderr, "the page was never painted (%zu colours in the window)\n", colours);
    ++failures;
  }
  // Without a GPU the window's process must not load a GL driver: the web process draws, and
  // the driver with its compiler library cost the window's start most of what it waited for.
  if (pid > 0 && painted_after && !render_node_present())
    for (const auto& driver : gl_drivers_mapped(pid)) {
      std::fprintf(stderr, "the program's own process loaded the GL driver %s\n", driver.c_str());
      ++failures;
    }
  if (std::filesystem::exists(root / "home" / ".dbus" / "session-bus")) {
    std::fprintf(stderr, "a session bus was autolaunched for the program\n");
    ++failures;
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(root);
  return failures == 0 ? 0 : 1;
}
