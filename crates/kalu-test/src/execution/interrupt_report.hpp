// What the runner leaves behind when it is stopped by SIGTERM, SIGINT or
// SIGHUP (a CI job's timeout, Ctrl-C, a closed terminal): which tests were
// running and what each had printed, on standard error, before the process
// ends by the signal as it would have without the report.
//
// The text (write_interrupted_tests) is composed without allocating and
// written with write(2) alone, so that a signal handler can write it; the
// handler itself (report_interrupted_tests) runs on an alternate stack and
// uses only what is safe there.
#pragma once

#include <span>
#include <string_view>

#include "platform/backtrace.hpp"

namespace kalu_test {

// One test that was running when the signal came, and what it had printed
// into its capture buffer (empty without capture).
struct RunningTestOutput {
  std::string_view name;
  std::string_view output;
};

// Writes to `fd`, for signal `signo`:
//   error: interrupted by SIGTERM (signal 15) while 1 test was running
// ("while 2 tests were running", "while no test was running"), then for
// each test
//   ---- test `name` was running; its output so far ----
//   <the output, with a line feed added when it lacks the last one>
// or, when it has none,
//   ---- test `name` was running; no captured output ----
// Async-signal-safe: only write(2), no allocation, no lock.
void write_interrupted_tests(int fd, int signo, std::span<const RunningTestOutput> tests) noexcept;

// Installs the handler of SIGTERM, SIGINT and SIGHUP for the rest of the
// process: it writes the report above to the runner's standard error, with
// each running test's backtrace after it when `backtraces` is not None
//   ---- backtrace of test `name` ----
//   <one line per frame>
// then ends the process by the same signal, with its default action. A
// handler a test installs later replaces this one.
void report_interrupted_tests(BacktraceMode backtraces);

}  // namespace kalu_test
