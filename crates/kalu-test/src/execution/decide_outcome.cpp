// decide_outcome of run_test.hpp: the expectation rules and the time check.
#include <charconv>
#include <string>
#include <string_view>

#include "execution/run_test.hpp"
#include "kalu_test/value_text.hpp"

namespace kalu_test {
namespace {

void append_decimal(std::string& out, std::size_t value) {
  // A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room and its error
  // code goes unchecked. It writes no terminator, hence the append up to ptr.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

outcome::FailedWithMessage did_not_fail(const TestDescriptor& test) {
  std::string message = "test did not panic as expected";
  // Without a source path the message ends here; with one it reads like "... as expected at
  // a.cpp:12:5".
  if (!test.source_path.empty()) {
    message += " at ";
    message += test.source_path;
    message += ':';
    append_decimal(message, test.start_line);
    message += ':';
    append_decimal(message, test.start_col);
  }
  return {std::move(message)};
}

std::chrono::nanoseconds critical_duration(const TimeReportOptions& limits, TestKind kind) {
  switch (kind) {
    case TestKind::Unit: return limits.unit_limits.critical;
    case TestKind::Integration: return limits.integration_limits.critical;
    case TestKind::DocTest: return limits.doctest_limits.critical;
    case TestKind::Unspecified: break;
  }
  // Reached for Unspecified, which has no configured limit of its own.
  return std::chrono::seconds(120);
}

}  // namespace

// The expectation is settled first and the time only afterwards, so a test that broke its
// expectation is reported for that, however long it ran. An empty `result` means that the body did
// not fail.
TestOutcome decide_outcome(const TestDescriptor& descriptor, const TestResult& result,
                           const std::optional<TimeReportOptions>& time_report,
                           std::optional<std::chrono::nanoseconds> duration) {
  const std::string_view expected = descriptor.expectation.expected;
  switch (descriptor.expectation.kind) {
    case ExpectationKind::MustPass:
      if (result) return outcome::Failed{};
      break;
    case ExpectationKind::MustFail:
      if (!result) return did_not_fail(descriptor);
      break;
    case ExpectationKind::MustFailWith:
      if (!result) return did_not_fail(descriptor);
      // A failure without text has nothing to search, so it is refused even when `expected` is
      // empty.
      if (!result->text) {
        return outcome::FailedWithMessage{
            "expected panic with string value,\n found non-string value: `" + result->type_name +
            "`\n     expected substring: " + detail::quoted(expected)};
      }
      // A case-sensitive substring search: "range" matches "out of range", and an empty `expected`
      // matches every text.
      if (result->text->find(expected) == std::string::npos) {
        return outcome::FailedWithMessage{
            "panic did not contain expected string\n      panic message: " +
            detail::quoted(*result->text) + "\n expected substring: " + detail::quoted(expected)};
      }
      break;
  }
  // Reaching the limit exactly already counts as exceeding it: 120 s against a limit of 120 s
  // fails.
  if (time_report && time_report->fail_on_excess && duration &&
      *duration >= critical_duration(*time_report, descriptor.test_kind)) {
    return outcome::TimeLimitExceeded{};
  }
  return outcome::Passed{};
}

}  // namespace kalu_test
