// Backtraces after failure reports.
//
// Frames come from glibc's backtrace, names from dladdr demangled with
// abi::__cxa_demangle. A short backtrace keeps the frames from the failure
// site down to the test code that the runner called through run_test_code;
// a full one keeps every frame. Only names the dynamic symbol table knows
// can be shown: other frames appear as module and offset.
#pragma once

#include <string>

namespace kalu_test {

enum class BacktraceMode;

// Calls `code(context)`, marking this call as the bottom of short backtraces
// taken while it runs. Never inlined, so that its frame can be found.
[[gnu::noinline]] void run_test_code(void (*code)(void*), void* context);

template <class F>
void run_test_code(F& code) {
  run_test_code([](void* context) { (*static_cast<F*>(context))(); },
                const_cast<void*>(static_cast<const void*>(&code)));
}

// The backtrace part of a report. `failure_site` is the return address into
// the code that raised the failure: the first frame a short backtrace shows.
// Empty for BacktraceMode::None.
std::string render_backtrace(BacktraceMode mode, const void* failure_site);

}  // namespace kalu_test
