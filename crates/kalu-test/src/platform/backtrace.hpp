// Backtraces after failure reports.
//
// Frames come from glibc's backtrace, names from dladdr demangled with
// abi::__cxa_demangle. A short backtrace keeps the frames from the failure
// site down to the test code that the runner called through run_test_code;
// a full one keeps every frame. Only names the dynamic symbol table knows
// can be shown: other frames appear as module and offset.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

// How much of the stack follows a failure report.
enum class BacktraceMode { None, Short, Full };

// Call test code, marking the call as the bottom of short backtraces taken
// while it runs. Never inlined, and calling the test's own function
// directly, so that a short backtrace ends at that function's frame.
[[gnu::noinline]] void run_test_code(TestBody body);
[[gnu::noinline]] int run_test_code(StatusTestBody body);
[[gnu::noinline]] void run_test_code(BenchBody body, Bencher& bencher);
[[gnu::noinline]] void run_test_code(RowBody body, std::size_t row);
[[gnu::noinline]] void run_test_code(const std::function<void()>& body);

// The backtrace part of a report. `failure_site` is the return address into
// the code that raised the failure: the first frame a short backtrace shows.
// Empty for BacktraceMode::None.
std::string render_backtrace(BacktraceMode mode, const void* failure_site);

// For a fatal signal's handler (async-signal-safe): the calling thread's
// frames from `skip` frames above this call, at most `room`, cut where a
// short backtrace ends when `mode` is Short. Returns how many were stored.
int collect_frames(BacktraceMode mode, int skip, const void** frames, int room) noexcept;

// The backtrace part of a report for frames collected elsewhere (by a
// process that has ended since; the program and its libraries are mapped
// where they were).
std::string render_frames(const std::vector<const void*>& frames);

}  // namespace kalu_test
