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
#include <cstddef>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

namespace detail {
// Byte-wise name order (bytes as unsigned values, a proper prefix first),
// the order exact filters search in. One builtin per comparison keeps the
// constant evaluation of a long list cheap for the compiler.
constexpr bool name_before(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int order = common == 0 ? 0 : __builtin_memcmp(a.data(), b.data(), common);
  return order < 0 || (order == 0 && a.size() < b.size());
}
}  // namespace detail

// A constant registration list, looked at once while the program is
// compiled: whether its names ascend, and the longest benchmark name. A run
// then reads only the registrations it selects, so a program with a
// hundred thousand tests starts as fast as one with a few (the pages of the
// list that a run does not need are never touched).
class StaticRegistrations {
 public:
  template <std::size_t N>
  consteval StaticRegistrations(const TestDescriptor (&tests)[N]) noexcept  // NOLINT: implicit
      : tests_(tests) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0 && detail::name_before(tests[i].name, tests[i - 1].name)) sorted_ = false;
      if (tests[i].function.is_benchmark() && tests[i].name.size() > benchmark_name_width_) {
        benchmark_name_width_ = tests[i].name.size();
      }
    }
  }

  constexpr std::span<const TestDescriptor> tests() const noexcept { return tests_; }
  // True when the names ascend byte-wise.
  constexpr bool sorted() const noexcept { return sorted_; }
  // The byte length of the longest benchmark name; 0 without benchmarks.
  constexpr std::size_t benchmark_name_width() const noexcept { return benchmark_name_width_; }

 private:
  std::span<const TestDescriptor> tests_;
  bool sorted_ = true;
  std::size_t benchmark_name_width_ = 0;
};

// `tests` must live for the whole process. Keep them sorted by name
// (byte-wise); a list that is not is sorted once, into a copy, at start-up.
// A constexpr array is checked while compiling (StaticRegistrations); any
// other list, handed over as a span, is checked when the program starts.
// Tests defined with KALU_TEST and the other macros (kalu_test/registration.hpp)
// run too, as one list with these; their names are then checked and must
// all differ.
void run_static_tests(StaticRegistrations tests);

// Runs the tests defined with KALU_TEST, KALU_BENCH and KALU_TEST_TABLE:
// the whole main of a test program (the kalu_test::main library is that
// main). Before anything else it sorts them by name and refuses an empty
// name, a name with a line feed and a name used twice, with one "error: "
// line and status 101. Returns and ends like run_static_tests.
void run_registered_tests();

namespace detail {
void run_static_tests_checked_at_start(std::span<const TestDescriptor> tests);
}  // namespace detail

template <class List>
  requires(!std::is_array_v<List> &&
           std::is_convertible_v<const List&, std::span<const TestDescriptor>>)
void run_static_tests(const List& tests) {
  detail::run_static_tests_checked_at_start(tests);
}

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
