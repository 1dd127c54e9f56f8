// Which running test a thread works for.
//
// A test's worker installs the test's scope on its thread, and every thread
// started from a thread of the test inherits it (thread_interpose.cpp), with
// the capture buffer. A failure raised on one of those helper threads fails
// the test even when nobody joins the thread or looks at what it returned.
// Once the test has been reported its result can no longer change: a
// failure that arrives after that is announced on standard error with the
// test's name and fails the run instead.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "execution/run_test.hpp"

namespace kalu_test {

class TestScope {
 public:
  // `test_name` must outlive the scope: test names live for the whole
  // process, and so may the threads that hold the scope.
  explicit TestScope(std::string_view test_name) : name(test_name) {}
  TestScope(const TestScope&) = delete;
  TestScope& operator=(const TestScope&) = delete;

  // Keeps the first failure recorded against the test: one raised on a
  // helper thread, or one that a non-fatal check (or a fatal one built
  // without exceptions) recorded on any of its threads.
  void record_failure(const FailureValue& value);
  // The test is being reported: failures from now on are late. Returns the
  // first failure recorded before that.
  std::optional<FailureValue> finish();
  bool finished() const;

  const std::string_view name;

 private:
  mutable std::mutex mutex_;
  std::optional<FailureValue> thread_failure_;
  bool finished_ = false;
};

enum class ThreadRole { Worker, Helper };

// Installs `scope` on the calling thread for the guard's lifetime. The
// guard owns the reference; the thread's slot only points at it, so that a
// thread that never has a scope registers no thread-exit destructor for it.
class TestScopeGuard {
 public:
  TestScopeGuard(std::shared_ptr<TestScope> scope, ThreadRole role);
  ~TestScopeGuard();
  TestScopeGuard(const TestScopeGuard&) = delete;
  TestScopeGuard& operator=(const TestScopeGuard&) = delete;

 private:
  std::shared_ptr<TestScope> scope_;
};

// The scope of the calling thread, or null.
std::shared_ptr<TestScope> current_test_scope() noexcept;
// Whether the calling thread has a scope; cheap, for the thread-creation path.
bool in_test_scope() noexcept;

// Call on the failing thread when a failure is raised (a failed check) or
// leaves a helper thread: on a helper thread it counts against the test.
void note_raised_failure(const FailureValue& value);

// Records a failure against the calling thread's test without ending
// anything: the test goes on and fails when it ends. The report has been
// written already. A thread that works for no test has no test to fail:
// the failure counts against the run, as a late one does.
void note_recorded_failure(const FailureValue& value);

// Call in a catch handler where a failure leaves a thread that is not a
// test's worker: reports it unless that already happened when it was raised,
// counts it against the thread's test, and returns it as a TestFailure.
std::exception_ptr end_thread_by_failure() noexcept;

// A failure report could not become part of its test's output because the
// test had been reported. Counted for the end of the run; once the run has
// ended, the process ends at once with status 101.
void count_late_failure() noexcept;

// The run is over: returns how many late failures there were. From now on a
// late failure ends the process at once with status 101.
std::size_t end_of_run_late_failures() noexcept;

}  // namespace kalu_test
