// The ready-made main of kalu_test::gtest_main: the program's tests with
// the front's flags and the runner's options, and nothing else on the
// command line.
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  testing::internal::InitGoogleTestStrictly(&argc, argv);
  return RUN_ALL_TESTS();
}
