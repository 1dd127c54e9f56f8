// A ReportWriter that records every call as a line of text, with the tallies
// the writer was shown, so tests can compare the whole sequence of a run.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "events/report_writer.hpp"

namespace kalu_test::testing {

// The largest 64-bit value has 20 digits, so 24 bytes are enough and the conversion cannot fail.
// to_chars writes no terminating null, so the string is built from the two ends.
inline std::string number_text(std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return std::string(buffer, end);
}

// std::visit needs an overload for each alternative, so a new outcome does not compile until it is
// given a text here. Only the failure message is carried over; the samples of a benchmark are left
// out.
inline std::string outcome_text(const TestOutcome& outcome) {
  struct Visitor {
    std::string operator()(const outcome::Passed&) const { return "Passed"; }
    std::string operator()(const outcome::Failed&) const { return "Failed"; }
    std::string operator()(const outcome::FailedWithMessage& f) const {
      return "FailedWithMessage(" + f.message + ")";
    }
    std::string operator()(const outcome::Ignored&) const { return "Ignored"; }
    std::string operator()(const outcome::Benchmarked&) const { return "Benchmarked"; }
    std::string operator()(const outcome::TimeLimitExceeded&) const {
      return "TimeLimitExceeded";
    }
  };
  return std::visit(Visitor{}, outcome);
}

// "p/f/i/m" of the tallies a writer is shown.
inline std::string tallies_text(const RunState& state) {
  // Passed, failed, ignored, measured, in that order: "1/2/1/0" is one passed, two failed, one
  // ignored and none measured.
  return number_text(state.passed) + "/" + number_text(state.failed) + "/" +
         number_text(state.ignored) + "/" + number_text(state.measured);
}

// Each override builds one line and passes it to record, which alone decides whether the call
// fails. Tests compare these lines word for word, so a change of wording here breaks their
// expected lists.
class RecordingWriter final : public ReportWriter {
 public:
  // Holds the successful calls in order; a call made to fail is missing from it.
  std::vector<std::string> calls;
  // Fails the call whose line starts with this text, once.
  std::optional<std::string> fail_on;
  // Called inside test_finished, before the line is recorded.
  std::function<void(const TestDescriptor&)> on_test_finished;
  // Called inside test_timed_out.
  std::function<void(const TestDescriptor&)> on_test_timed_out;

  IoStatus discovery_started() override { return record("discovery_started"); }
  IoStatus test_discovered(const TestDescriptor& d, std::string_view kind) override {
    return record("test_discovered " + std::string(d.name) + " " + std::string(kind));
  }
  // The tally is not part of the line, so a test cannot check it through calls.
  IoStatus discovery_finished(const DiscoveryTally&) override {
    return record("discovery_finished");
  }
  // A missing seed shows as "none", which keeps it apart from a seed of 0.
  IoStatus run_started(std::size_t count, std::optional<std::uint64_t> seed) override {
    return record("run_started " + number_text(count) + " seed " +
                  (seed ? number_text(*seed) : std::string("none")));
  }
  IoStatus test_started(const TestDescriptor& d) override {
    return record("test_started " + std::string(d.name));
  }
  IoStatus test_timed_out(const TestDescriptor& d) override {
    // An empty std::function throws when called, hence the test. The hook runs even if fail_on
    // then makes this call fail.
    if (on_test_timed_out) on_test_timed_out(d);
    return record("test_timed_out " + std::string(d.name));
  }
  IoStatus test_finished(const TestDescriptor& d, const TestOutcome& outcome,
                         std::optional<std::chrono::nanoseconds> duration,
                         std::string_view output, const RunState& state) override {
    if (on_test_finished) on_test_finished(d);
    // Only the presence of a duration is shown, not its length, so the expected text does not
    // depend on the clock.
    return record("test_finished " + std::string(d.name) + " " + outcome_text(outcome) +
                  (duration ? " timed" : "") + " output [" + std::string(output) +
                  "] seen " + tallies_text(state));
  }
  // A failed write is returned in place of a verdict. Otherwise the verdict is true when no test
  // failed, which includes a run with no tests.
  VerdictOrError run_finished(const RunState& state) override {
    IoStatus status = record("run_finished total " + number_text(state.total) + " seen " +
                             tallies_text(state) + " filtered " +
                             number_text(state.filtered_out));
    if (!status.ok()) return status.error();
    return state.failed == 0;
  }

 private:
  IoStatus record(std::string line) {
    // Matches by prefix: "test_finished" fails the next finished test whatever its name, and
    // "test_finished b" would also match a test called "bc". The reset comes before the return so
    // that later calls succeed.
    if (fail_on && line.starts_with(*fail_on)) {
      fail_on.reset();
      return IoError::from_errno(EPIPE);
    }
    calls.push_back(std::move(line));
    return {};
  }
};

}  // namespace kalu_test::testing
