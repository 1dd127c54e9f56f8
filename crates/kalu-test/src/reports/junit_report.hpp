// The JUnit XML report: the declaration when the run starts, then the whole
// document body, on one line, when it finishes.
//
// Accumulates: the root element carries the totals, so finished tests are
// kept until run_finished. A run that stops early leaves only the
// declaration. Discovery operations write nothing (list mode of this format
// uses the line listing). Never writes a control sequence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/report_writer.hpp"
#include "reports/console_sink.hpp"

namespace kalu_test {

// The classname and name attributes of a test's testcase element.
struct JunitNames {
  std::string class_name;
  std::string case_name;
  friend bool operator==(const JunitNames&, const JunitNames&) = default;
};

// Class and case by the test's kind: a unit test's module path and function
// name, "integration" or "unknown" and the whole name, or the two halves of
// a doc-test name "class - case".
JunitNames junit_names(std::string_view name, TestKind kind);

class JunitReport final : public ReportWriter {
 public:
  // `show_output`: a passing test's captured output goes into the document
  // too (a failing test's always does).
  JunitReport(std::unique_ptr<ConsoleSink> sink, bool show_output);

  IoStatus discovery_started() override;
  IoStatus test_discovered(const TestDescriptor& descriptor, std::string_view kind_word) override;
  IoStatus discovery_finished(const DiscoveryTally& tally) override;
  IoStatus run_started(std::size_t test_count,
                       std::optional<std::uint64_t> shuffle_seed) override;
  IoStatus test_started(const TestDescriptor& descriptor) override;
  IoStatus test_timed_out(const TestDescriptor& descriptor) override;
  // Records the test; writes nothing.
  IoStatus test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                         std::optional<std::chrono::nanoseconds> duration,
                         std::string_view output, const RunState& state) override;
  VerdictOrError run_finished(const RunState& state) override;

 private:
  IoStatus write(const std::string& text);

  std::unique_ptr<ConsoleSink> sink_;
  bool show_output_;
  // The testcase elements of the finished tests, in finishing order, one
  // after the other as the document will hold them: a test costs only the
  // bytes of its element. Each is rendered when its test finishes, so
  // nothing borrowed from the call is kept.
  std::string pending_;
};

}  // namespace kalu_test
