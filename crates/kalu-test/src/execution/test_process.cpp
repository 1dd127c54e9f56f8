#include "execution/test_process.hpp"

#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "execution/forked_child.hpp"
#include "execution/interrupt_report.hpp"
#include "execution/process_end.hpp"
#include "execution/terminate_hook.hpp"
#include "execution/thread_interpose.hpp"

namespace kalu_test {

void prepare_test_process(bool capture, bool interrupts) {
  // The routing of the printing facility stays for the rest of the process.
  // Without capture it still matters: a thread with no buffer writes straight
  // to the descriptors, unbuffered, so test output lands in order with the
  // report even when standard output is a pipe.
  install_capture();
  install_thread_inheritance();
  if (capture) install_failure_hook();
  if (interrupts) report_interrupted_tests(backtrace_mode());
  watch_for_forks();
  guard_process_end();
}

}  // namespace kalu_test

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer ends a child that starts a thread when its parent had
// several at the fork. The runner forks the child that runs the tests from
// its main thread before any test runs, but a program may have started
// threads of its own before the run; the child never meets those. Weak, so
// that a program's own options come first.
extern "C" __attribute__((weak)) const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif
