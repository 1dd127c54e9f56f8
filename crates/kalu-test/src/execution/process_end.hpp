// How the process ends while tests run.
//
// A test that calls exit, quick_exit, _exit or _Exit would end the run in
// the middle of its report, with whatever status it passed: exit(0) reads
// as a passing run. While the guard is up, such a call instead writes the
// calling thread's captured output to standard output, names the test on
// standard error, and ends the process with status 101. The runner ends the
// process itself through end_process, which is never intercepted.
//
// What no library function can see is not caught: a raw exit_group system
// call, exec without fork, a fatal signal, and calls that the C library
// makes internally (for example error() with a non-zero status).
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/types.h>

namespace kalu_test {

// Raises the guard, for the rest of the process: once the first test may
// start, a test can end the process at any moment, even after its own run
// was abandoned.
void guard_process_end() noexcept;

// The run is over: the thread that ran it may end the process as it
// pleases (a program may call exit after its run). Other threads, which
// only tests start, are still stopped.
void release_process_end_for_this_thread() noexcept;

// Names the test that the calling thread runs, for its lifetime. `capture`
// is the test's capture buffer, by which threads the test started are
// recognised (null without capture). Nests nothing: one per test run.
class TestInProgress {
 public:
  TestInProgress(std::string_view name, const void* capture) noexcept;
  ~TestInProgress();
  TestInProgress(const TestInProgress&) = delete;
  TestInProgress& operator=(const TestInProgress&) = delete;

  std::string_view name() const noexcept { return name_; }
  const void* capture() const noexcept { return capture_; }
  // The kernel's id of the thread that runs the test.
  pid_t thread() const noexcept { return thread_; }
  const TestInProgress* next() const noexcept { return next_; }

 private:
  std::string_view name_;
  const void* capture_;
  pid_t thread_;
  TestInProgress* previous_ = nullptr;
  TestInProgress* next_ = nullptr;
};

// For a report made while the process ends on a signal: the tests running
// now (at most `capacity` of them written to `out`; the count returned is
// of all of them). Safe in a signal handler: it takes the list's lock for
// good, so tests that start or finish afterwards wait forever, and gives up
// (returning 0) when the lock stays taken.
std::size_t running_tests_at_the_end(const TestInProgress** out, std::size_t capacity) noexcept;

// Ends the process at once with `status`: no exit handlers, no static
// destructors, no guard. The runner's own end. Only the coverage counters
// are written first (flush_coverage), so that a failing run keeps its
// coverage.
[[noreturn]] void end_process(int status) noexcept;

// Writes the counters of the coverage runtimes linked into the program
// (gcov's, LLVM's profile runtime), if any; does nothing without them.
void flush_coverage() noexcept;

namespace detail {

// Called by the interposed exit functions before they forward the call:
// stops the process with 101 when the guard is up for the caller. Returns
// when the call may go ahead.
void intercept_process_end(int status) noexcept;

// The C library's _exit, found past our own.
[[noreturn]] void next__exit(int status) noexcept;

// Finds what next__exit calls now, once, so that the processes forked later
// inherit it instead of each looking it up: a lookup by name goes through
// the symbol tables of every library loaded.
void find_next__exit() noexcept;

}  // namespace detail

}  // namespace kalu_test
