// The interface every report format implements, and the three entry points
// through which the scheduler and the runner's entry reach the formats.
//
// One thread (the main thread) owns a writer; arguments are valid only for
// the duration of a call, so a writer copies what it keeps. Every operation
// returns an IoStatus; the caller stops at the first error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "cli/run_options.hpp"
#include "events/run_state.hpp"
#include "execution/outcome.hpp"
#include "kalu_test/descriptor.hpp"
#include "platform/io_error.hpp"

namespace kalu_test {

class Environment;

// The verdict of a run (true = passed), or the output error that ended it.
using VerdictOrError = std::variant<bool, IoError>;

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  // List mode: before the first listed test.
  virtual IoStatus discovery_started() = 0;
  // List mode: once per selected test; kind_word is "test" or "benchmark".
  virtual IoStatus test_discovered(const TestDescriptor& descriptor,
                                   std::string_view kind_word) = 0;
  // List mode: after the last listed test.
  virtual IoStatus discovery_finished(const DiscoveryTally& tally) = 0;
  // Run mode: once, before any test starts.
  virtual IoStatus run_started(std::size_t test_count,
                               std::optional<std::uint64_t> shuffle_seed) = 0;
  // Run mode: just before a test is started.
  virtual IoStatus test_started(const TestDescriptor& descriptor) = 0;
  // Run mode: a test has been running for 60 seconds (parallel runs only).
  virtual IoStatus test_timed_out(const TestDescriptor& descriptor) = 0;
  // Run mode: a test's completion; `state` does not yet count this test.
  virtual IoStatus test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                 std::optional<std::chrono::nanoseconds> duration,
                                 std::string_view output, const RunState& state) = 0;
  // Run mode: once, after the last test; returns the verdict.
  virtual VerdictOrError run_finished(const RunState& state) = 0;
};

// The writer of a run for options.format. `name_width` is the byte length of
// the longest benchmark name among all registrations. `parallel` says
// whether more than one worker runs tests.
std::unique_ptr<ReportWriter> make_report_writer(const RunOptions& options,
                                                 std::size_t name_width, bool parallel,
                                                 const Environment& env);

// The run's writer with the report file of options.report_file beside it
// (a fan-out of the two), or `console` alone without one. The file's spool
// is opened here, so a directory that cannot take it ends the run before
// any test starts.
std::variant<std::unique_ptr<ReportWriter>, IoError> with_report_file(
    std::unique_ptr<ReportWriter> console, const RunOptions& options);

// List mode: lists `selected` (already filtered by the options) in
// options.format, and in the log file when one is asked for.
IoStatus list_tests(const RunOptions& options, std::span<const TestDescriptor> selected,
                    const Environment& env);

// The log line of one finished test.
IoStatus log_result(LogFile& log, const TestDescriptor& descriptor, const TestOutcome& outcome,
                    std::optional<std::chrono::nanoseconds> duration);

}  // namespace kalu_test
