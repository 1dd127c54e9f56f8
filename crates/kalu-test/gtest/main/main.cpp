// The ready-made main of kalu_test::gtest_main: runs every test the
// program defines.
#include "kalu_test/runner.hpp"

int main() { kalu_test::run_registered_tests(); }
