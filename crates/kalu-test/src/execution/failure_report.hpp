// Failure reports: "\nthread '{}' ({}) panicked at {}:\n{}\n", written for
// every raised failure to the failing thread's capture buffer (or standard
// error), followed by a backtrace or, once per process, a note on how to get
// one. Also the runner's own fatal failures on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "kalu_test/check.hpp"

namespace kalu_test {

class Environment;

enum class BacktraceMode { None, Short, Full };

// Reads the backtrace setting once; later calls change nothing.
void configure_failure_reports(const Environment& env);

// The report text without backtrace or note.
std::string format_failure_report(std::string_view thread_name, long thread_id,
                                  SourcePosition at, std::string_view message);

// Writes the report of a failure raised on the calling thread.
void report_failure(std::string_view message, SourcePosition at);

// The runner itself failed: report it as a failure of the main thread on
// standard error and end the process with status 101.
[[noreturn]] void runner_failure(std::string_view message,
                                 SourcePosition at = SourcePosition::current());

}  // namespace kalu_test
