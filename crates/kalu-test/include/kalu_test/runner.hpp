// The entry point of a test program, and the thread helper that keeps a
// test's output captured.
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
// is sorted once, into a copy, at start-up. Tests defined with KALU_TEST and
// the other macros (kalu_test/registration.hpp) run too, as one list with
// these; their names are then checked and must all differ.
void run_static_tests(std::span<const TestDescriptor> tests);

// Runs the tests defined with KALU_TEST, KALU_BENCH and KALU_TEST_TABLE:
// the whole main of a test program (the kalu_test::main library is that
// main). Before anything else it sorts them by name and refuses an empty
// name, a name with a line feed and a name used twice, with one "error: "
// line and status 101. Returns and ends like run_static_tests.
void run_registered_tests();

namespace detail {
struct CaptureBuffer;
// The capture buffer installed on the calling thread, or null.
std::shared_ptr<CaptureBuffer> current_capture() noexcept;
// Runs `body` on the calling thread with `capture` installed, reporting a
// failure that escapes it; returns that failure (or null).
std::exception_ptr run_with_capture(const std::shared_ptr<CaptureBuffer>& capture,
                                    const std::function<void()>& body) noexcept;
}  // namespace detail

// A thread started by a test. Its output lands in the test's captured
// output; a check that fails on it is reported there, and join() then fails
// the joining test too.
class Thread {
 public:
  Thread() = default;
  template <class F>
  explicit Thread(F&& body)
      : state_(std::make_shared<State>()) {
    auto capture = detail::current_capture();
    std::function<void()> work = std::forward<F>(body);
    thread_ = std::thread([state = state_, capture = std::move(capture), work = std::move(work)] {
      state->failure = detail::run_with_capture(capture, work);
    });
  }
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  // A thread that is never joined is joined here; its failure is lost.
  ~Thread() {
    if (thread_.joinable()) thread_.join();
  }

  bool joinable() const noexcept { return thread_.joinable(); }
  // Waits for the thread; rethrows its failure so the joining test fails too.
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
