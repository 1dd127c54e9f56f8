// The JUnit document of the report file: what CI services and build systems
// read (Jenkins, GitLab, Bazel's test.xml), as opposed to the one-line
// document of `--format junit`, which stays as it is.
//
// Every finished test becomes a testcase with its run time and captured
// output; a failure carries its first line as `message` and the whole
// failure report as its text; an ignored test has a `skipped` element with
// its reason. The document is kept whole on disk after every test
// (ReportFile), so a run that is cut short leaves the tests that had
// finished. Writes nothing in list mode. Never writes a control sequence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "events/report_writer.hpp"
#include "platform/report_file.hpp"

namespace kalu_test {

// The `message` and the text of a failed test's failure element.
struct FailureText {
  std::string message;  // one line
  std::string report;   // the whole failure report
  friend bool operator==(const FailureText&, const FailureText&) = default;
};

// Finds the first failure report in a test's captured output (the lines
// from "thread 'NAME' (TID) panicked at ..." on) and takes the message line
// below its first line; the note of the outcome (a must-fail test that did
// not fail as expected, a time limit) is added. Output without a report
// gives the outcome's own words.
FailureText failure_text(const TestOutcome& outcome, std::string_view output);

// The clocks the document reads, replaceable in tests.
struct ReportClocks {
  std::chrono::steady_clock::time_point (*steady)() = &std::chrono::steady_clock::now;
  std::chrono::system_clock::time_point (*wall)() = &std::chrono::system_clock::now;
};

class JunitFileReport final : public ReportWriter {
 public:
  // `suite_name` names the suite (the program's name).
  JunitFileReport(std::unique_ptr<ReportFile> file, std::string suite_name,
                  ReportClocks clocks = {});

  IoStatus discovery_started() override;
  IoStatus test_discovered(const TestDescriptor& descriptor, std::string_view kind_word) override;
  IoStatus discovery_finished(const DiscoveryTally& tally) override;
  // Publishes the empty document.
  IoStatus run_started(std::size_t test_count,
                       std::optional<std::uint64_t> shuffle_seed) override;
  // Notes when the test started, for its time when the run measures none.
  IoStatus test_started(const TestDescriptor& descriptor) override;
  IoStatus test_timed_out(const TestDescriptor& descriptor) override;
  // Adds the test's element and publishes the document with it.
  IoStatus test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                         std::optional<std::chrono::nanoseconds> duration,
                         std::string_view output, const RunState& state) override;
  // Writes the document into place; the verdict is the run's.
  VerdictOrError run_finished(const RunState& state) override;

 private:
  IoStatus publish();

  std::unique_ptr<ReportFile> file_;
  std::string suite_name_;
  ReportClocks clocks_;
  std::chrono::steady_clock::time_point started_{};
  std::string timestamp_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> running_;
  std::size_t tests_ = 0;
  std::size_t failures_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace kalu_test
