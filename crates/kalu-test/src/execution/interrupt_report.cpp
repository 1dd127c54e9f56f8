#include "execution/interrupt_report.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>

#include <execinfo.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/process_end.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace {

void put(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void put_number(int fd, std::size_t number) noexcept {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  put(fd, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::string_view signal_name(int signo) noexcept {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Process-wide by nature, as signal dispositions are: whether the handler
// adds backtraces, and the hand-over of one thread's frames to the handler.
BacktraceMode backtrace_mode_on_signal = BacktraceMode::None;
constexpr int max_frames = 64;
void* requested_frames[max_frames];
std::atomic<int> requested_frame_count{-1};

// The signal that asks a test's thread for its frames: the highest real-time
// signal, the one least likely to be a test's own.
int frames_signal() noexcept { return SIGRTMAX; }

void take_frames(int) {
  const int saved_errno = errno;
  requested_frame_count.store(::backtrace(requested_frames, max_frames));
  errno = saved_errno;
}

void write_backtrace(int fd, const TestInProgress& test) noexcept {
  put(fd, "---- backtrace of test `");
  put(fd, test.name());
  put(fd, "` ----\n");
  int count = -1;
  if (test.thread() == static_cast<pid_t>(::syscall(SYS_gettid))) {
    count = ::backtrace(requested_frames, max_frames);
  } else {
    requested_frame_count.store(-1);
    if (::syscall(SYS_tgkill, ::getpid(), test.thread(), frames_signal()) == 0) {
      // A second at most: a thread stuck with signals blocked gives none.
      for (int waited = 0; waited < 1000 && (count = requested_frame_count.load()) < 0; ++waited) {
        const timespec pause{0, 1'000'000};
        (void)::nanosleep(&pause, nullptr);
      }
    }
  }
  if (count <= 0) {
    put(fd, "(not available)\n");
    return;
  }
  ::backtrace_symbols_fd(requested_frames, count, fd);
}

// Room for the tests the report names; more are counted, not shown.
constexpr std::size_t shown_tests = 256;

void on_interrupt(int signo) {
  const int fd = report_error_descriptor();
  const TestInProgress* running[shown_tests];
  const std::size_t count = running_tests_at_the_end(running, shown_tests);
  const std::size_t shown = count < shown_tests ? count : shown_tests;
  RunningTestOutput tests[shown_tests];
  for (std::size_t i = 0; i < shown; ++i) {
    tests[i].name = running[i]->name();
    if (const void* capture = running[i]->capture()) {
      auto* buffer = const_cast<CaptureBuffer*>(static_cast<const CaptureBuffer*>(capture));
      if (const auto bytes = buffer->contents_at_the_end()) tests[i].output = *bytes;
    }
  }
  write_interrupted_tests(fd, signo, std::span<const RunningTestOutput>(tests, shown));
  if (backtrace_mode_on_signal != BacktraceMode::None) {
    for (std::size_t i = 0; i < shown; ++i) write_backtrace(fd, *running[i]);
  }

  // As if the signal had found no handler.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)::sigaction(signo, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  (void)::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signo);
  (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

void write_interrupted_tests(int fd, int signo, std::span<const RunningTestOutput> tests) noexcept {
  put(fd, "error: interrupted by ");
  put(fd, signal_name(signo));
  put(fd, " (signal ");
  put_number(fd, static_cast<std::size_t>(signo));
  if (tests.empty()) {
    put(fd, ") while no test was running\n");
  } else {
    put(fd, ") while ");
    put_number(fd, tests.size());
    put(fd, tests.size() == 1 ? " test was running\n" : " tests were running\n");
  }
  for (const RunningTestOutput& test : tests) {
    put(fd, "---- test `");
    put(fd, test.name);
    if (test.output.empty()) {
      put(fd, "` was running; no captured output ----\n");
      continue;
    }
    put(fd, "` was running; its output so far ----\n");
    put(fd, test.output);
    if (test.output.back() != '\n') put(fd, "\n");
  }
}

void report_interrupted_tests(BacktraceMode backtraces) {
  // The handler's own stack, for the thread that installs it (the main
  // thread, which takes a signal sent to the process unless it blocks it):
  // the report does not depend on how much of the interrupted stack is left.
  // Never freed: the handler stays for the rest of the process.
  static constexpr std::size_t stack_size = 64 * 1024;
  static char* const stack = new char[stack_size];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = stack_size;
  (void)::sigaltstack(&alternate, nullptr);

  backtrace_mode_on_signal = backtraces;
  if (backtraces != BacktraceMode::None) {
    // backtrace loads its unwinder on first use, which is not safe in a
    // handler: done here once.
    void* frame[1];
    (void)::backtrace(frame, 1);
    struct sigaction frames {};
    frames.sa_handler = &take_frames;
    sigemptyset(&frames.sa_mask);
    frames.sa_flags = SA_RESTART | SA_ONSTACK;
    (void)::sigaction(frames_signal(), &frames, nullptr);
  }

  struct sigaction action {};
  action.sa_handler = &on_interrupt;
  sigemptyset(&action.sa_mask);
  // One report: the other two signals wait while it is written.
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_ONSTACK;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the program was started with ignored (nohup, a shell's
    // background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signo, &action, nullptr);
  }
}

}  // namespace kalu_test
