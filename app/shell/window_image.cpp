#include "shell/window_image.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// The window's shared object as built (debug sections left out, symbols kept), placed in this
// executable's read-only data by the assembler: a C array of tens of megabytes would take the
// compiler minutes.
asm(R"(
  .section .rodata.tessork_window_image,"a",@progbits
  .balign 4096
  .hidden tessork_window_image_begin
  .globl tessork_window_image_begin
tessork_window_image_begin:
  .incbin ")" TESSORK_WINDOW_IMAGE R"("
  .hidden tessork_window_image_end
  .globl tessork_window_image_end
tessork_window_image_end:
  .previous
)");

extern "C" const unsigned char tessork_window_image_begin[];
extern "C" const unsigned char tessork_window_image_end[];

namespace tessork::app {

namespace {

int fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "tessork: cannot start the window: %s: %s\n", what, why.c_str());
  return 1;
}

}  // namespace

int run_window_image(int argc, char** argv) {
  // A memory file, never a file on disk: nothing is left behind, and the object loaded is the
  // one this executable carries even while the self-updater replaces the executable's file.
  // Closed on exec, so no child process inherits it.
  const int fd = memfd_create("tessork-window", MFD_CLOEXEC);
  if (fd < 0) return fail("memfd_create", std::strerror(errno));
  const unsigned char* p = tessork_window_image_begin;
  while (p < tessork_window_image_end) {
    const ssize_t n = write(fd, p, static_cast<std::size_t>(tessork_window_image_end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("writing the window's code", std::strerror(errno));
    p += n;
  }
  // Named through this process's id rather than /proc/self: a debugger attached from outside
  // reads the loaded objects' names and opens them itself, and this name leads it to the same
  // file while the process lives (the descriptor stays open for that).
  const std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail("loading the window's code", dlerror());
  auto* entry = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, kWindowEntry));
  if (entry == nullptr) return fail("finding the window's entry", dlerror());
  return entry(argc, argv);
}

}  // namespace tessork::app
