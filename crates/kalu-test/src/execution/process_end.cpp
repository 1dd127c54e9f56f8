#include "execution/process_end.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/crash_recorder.hpp"
#include "execution/shared_capture.hpp"
#include "platform/thread_identity.hpp"
#include "execution/failure_report.hpp"
#include "execution/forked_child.hpp"
#include "execution/test_scope.hpp"
#include "platform/report_descriptors.hpp"

// The coverage runtimes write their counters when the program exits, which
// _exit skips: gcov's (--coverage with g++) and LLVM's profile runtime
// (-fprofile-instr-generate or --coverage with clang++). Weak, so that
// nothing is linked without them. __gcov_dump is the documented call, but
// sits in a part of libgcov that only a strong reference links; __gcov_exit,
// which every instrumented file calls at exit, is always there.
extern "C" void __gcov_dump() __attribute__((weak));
extern "C" void __gcov_exit() __attribute__((weak));
extern "C" int __llvm_profile_write_file() __attribute__((weak));

namespace kalu_test {
namespace {

enum class Guard : int { Down, Up, ReleasedForRunThread };

// Process-wide by nature: exit may be called on any thread, and must find
// out whether tests run and which.
std::atomic<Guard> guard{Guard::Down};
pthread_t run_thread{};

// The tests running now, for naming the one whose thread ended the process.
std::mutex running_lock;
TestInProgress* running = nullptr;
// The test the calling thread runs, if any.
thread_local const TestInProgress* current_test = nullptr;

std::string quoted_names(const TestInProgress* first) {
  std::string names;
  for (const TestInProgress* test = first; test != nullptr; test = test->next()) {
    if (!names.empty()) names += ", ";
    names += '`';
    names += test->name();
    names += '`';
  }
  return names;
}

// Who ended the process: the test of the calling thread (which a thread
// the test started inherits, capture or not, and work handed by a test
// carries), or the one running test when that thread's own test is over,
// else the running test whose buffer the thread writes to (a benchmark's
// threads), else whatever runs. A test that has been reported is never
// named alone: it cannot have been running.
std::string culprit(const void* capture) {
  if (current_test != nullptr) return "test `" + std::string(current_test->name()) + "`";
  const Attribution who = attribute_calling_thread();
  if (who.kind == Attribution::Kind::Test) return "test `" + std::string(who.test->name) + "`";
  std::lock_guard lock(running_lock);
  std::size_t count = 0;
  for (const TestInProgress* test = running; test != nullptr; test = test->next()) {
    if (capture != nullptr && test->capture() == capture) {
      return "test `" + std::string(test->name()) + "`";
    }
    ++count;
  }
  if (count == 0) return "a thread";
  if (count == 1) return "test " + quoted_names(running);
  return "one of the tests " + quoted_names(running);
}

bool guarded_for_caller() noexcept {
  switch (guard.load()) {
    case Guard::Down: return false;
    case Guard::Up: break;
    case Guard::ReleasedForRunThread:
      if (pthread_equal(pthread_self(), run_thread)) return false;
      break;
  }
  // A child's end is its own business; this also holds for a vfork child,
  // which shares our memory but not our process id.
  return in_runner_process();
}

}  // namespace

void guard_process_end() noexcept {
  run_thread = pthread_self();
  guard.store(Guard::Up);
}

void release_process_end_for_this_thread() noexcept {
  Guard up = Guard::Up;
  if (pthread_equal(pthread_self(), run_thread)) {
    guard.compare_exchange_strong(up, Guard::ReleasedForRunThread);
  }
}

TestInProgress::TestInProgress(std::string_view name, const void* capture) noexcept
    : name_(name), capture_(capture), thread_(::gettid()) {
  current_test = this;
  std::lock_guard lock(running_lock);
  next_ = running;
  if (running != nullptr) running->previous_ = this;
  running = this;
}

TestInProgress::~TestInProgress() {
  current_test = nullptr;
  // In a forked child the lock may belong to a thread that stayed behind.
  if (in_forked_child()) return;
  std::lock_guard lock(running_lock);
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    running = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
}

std::size_t running_tests_at_the_end(const TestInProgress** out, std::size_t capacity) noexcept {
  // The thread that took the signal may hold the lock itself; a few tries,
  // a millisecond apart, then the report goes without the list.
  bool locked = false;
  for (int attempt = 0; attempt < 50 && !(locked = running_lock.try_lock()); ++attempt) {
    const timespec pause{0, 1'000'000};
    (void)::nanosleep(&pause, nullptr);
  }
  if (!locked) return 0;
  std::size_t count = 0;
  for (const TestInProgress* test = running; test != nullptr; test = test->next()) {
    if (count < capacity) out[count] = test;
    ++count;
  }
  return count;
}

void flush_coverage() noexcept {
  if (&__gcov_dump != nullptr) {
    __gcov_dump();
  } else if (&__gcov_exit != nullptr) {
    __gcov_exit();
  }
  if (&__llvm_profile_write_file != nullptr) (void)__llvm_profile_write_file();
}

void end_process(int status) noexcept {
  flush_coverage();
  detail::next__exit(status);
}

namespace detail {

void intercept_process_end(int status) noexcept {
  if (!guarded_for_caller()) return;
  // One thread ends the process; another one trying at the same time waits
  // for it to be done.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  // As the failure hook does: nothing else reaches the descriptors, but a
  // writer stuck in a blocked write does not keep the process alive.
  lock_reports_for_good();
  (void)uncaptured_output_lock().try_lock_for(std::chrono::seconds(5));

  if (shared_capture::recording()) {
    // The parent names the test and shows its output, and the run goes on.
    shared_capture::record_end(RecordedEnd::Exit, crashing_test(), 0, status & 0xff,
                               current_thread_name(), current_thread_id(), nullptr, 0);
    end_process(101);
  }
  const std::shared_ptr<CaptureBuffer> buffer = take_capture();
  char digits[8];
  const std::string_view code(
      digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, status & 0xff).ptr - digits));
  std::string line;
  try {
    line = "error: " + culprit(buffer.get()) + " ended the process with exit status ";
    line += code;
    line += " while tests were running\n";
  } catch (...) {
    line = "error: a test ended the process while tests were running\n";
  }
  if (buffer) {
    try {
      (void)write_to_fd(report_output_descriptor(), buffer->contents());
    } catch (...) {
      // Out of memory for the copy: the line below still names the test.
    }
  }
  (void)write_to_fd(report_error_descriptor(), line);
  end_process(101);
}

}  // namespace detail

}  // namespace kalu_test
