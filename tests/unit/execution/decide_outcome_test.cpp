/*
 * Checks decide_outcome, which turns a test's descriptor, its result, the time settings and the
 * measured duration into one TestOutcome. The result is optional: nullopt stands for a body that
 * ran to its end, a filled one for a failure that carries either a text or a type name. Two tests
 * walk tables whose rows are built with the helpers at the top, and they compare the whole
 * outcome, message text included. The first table varies the expectation, the second the time
 * limits that come on top of it, and the last test uses a limit at the top of the nanosecond
 * range.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "execution/run_test.hpp"
#include "outcome_printing.hpp"

namespace kalu_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The filled first member makes this a failure with a message; the type name stays empty because a
// text failure is reported by its message.
FailureValue text(std::string value) { return FailureValue{std::move(value), {}}; }
// The nullopt in the first member, not the type name, is what sets this kind apart. The type name
// turns up between backquotes in the expected messages, as in `int`.
FailureValue non_text(std::string type) { return FailureValue{std::nullopt, std::move(type)}; }

// The default position is what the expected messages repeat: "src/lib.rs", 42 and 8 become "at
// src/lib.rs:42:8". Rows that pass an empty path expect the message to end before the " at", even
// though line and column are still set.
TestDescriptor described(Expectation expectation, std::string_view source_path = "src/lib.rs",
                         std::size_t line = 42, std::size_t col = 8) {
  TestDescriptor d{};
  d.name = "module::case";
  d.source_path = source_path;
  d.start_line = line;
  d.start_col = col;
  d.expectation = expectation;
  d.test_kind = TestKind::Unit;
  return d;
}

constexpr Expectation must_pass{ExpectationKind::MustPass, {}};
constexpr Expectation must_fail{ExpectationKind::MustFail, {}};
// Callers hand in string literals, which live for the whole program, so the text stays valid for
// as long as the descriptor is used.
constexpr Expectation must_fail_with(std::string_view text) {
  return {ExpectationKind::MustFailWith, text};
}

TEST(DecideOutcome, ExpectationAndResult) {
  struct Row {
    const char* name;
    TestDescriptor descriptor;
    TestResult result;
    TestOutcome expected;
  };
  const Row rows[] = {
      {"must pass, success", described(must_pass), std::nullopt, outcome::Passed{}},
      {"must pass, text failure", described(must_pass), text("boom"), outcome::Failed{}},
      {"must pass, non-text failure", described(must_pass), non_text("int"), outcome::Failed{}},
      {"must fail, text failure", described(must_fail), text("boom"), outcome::Passed{}},
      {"must fail, non-text failure", described(must_fail), non_text("int"), outcome::Passed{}},
      {"must fail with, text containing it", described(must_fail_with("flow")),
       text("overflow in add"), outcome::Passed{}},
      {"must fail with, text equal to it", described(must_fail_with("overflow")), text("overflow"),
       outcome::Passed{}},
      {"must fail with, empty expected text", described(must_fail_with("")), text("anything"),
       outcome::Passed{}},
      {"must fail with, empty expected text and empty failure", described(must_fail_with("")),
       text(""), outcome::Passed{}},
      {"must fail with, text not containing it", described(must_fail_with("underflow")),
       text("overflow"),
       outcome::FailedWithMessage{"panic did not contain expected string\n"
                                  "      panic message: \"overflow\"\n"
                                  " expected substring: \"underflow\""}},
      {"must fail with, byte-wise: case matters", described(must_fail_with("Overflow")),
       text("overflow"),
       outcome::FailedWithMessage{"panic did not contain expected string\n"
                                  "      panic message: \"overflow\"\n"
                                  " expected substring: \"Overflow\""}},
      {"must fail with, debug forms escape quote, backslash and control characters",
       described(must_fail_with("say \"hi\"\t")), text("line 1\nC:\\dir\r\x01\x1b\x7f'\0end"s),
       outcome::FailedWithMessage{
           "panic did not contain expected string\n"
           "      panic message: \"line 1\\nC:\\\\dir\\r\\u{01}\\u{1b}\\u{7f}'\\0end\"\n"
           " expected substring: \"say \\\"hi\\\"\\t\""}},
      {"must fail with, non-text failure", described(must_fail_with("x\n")), non_text("int"),
       outcome::FailedWithMessage{"expected panic with string value,\n"
                                  " found non-string value: `int`\n"
                                  "     expected substring: \"x\\n\""}},
      {"must fail with, non-text failure of a class type", described(must_fail_with("")),
       non_text("std::vector<int, std::allocator<int> >"),
       outcome::FailedWithMessage{
           "expected panic with string value,\n"
           " found non-string value: `std::vector<int, std::allocator<int> >`\n"
           "     expected substring: \"\""}},
      {"must fail, success", described(must_fail), std::nullopt,
       outcome::FailedWithMessage{"test did not panic as expected at src/lib.rs:42:8"}},
      {"must fail with, success", described(must_fail_with("boom"), "crates/a/src/b.rs", 1234, 1),
       std::nullopt,
       outcome::FailedWithMessage{"test did not panic as expected at crates/a/src/b.rs:1234:1"}},
      {"must fail, success, no source path", described(must_fail, "", 42, 8), std::nullopt,
       outcome::FailedWithMessage{"test did not panic as expected"}},
      {"must fail with, success, no source path", described(must_fail_with("x"), "", 42, 8),
       std::nullopt, outcome::FailedWithMessage{"test did not panic as expected"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With neither a time report nor a duration the verdict rests on the expectation and the
    // result alone.
    EXPECT_EQ(decide_outcome(row.descriptor, row.result, std::nullopt, std::nullopt),
              row.expected);
    // Without enforcement the time never matters.
    TimeReportOptions lenient;
    // The same row must give the same outcome when a time report and a long duration are present,
    // so the mere presence of the options may not change a verdict.
    EXPECT_EQ(decide_outcome(row.descriptor, row.result, lenient, 1h), row.expected);
  }
}

// Limits are inclusive: a unit test of 100ms - 1ns passes and one of exactly 100ms exceeds. Each
// kind has to be measured against its own pair of limits, and only a verdict of Passed may turn
// into TimeLimitExceeded.
TEST(DecideOutcome, TimeCheck) {
  TimeReportOptions enforced;
  enforced.fail_on_excess = true;
  // The second value of the pair is the one that decides. A run of 100ms - 1ns is already above
  // the first value, 50ms, and is still expected to pass.
  enforced.unit_limits = {50ms, 100ms};
  enforced.integration_limits = {500ms, 1s};
  enforced.doctest_limits = {2s, 3s};  // unlike the others, to catch a mix-up
  // Copied after the limits are set, so the two option sets differ in the enforcement flag and
  // nothing else.
  TimeReportOptions not_enforced = enforced;
  not_enforced.fail_on_excess = false;

  // Takes the descriptor by value, so the shared descriptors below stay unchanged from row to row.
  auto kind = [](TestDescriptor d, TestKind k) {
    d.test_kind = k;
    return d;
  };
  const TestDescriptor passes = described(must_pass);
  const TestDescriptor must_fail_test = described(must_fail);

  struct Row {
    const char* name;
    TestDescriptor descriptor;
    TestResult result;
    std::optional<TimeReportOptions> time_report;
    std::optional<std::chrono::nanoseconds> duration;
    TestOutcome expected;
  };
  // Neighbouring rows pin the limit to one nanosecond from both sides. The integration row of 1s -
  // 1ns would exceed if the unit limit of 100ms were applied to it. The unspecified kind has no
  // entry in the options and is held to 120 s. The last rows fix the order of the two decisions:
  // the expectation is settled first, so a failed test keeps its failure after 24h, while a
  // must-fail test that passed by failing can still run out of time.
  const Row rows[] = {
      {"unit, just below the limit", kind(passes, TestKind::Unit), std::nullopt, enforced,
       100ms - 1ns, outcome::Passed{}},
      {"unit, exactly the limit", kind(passes, TestKind::Unit), std::nullopt, enforced, 100ms,
       outcome::TimeLimitExceeded{}},
      {"unit, above the limit", kind(passes, TestKind::Unit), std::nullopt, enforced, 2s,
       outcome::TimeLimitExceeded{}},
      {"integration, below its own limit but above the unit one",
       kind(passes, TestKind::Integration), std::nullopt, enforced, 1s - 1ns, outcome::Passed{}},
      {"integration, exactly its limit", kind(passes, TestKind::Integration), std::nullopt,
       enforced, 1s, outcome::TimeLimitExceeded{}},
      {"doctest, below its own limit", kind(passes, TestKind::DocTest), std::nullopt, enforced,
       3s - 1ns, outcome::Passed{}},
      {"doctest, exactly its limit", kind(passes, TestKind::DocTest), std::nullopt, enforced, 3s,
       outcome::TimeLimitExceeded{}},
      {"unspecified, fixed 120 s, just below", kind(passes, TestKind::Unspecified), std::nullopt,
       enforced, 120s - 1ns, outcome::Passed{}},
      {"unspecified, fixed 120 s, exactly", kind(passes, TestKind::Unspecified), std::nullopt,
       enforced, 120s, outcome::TimeLimitExceeded{}},
      {"enforcement off never exceeds", kind(passes, TestKind::Unit), std::nullopt, not_enforced,
       24h, outcome::Passed{}},
      {"no time report never exceeds", kind(passes, TestKind::Unit), std::nullopt, std::nullopt,
       24h, outcome::Passed{}},
      {"no duration measured never exceeds", kind(passes, TestKind::Unit), std::nullopt, enforced,
       std::nullopt, outcome::Passed{}},
      {"a failed test stays failed", kind(passes, TestKind::Unit), text("boom"), enforced, 24h,
       outcome::Failed{}},
      {"a must-fail test that did not fail keeps its message", kind(must_fail_test, TestKind::Unit),
       std::nullopt, enforced, 24h,
       outcome::FailedWithMessage{"test did not panic as expected at src/lib.rs:42:8"}},
      {"a must-fail test that passed is checked too", kind(must_fail_test, TestKind::Unit),
       text("boom"), enforced, 100ms, outcome::TimeLimitExceeded{}},
      {"a must-fail-with test that passed is checked too",
       kind(described(must_fail_with("bo")), TestKind::Integration), text("boom"), enforced, 1s,
       outcome::TimeLimitExceeded{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row brings its own time report and duration, because either one being absent is a case
    // of its own.
    EXPECT_EQ(decide_outcome(row.descriptor, row.result, row.time_report, row.duration),
              row.expected);
  }
}

TEST(DecideOutcome, SaturatedLimitIsNeverReached) {
  TimeReportOptions enforced;
  enforced.fail_on_excess = true;
  // Both values are the largest count of nanoseconds, about 9.2e18. The 10000h below are 3.6e16
  // ns, so the run stays under the limit as long as no arithmetic on the limit wraps around.
  enforced.unit_limits = {std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max()};
  EXPECT_EQ(decide_outcome(described(must_pass), std::nullopt, enforced, 10000h),
            TestOutcome{outcome::Passed{}});
}

}  // namespace
}  // namespace kalu_test
