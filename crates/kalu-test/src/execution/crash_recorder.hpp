// Fatal signals in the child process that runs the tests.
//
// When tests run in a child, a fatal signal on one of its threads (a
// segmentation fault, abort, a division by zero) ends the child. Before it
// does, the handler installed here notes in the shared area which test the
// thread worked for, the signal, and the thread's stack, for the parent to
// report; then the signal takes the course it would have taken without us
// (a sanitizer's handler, or the default action). Workers handle signals on
// a stack of their own, so that a stack overflow is recorded too.
#pragma once

#include <cstddef>
#include <optional>

namespace kalu_test {

// In the parent, before its first fork: loads the unwinder that a crash
// record's backtrace needs, once, instead of in every child. Runs no test
// code and starts no thread.
void prepare_crash_recorder() noexcept;
// Installs the handlers; for the child process only.
void install_crash_recorder() noexcept;
bool crash_recorder_installed() noexcept;

// The calling thread handles signals on `stack` (signal_stack_size bytes)
// from now on. Does nothing without the crash recorder or a stack.
void use_signal_stack(void* stack) noexcept;
// The calling thread stops using the signal stack it was given, before it
// ends: the stack goes back to a pool and serves the next worker, so nothing
// that tears down an ending thread (AddressSanitizer unmaps whatever signal
// stack a thread has when it ends) may take it for its own.
void leave_signal_stack() noexcept;

// Names the test that the calling thread runs, for crash records, while it
// lives. Threads a test starts are found through the test's scope.
class CrashAttribution {
 public:
  explicit CrashAttribution(std::size_t run_index) noexcept;
  ~CrashAttribution();
  CrashAttribution(const CrashAttribution&) = delete;
  CrashAttribution& operator=(const CrashAttribution&) = delete;
};

// The test the calling thread works for, as a crash would name it.
// Async-signal-safe.
std::optional<std::size_t> crashing_test() noexcept;

}  // namespace kalu_test
