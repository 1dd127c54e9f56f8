// Programs written for GoogleTest, built against the front: the names of
// their tests, each test's verdict and the failure reports of every
// assertion, the set-ups of suites and of the program (once per process
// that runs tests), DISABLED_ tests, and a suite built without exceptions.
#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// The set-ups and tear-downs that `gtest-definitions` writes past the
// capture in a whole run in one worker.
const std::string set_ups_of_a_whole_run =
    "environment set-up\nArithmetic set-up\nArithmetic set-up\nArithmetic set-up\n"
    "OldNames set-up\nOldNames tear-down\nOrdered set-up\n"
    "Ordered destroyed after made,set-up,body,tear-down\n"
    "Ordered destroyed after made,set-up,tear-down\nOrdered tear-down\n"
    "environment tear-down\n";

// A run with a failed test ends with status 1, what RUN_ALL_TESTS returns
// to the ready-made main, as under GoogleTest.
std::vector<Case> cases() {
  const auto env = base_env();
  return {
      {"gtest_definitions_list", "fixture-gtest-definitions", {"--list"}, env,
       golden("gtest_definitions_list.out"), text(""), 0},
      {"gtest_definitions_serial", "fixture-gtest-definitions", {}, env,
       golden("gtest_definitions_serial.out"), text(set_ups_of_a_whole_run), 1},
      // Disabled tests keep their names, so that asking for ignored tests
      // runs them.
      {"gtest_disabled_tests_run_when_asked", "fixture-gtest-definitions",
       {"--include-ignored", "-q", "DISABLED_"}, env,
       golden("gtest_definitions_disabled.out"),
       text("environment set-up\nenvironment tear-down\n"), 1},
      // A process per test: the suite's and the program's set-ups run in
      // each process that runs one of their tests.
      {"gtest_set_ups_in_each_process", "fixture-gtest-definitions",
       {"-q", "--exact", "Ordered.SeesItsSetUp", "OldNames.Runs"},
       env_with({{"KALU_TEST_ISOLATION", "test"}}),
       text("\nrunning 2 tests\n..\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
            "51 filtered out; finished in <T>\n\n"),
       text("environment set-up\nOldNames set-up\nOldNames tear-down\nenvironment tear-down\n"
            "environment set-up\nOrdered set-up\nOrdered destroyed after made,set-up,tear-down\n"
            "Ordered tear-down\nenvironment tear-down\n"),
       0},
      {"gtest_assertions_serial", "fixture-gtest-assertions", {}, env,
       golden("gtest_assertions_serial.out"), text(""), 1},
      {"gtest_no_exceptions_serial", "fixture-gtest-no-exceptions", {}, env,
       golden("gtest_no_exceptions_serial.out"),
       text("Resource torn down after start,body\nResource torn down after start,after the helper\n"),
       1},
  };
}

class GtestFront : public ::testing::TestWithParam<Case> {};

TEST_P(GtestFront, Runs) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, GtestFront, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
