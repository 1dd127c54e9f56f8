#include "execution/forked_child.hpp"

#include <atomic>
#include <cstdio>

#include <pthread.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/process_end.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace {

// Process-wide by nature: the process id of the runner, 0 until watched.
// Written once, before any test starts a thread or forks.
std::atomic<pid_t> runner_pid{0};

// Set only in a forked child, by the fork handler, before the child runs
// anything else; the runner's own process never writes it.
std::atomic<bool> forked{false};
// The thread that forked: the child's only thread when the handler runs.
// Read only once `forked` is set.
pthread_t forking_thread{};

void after_fork_in_child() {
  forking_thread = ::pthread_self();
  forked.store(true, std::memory_order_relaxed);
  // The child's copy of the buffer would never be read; its output goes to
  // its own descriptors.
  (void)take_capture();
  forget_report_descriptors();
}

}  // namespace

void watch_for_forks() noexcept {
  pid_t unset = 0;
  if (!runner_pid.compare_exchange_strong(unset, ::getpid())) return;
  (void)::pthread_atfork(nullptr, nullptr, &after_fork_in_child);
}

bool in_forked_child() noexcept { return forked.load(std::memory_order_relaxed); }

bool in_runner_process() noexcept {
  const pid_t runner = runner_pid.load(std::memory_order_relaxed);
  return runner == 0 || ::getpid() == runner;
}

void end_if_forked_child(bool failed) noexcept {
  if (!in_forked_child() || !::pthread_equal(::pthread_self(), forking_thread)) return;
  std::fflush(nullptr);
  end_process(failed ? 101 : 0);
}

}  // namespace kalu_test

// LeakSanitizer asks this before its check at the end of a process. In a
// child that a test forked the check cannot be right: the child holds only
// the thread that forked, while the sanitizer still looks for the runner's
// other threads (and for the forking one under its old thread id), so all
// that the scheduler and the workers hold would be reported as leaked. Such
// a child that ends through exit() therefore skips the check, as one that
// ends through the runner (_exit) does anyway. Weak, so that a program's own
// definition comes first.
extern "C" __attribute__((weak)) int __lsan_is_turned_off() {
  return kalu_test::in_forked_child() ? 1 : 0;
}
