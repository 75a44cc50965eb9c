#include <gtest/gtest.h>

#include "core/git2.hpp"
#include "fixture.hpp"

int main(int argc, char** argv) {
  // Before any thread exists: the environment is set once and only read afterwards.
  tessork::test::isolate_git_environment();
  // libgit2's start-up (through libssh2, OpenSSL's) leaves per-thread error state on the
  // thread that runs it, which OpenSSL does not free when that thread ends. Run here, it
  // belongs to the main thread for the life of the process, whichever test comes first (a
  // watcher thread otherwise, and the leak checker reports it).
  tessork::core::git2::init();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
