#include "execution/crash_recorder.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <execinfo.h>

#include "execution/failure_report.hpp"
#include "execution/shared_capture.hpp"
#include "platform/backtrace.hpp"
#include "execution/test_scope.hpp"
#include "execution/worker_spawner.hpp"
#include "platform/thread_identity.hpp"

namespace kalu_test {
namespace {

constexpr int recorded_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Process-wide by nature, as signal dispositions are: what each signal did
// before the recorder took it over.
struct sigaction previous[NSIG];
std::atomic<bool> installed{false};
std::atomic<bool> unwinder_loaded{false};

// Per thread by nature: the test whose worker this thread is, plus one.
thread_local std::size_t attributed_plus_one = 0;

// Present only when the program runs under a sanitizer, whatever the flags
// this file was built with.
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));
extern "C" void __msan_init() __attribute__((weak));
extern "C" void __hwasan_init() __attribute__((weak));

bool sanitizer_runtime_present() noexcept {
  return &__asan_init != nullptr || &__tsan_init != nullptr || &__msan_init != nullptr ||
         &__hwasan_init != nullptr;
}

// The initial thread's signal stack (workers bring their own).
alignas(16) char main_signal_stack[signal_stack_size];

bool faults_again_on_return(int signal, const siginfo_t* info) {
  // A fault raised by the instruction itself happens again when the handler
  // returns, now under the restored disposition; a signal that was sent
  // (kill, raise, abort) must be sent again.
  if (info == nullptr || info->si_code <= 0) return false;
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
         signal == SIGTRAP;
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const void* frames[64];
  // The frames above the handler: the signal's return trampoline, then the
  // code that faulted or raised.
  const int count = collect_frames(backtrace_mode(), 1, frames, 64);
  shared_capture::record_end(RecordedEnd::Signal, crashing_test(), signal, 0, current_thread_name(),
                             current_thread_id(), frames, count);
  struct sigaction restore = previous[signal];
  if (restore.sa_handler == SIG_IGN) restore.sa_handler = SIG_DFL;
  (void)::sigaction(signal, &restore, nullptr);
  if (!faults_again_on_return(signal, info)) (void)::raise(signal);
  errno = saved_errno;
}

}  // namespace

void prepare_crash_recorder() noexcept {
  if (unwinder_loaded.exchange(true)) return;
  // The first backtrace loads the unwinder, which a signal handler must not
  // be the one to do.
  void* warm[2];
  (void)::backtrace(warm, 2);
}

void install_crash_recorder() noexcept {
  if (installed.exchange(true)) return;
  prepare_crash_recorder();
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int signal : recorded_signals) (void)::sigaction(signal, &action, &previous[signal]);
  use_signal_stack(main_signal_stack);
}

bool crash_recorder_installed() noexcept { return installed.load(std::memory_order_relaxed); }

void use_signal_stack(void* stack) noexcept {
  if (stack == nullptr || !crash_recorder_installed()) return;
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = signal_stack_size;
  (void)::sigaltstack(&alternate, nullptr);
}

void leave_signal_stack() noexcept {
  // Only a sanitizer's end of a thread takes the signal stack away; without
  // one the system call per test is saved.
  if (!crash_recorder_installed() || !sanitizer_runtime_present()) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&off, nullptr);
}

CrashAttribution::CrashAttribution(std::size_t run_index) noexcept {
  attributed_plus_one = run_index + 1;
}

CrashAttribution::~CrashAttribution() { attributed_plus_one = 0; }

std::optional<std::size_t> crashing_test() noexcept {
  if (const std::optional<std::size_t> scoped = current_scope_run_index()) return scoped;
  if (attributed_plus_one != 0) return attributed_plus_one - 1;
  return std::nullopt;
}

}  // namespace kalu_test
