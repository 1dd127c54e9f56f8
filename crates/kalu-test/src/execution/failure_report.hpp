// Failure reports: "\nthread '{}' ({}) panicked at {}:\n{}\n", written for
// every raised failure to the failing thread's capture buffer (or standard
// error), followed by a backtrace or, once per process, a note on how to get
// one. Also the runner's own fatal failures on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalu_test/check.hpp"
#include "platform/backtrace.hpp"

namespace kalu_test {

class Environment;
namespace detail {
struct CaptureBuffer;
}
struct FailureClaim;
using detail::CaptureBuffer;

// Reads the backtrace setting once; later calls change nothing.
void configure_failure_reports(const Environment& env);

// The backtrace setting; read from the process environment on first use if
// configure_failure_reports was not called before.
BacktraceMode backtrace_mode();

// The line that follows the first report of a process printed without a
// backtrace.
inline constexpr std::string_view backtrace_note =
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\n";

// The report text without backtrace or note.
std::string format_failure_report(std::string_view thread_name, long thread_id,
                                  SourcePosition at, std::string_view message);

// Writes the report of a failure raised on the calling thread.
void report_failure(std::string_view message, SourcePosition at);

// The same, where `failure_site` is the return address into the code that
// raised the failure: where a short backtrace starts. Returns the report's
// serial number (unique in the process, never 0).
//
// On a thread of a test that has already been reported, the report goes to
// standard error after a line naming the test, and counts as a late
// failure of the run.
std::uint64_t report_failure_from(std::string_view message, SourcePosition at,
                                  const void* failure_site) noexcept;

// The same for a failed check: when the failure is raised off the worker of
// the test it belongs to, or nobody can tell its test, `claim` receives
// what lets the test that catches it claim it (see test_scope.hpp).
std::uint64_t report_raised_failure(std::string_view message, SourcePosition at,
                                    const void* failure_site,
                                    std::shared_ptr<FailureClaim>& claim) noexcept;

// Where the calling thread's latest report went: into `buffer` at bytes
// [begin, end), or to standard error when `buffer` is null. `serial` is 0
// before the thread's first report.
struct ReportPlacement {
  std::uint64_t serial = 0;
  const CaptureBuffer* buffer = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
};
ReportPlacement latest_report_placement() noexcept;

// Takes the report lock and never gives it back: no other thread writes a
// report after this. The calling thread still can.
void lock_reports_for_good() noexcept;

// The runner itself failed: report it as a failure of the main thread on
// standard error and end the process with status 101.
[[noreturn]] void runner_failure(std::string_view message,
                                 SourcePosition at = SourcePosition::current());

namespace testing_support {
// Puts the process-wide report state back as a test needs it: the backtrace
// mode (nothing: the setting is not read yet), and whether the note was
// already printed.
void reset_failure_reports(std::optional<BacktraceMode> mode, bool note_printed);
}  // namespace testing_support

}  // namespace kalu_test
