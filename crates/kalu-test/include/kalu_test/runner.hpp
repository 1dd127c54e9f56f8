// The entry point of a test program, and a thread helper that hands a
// helper thread's failure back to the joining test.
//
// run_static_tests reads the process arguments and environment itself,
// then prints the help, lists, or runs the selected tests. It returns only
// when the process should end with status 0; every failure ends the process
// from inside the runner with status 101.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

// `tests` must live for the whole process. Keep them sorted by name
// (byte-wise), as a constexpr list can be checked to be; a list that is not
// is sorted once, into a copy, at start-up.
void run_static_tests(std::span<const TestDescriptor> tests);

namespace detail {
// Runs `body`; a failure that escapes it is reported (unless it was when it
// was raised), counted against the calling thread's test, and returned.
std::exception_ptr run_thread_body(const std::function<void()>& body) noexcept;
}  // namespace detail

// A convenience for tests that want a helper thread's failure back at the
// join. Any thread a test starts (std::thread, std::jthread, std::async,
// pthread_create) has its output captured with the test's and fails the
// test when a check fails on it; Thread adds only that join() rethrows the
// failure on the joining thread, so that the test stops there.
class Thread {
 public:
  Thread() = default;
  template <class F>
  explicit Thread(F&& body)
      : state_(std::make_shared<State>()) {
    std::function<void()> work = std::forward<F>(body);
    thread_ = std::thread([state = state_, work = std::move(work)] {
      state->failure = detail::run_thread_body(work);
    });
  }
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  // A thread that is never joined is joined here; its failure still fails
  // the test.
  ~Thread() {
    if (thread_.joinable()) thread_.join();
  }

  bool joinable() const noexcept { return thread_.joinable(); }
  // Waits for the thread; rethrows its failure so the joining test stops too.
  void join() {
    thread_.join();
    if (state_ && state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
  }

 private:
  struct State {
    std::exception_ptr failure;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kalu_test
