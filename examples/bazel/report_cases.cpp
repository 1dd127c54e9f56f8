// What a CI service or `bazel test` shows of a run that is not all green: a
// test that fails and one that is skipped, each with its message, beside
// one that passes. run.sh expects this target to fail, and Bazel's
// test.xml of each shard to hold these cases.
#include <iostream>

#include "kalu_test/check.hpp"
#include "kalu_test/registration.hpp"
#include "kalu_test/runner.hpp"

KALU_TEST("report::passes") { kalu_test::check_eq(2 + 2, 4); }

// Fails on purpose.
KALU_TEST("report::fails_on_purpose") {
  std::cout << "connecting to the r880 card\n";
  kalu_test::check_eq(3 * 3, 10);
}

KALU_TEST("report::skipped_without_a_card", kalu_test::ignored("needs the r880 card")) {}

int main() { kalu_test::run_registered_tests(); }
