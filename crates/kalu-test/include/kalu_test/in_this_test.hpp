// Handing work to another thread on behalf of the calling test.
//
// Threads a test starts work for it. A thread that lives longer (a pool
// created by whichever test needed it first, an OpenMP team kept by such a
// thread) cannot know which test a task it runs is for. Wrapped with
// in_this_test, a callable carries the test of the thread that wrapped it:
// wherever it runs, what it writes goes into that test's output and a check
// that fails in it fails that test.
//
//   pool.submit(kalu_test::in_this_test([&] { kalu_test::check_eq(f(2), 4); }));
//
// The wrapper is as copyable and movable as the callable, may be called any
// number of times, from several threads at once, and returns what the
// callable returns. Wrapped where no test runs (in main, say), it runs the
// callable as it is.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kalu_test {

namespace detail {

// The test a callable was handed by; opaque outside the runner.
struct HandedTest;

// The test the calling thread works for now, or null.
std::shared_ptr<const HandedTest> test_of_calling_thread();

// Makes the calling thread work for `test` while it lives, and then for
// what it worked for before. Does nothing for a null test.
class WorkingFor {
 public:
  explicit WorkingFor(const std::shared_ptr<const HandedTest>& test) noexcept;
  ~WorkingFor();
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

 private:
  bool entered_ = false;
  std::shared_ptr<void> previous_capture_;
  const void* previous_scope_ = nullptr;
  int previous_role_ = 0;
};

}  // namespace detail

// A callable that runs in the test that made it; see the header comment.
template <class F>
class InThisTest {
 public:
  InThisTest(F function, std::shared_ptr<const detail::HandedTest> test)
      : function_(std::move(function)), test_(std::move(test)) {}

  template <class... Args>
    requires std::invocable<F&, Args...>
  decltype(auto) operator()(Args&&... args) & {
    const detail::WorkingFor working(test_);
    return std::invoke(function_, std::forward<Args>(args)...);
  }
  template <class... Args>
    requires std::invocable<const F&, Args...>
  decltype(auto) operator()(Args&&... args) const& {
    const detail::WorkingFor working(test_);
    return std::invoke(function_, std::forward<Args>(args)...);
  }
  template <class... Args>
    requires std::invocable<F, Args...>
  decltype(auto) operator()(Args&&... args) && {
    const detail::WorkingFor working(test_);
    return std::invoke(std::move(function_), std::forward<Args>(args)...);
  }

 private:
  F function_;
  std::shared_ptr<const detail::HandedTest> test_;
};

// Wraps `function` so that it runs in the calling thread's test, on
// whatever thread calls it.
template <class F>
InThisTest<std::decay_t<F>> in_this_test(F&& function) {
  return InThisTest<std::decay_t<F>>(std::forward<F>(function), detail::test_of_calling_thread());
}

}  // namespace kalu_test
