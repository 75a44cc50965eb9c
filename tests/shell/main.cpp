// The shell tests run a real GTK window and web view: under Xvfb in CI (xvfb-run -a).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "fixture.hpp"

int main(int argc, char** argv) {
  // Before any thread exists: the head start's tests run git in repositories of their own.
  tessork::test::isolate_git_environment();
  ::testing::InitGoogleTest(&argc, argv);
  // The web view keeps its data below the user's data folders: keep it out of the real ones.
  char tmpl[] = "/tmp/tessork-shell-test-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (root) {
    setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(root) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(root) + "/config").c_str(), 1);
  }
  // The web process outlives the folder removal below by a moment; keep its GL cache out.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run the shell tests under xvfb-run -a\n");
    return 1;
  }
  const int rc = RUN_ALL_TESTS();
  if (root) {
    const std::string cmd = std::string("rm -rf '") + root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root);
  }
  return rc;
}
