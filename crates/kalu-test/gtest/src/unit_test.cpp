// The program side of the front, for suites with a main of their own.
#include "gtest/internal/unit_test.h"

#include "kalu_test/runner.hpp"

namespace testing {

void InitGoogleTest(int*, char**) {}
void InitGoogleTest() {}

namespace internal {

int run_all_tests() {
  ::kalu_test::run_registered_tests();
  return 0;
}

}  // namespace internal

}  // namespace testing
