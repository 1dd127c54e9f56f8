// Tests in child processes, so that a test that crashes or hangs costs that
// test and not the run.
//
// The runner's process keeps the run: the events, the reports, the log file
// and the verdict. It never runs test code and starts no thread, so it can
// fork a fresh child at any time. With `shared` isolation one child runs the
// tests with the usual loop (serial or parallel) and sends its events back
// as records on a pipe; with `test` isolation every test gets a child of its
// own, up to the worker count at once.
//
// When a child dies, its running tests' output is read from the shared
// area (execution/shared_capture.hpp), the test that caused the death is
// reported as failed with a report naming the signal, the exit status or the
// time limit, and the tests running beside it run again in a fresh child.
// When the culprit cannot be known (a SIGKILL from outside), those tests run
// again one at a time to find it. A run in which every test ends normally
// produces exactly the events of a run in one process.
#pragma once

#include <cstddef>
#include <vector>

#include "cli/run_options.hpp"
#include "platform/io_error.hpp"
#include "scheduling/scheduled_test.hpp"
#include "scheduling/test_loop.hpp"

namespace kalu_test {

struct ScheduleSettings;

// Whether this run can have its tests in child processes: not when asked to
// stay in one process, nor under a debugger, nor when the shared area
// cannot be made.
bool contain_tests(const RunOptions& options, std::size_t workers);

// Runs `tests`, then `benchmarks` in benchmark mode, in children; their
// events reach `sink` in this process. Late failures of the children's
// threads are added to the process's count. On SIGINT, SIGTERM or SIGHUP
// the children are ended, the tests that were running are named on standard
// error with what they had printed, and the process ends by that signal.
IoStatus run_contained(const RunOptions& options, const std::vector<ScheduledTest>& tests,
                       const std::vector<ScheduledTest>& benchmarks, std::size_t selected_count,
                       std::size_t workers, const ScheduleSettings& settings,
                       TestEventSink& sink);

}  // namespace kalu_test
