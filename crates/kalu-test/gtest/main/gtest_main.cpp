// The ready-made main of kalu_test::gtest_main: runs every test of the
// program, those of the front and the runner's own.
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
