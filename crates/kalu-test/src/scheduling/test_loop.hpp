// The loop that starts tests and collects their completions: one at a time
// or up to the worker count at once, with a warning for tests that run
// long, stopping after the first failure under fail-fast.
//
// Where its events go is the caller's: the event handler when the run is
// one process, the pipe to the parent in a child process that runs tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "cli/run_options.hpp"
#include "execution/outcome.hpp"
#include "platform/io_error.hpp"
#include "scheduling/scheduled_test.hpp"

namespace kalu_test {

struct ScheduleSettings;

// Receives the loop's events on the loop's thread; the first error stops
// the loop and is returned by it.
class TestEventSink {
 public:
  virtual ~TestEventSink() = default;
  // Before the test is handed to execution.
  virtual IoStatus started(const ScheduledTest& test) = 0;
  // The test has been running for the warning delay (parallel only).
  virtual IoStatus slow(const ScheduledTest& test) = 0;
  // After the worker was joined.
  virtual IoStatus finished(TestCompletion completion) = 0;
  // The loop is about to wait for a test to finish. A sink that holds
  // events back to send them together either sends them now or returns
  // the time by which it wants to be asked again; the loop, if it is still
  // waiting then, calls waiting() again at that time.
  virtual std::optional<std::chrono::steady_clock::time_point> waiting() { return std::nullopt; }
};

// One test at a time, in the given order.
IoStatus run_tests_serially(const RunOptions& options, const std::vector<ScheduledTest>& tests,
                            const ScheduleSettings& settings, TestEventSink& sink);
// Up to `workers` at once, started in the given order.
IoStatus run_tests_in_parallel(const RunOptions& options, const std::vector<ScheduledTest>& tests,
                               std::size_t workers, const ScheduleSettings& settings,
                               TestEventSink& sink);
// Benchmark mode: each measured on the calling thread, in order.
IoStatus run_benchmarks(const RunOptions& options, const std::vector<ScheduledTest>& benchmarks,
                        const ScheduleSettings& settings, TestEventSink& sink);

}  // namespace kalu_test
