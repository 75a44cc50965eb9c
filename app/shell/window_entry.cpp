// The entry of the window's shared object, called by the executable that carries it
// (shell/window_image.hpp) once it is loaded.
#include "shell/shell.hpp"

extern "C" __attribute__((visibility("default"))) int tessork_window_main(int, char**) {
  return tessork::app::run();
}
