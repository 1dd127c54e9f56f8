// Whether a debugger is attached to this process (TracerPid in
// /proc/self/status), so that the runner keeps tests in its own process and
// the debugger stops where a test crashes.
#pragma once

#include <string_view>

namespace kalu_test {

bool traced_by_debugger() noexcept;

// The tracer's process id from the text of /proc/self/status; 0 when there
// is none or the line cannot be read.
long tracer_pid(std::string_view status) noexcept;

}  // namespace kalu_test
