// The ready-made main of the kalu_test::main library: runs every test
// defined with KALU_TEST, KALU_BENCH and KALU_TEST_TABLE.
#include "kalu_test/runner.hpp"

int main() { kalu_test::run_registered_tests(); }
