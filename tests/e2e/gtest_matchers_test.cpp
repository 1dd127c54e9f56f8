// The matchers of gmock/gmock.h inside a real run: every matcher matching
// (the Matches tests pass) and failing to match (each Mismatch test fails
// with its report: the value, what it should match and why not), and
// ASSERT_THAT ending only the function it is written in. The program built
// without exceptions and run-time type information must report the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

std::vector<Case> cases() {
  const auto env = base_env();
  return {
      {"every_matcher", "fixture-gtest-matchers", {}, env, golden("gtest_matchers_serial.out"),
       text(""), 1},
      {"every_matcher_without_exceptions", "fixture-gtest-matchers-no-exceptions", {}, env,
       golden("gtest_matchers_serial.out"), text(""), 1},
      // The passing half alone: no matcher fails a value it should match.
      {"matching_values_pass", "fixture-gtest-matchers", {"Matches."}, env,
       text("\nrunning 8 tests\ntest Matches.Comparisons ... ok\ntest Matches.Containers ... ok\n"
            "test Matches.FloatingPoint ... ok\ntest Matches.MadeDescriptions ... ok\n"
            "test Matches.MatcherObjectsAndPredicates ... ok\n"
            "test Matches.MembersAndCombinations ... ok\ntest Matches.PointersAndTruth ... ok\n"
            "test Matches.Texts ... ok\n\ntest result: ok. 8 passed; 0 failed; 0 ignored; "
            "0 measured; 50 filtered out; finished in <T>\n\n"),
       text(""), 0},
  };
}

class GtestMatchers : public ::testing::TestWithParam<Case> {};

TEST_P(GtestMatchers, Report) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, GtestMatchers, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
