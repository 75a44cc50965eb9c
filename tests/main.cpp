#include <gtest/gtest.h>

#include "fixture.hpp"

int main(int argc, char** argv) {
  // Before any thread exists: the environment is set once and only read afterwards.
  tessork::test::isolate_git_environment();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
