#include "execution/test_scope.hpp"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <exception>
#include <iostream>
#include <functional>
#include <utility>

#include <cxxabi.h>
#include <unistd.h>

#include "platform/backtrace.hpp"
#include "execution/capture.hpp"
#include "execution/forked_child.hpp"
#include "execution/process_end.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/runner.hpp"

namespace kalu_test {
namespace {

// Per thread by nature: each thread works for at most one test. Points at
// the installing guard's reference.
thread_local const std::shared_ptr<TestScope>* scope_slot = nullptr;
thread_local ThreadRole scope_role = ThreadRole::Worker;

// Process-wide: a late failure belongs to no test that can still be
// reported, only to the run, whose verdict the entry reads at the end.
std::atomic<std::size_t> late_failures{0};
std::atomic<bool> run_over{false};

}  // namespace

void TestScope::record_failure(const FailureValue& value) {
  std::lock_guard lock(mutex_);
  if (!finished_ && !thread_failure_) thread_failure_ = value;
}

std::optional<FailureValue> TestScope::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  return std::move(thread_failure_);
}

bool TestScope::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

TestScopeGuard::TestScopeGuard(std::shared_ptr<TestScope> scope, ThreadRole role)
    : scope_(std::move(scope)) {
  assert(scope_slot == nullptr && "a thread works for one test at a time");
  scope_slot = &scope_;
  scope_role = role;
}

TestScopeGuard::~TestScopeGuard() { scope_slot = nullptr; }

std::shared_ptr<TestScope> current_test_scope() noexcept {
  return scope_slot != nullptr ? *scope_slot : nullptr;
}

bool in_test_scope() noexcept { return scope_slot != nullptr; }

void note_raised_failure(const FailureValue& value) {
  // The worker's own failures reach the test through its function's result.
  if (scope_slot != nullptr && *scope_slot && scope_role == ThreadRole::Helper) {
    (*scope_slot)->record_failure(value);
  }
}

void note_recorded_failure(const FailureValue& value) {
  if (scope_slot != nullptr && *scope_slot) {
    // A finished scope ignores it: the report went out as a late one and
    // was counted then.
    (*scope_slot)->record_failure(value);
  } else {
    count_late_failure();
  }
}

std::exception_ptr end_thread_by_failure() noexcept {
  const std::shared_ptr<CaptureBuffer> buffer = detail::current_capture();
  const SourcePosition fallback =
      buffer && buffer->origin ? *buffer->origin : SourcePosition::current();
  TestFailure failure = take_current_failure(fallback);
  // Reported: in a child forked on this thread, that is the child's end.
  end_if_forked_child(true);
  try {
    note_raised_failure(failure.value);
    return std::make_exception_ptr(std::move(failure));
  } catch (...) {
    // Out of memory: the failure still ended the thread.
    return std::current_exception();
  }
}

void count_late_failure() noexcept {
  late_failures.fetch_add(1);
  if (run_over.load()) {
    // Nobody will read the count any more; what the streams hold goes first.
    std::cout.flush();
    std::fflush(nullptr);
    end_process(101);
  }
}

std::size_t end_of_run_late_failures() noexcept {
  run_over.store(true);
  return late_failures.load();
}

}  // namespace kalu_test

namespace kalu_test::detail {

// no_sanitize: the forced-unwind handler binds a reference to an exception
// object that does not exist, which the null check would flag.
__attribute__((no_sanitize("null"))) std::exception_ptr run_thread_body(
    const std::function<void()>& body) noexcept {
  try {
    run_test_code(body);
    return nullptr;
  } catch (abi::__forced_unwind&) {
    // pthread_exit or cancellation of a helper thread: the unwinding may not
    // be stopped, and it cannot leave this function either.
    std::terminate();
  } catch (...) {
    return end_thread_by_failure();
  }
}

}  // namespace kalu_test::detail
