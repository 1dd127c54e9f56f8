// The benchmark timer that benchmark bodies receive, and black_box.
//
// A benchmark body does its setup, then hands the timer the code to time:
//
//   void copies_a_page(kalu_test::Bencher& bencher) {
//     std::array<unsigned char, 4096> from{}, to{};
//     bencher.bytes(from.size());  // optional: gives a throughput in MB/s
//     bencher.iter([&] {
//       std::memcpy(to.data(), from.data(), from.size());
//       kalu_test::black_box(to);
//     });
//   }
//
// With --bench the runner calls the body once, and iter() calls the code as
// often as the measurement needs: a warm-up of about 0.1 s, then batches of
// at least 100 us timed with the steady clock, about a second in all. Each
// batch is one sample of nanoseconds per call. The report shows the median
// sample, the spread (largest minus smallest of the middle 90% of samples)
// and, with a byte count, the throughput of the median in MB/s, where 1 MB
// is 10^6 bytes. A failed check or an exception fails the benchmark.
//
// In a normal run the benchmark runs once as a test: iter() calls the code
// exactly once and nothing is timed.
//
// Edge cases, fixed so that every body gets a defined result:
// - a body that never calls iter() times nothing; with --bench it is
//   reported as 0 ns/iter;
// - only the first iter() call of a body is measured; each later call runs
//   its code once, untimed;
// - bytes() may be called before or after iter(); the last value counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <type_traits>

namespace kalu_test {

// Keeps the optimiser from seeing through `value`: the compiler must assume
// that the value is read here (so the work that produced it is done) and,
// for a non-const object, changed here (so later uses of it are not
// computed ahead of time or hoisted out of the timed loop). Use it on the
// result of the timed code and on inputs that would otherwise be constant.
// It adds no instruction of its own: an integer or pointer stays in its
// register, anything else is at most stored to memory.
template <class T>
[[gnu::always_inline]] inline void black_box(T&& value) noexcept {
  using Value = std::remove_reference_t<T>;
  constexpr bool in_register =
      (std::is_integral_v<Value> || std::is_enum_v<Value> || std::is_pointer_v<Value>) &&
      sizeof(Value) <= sizeof(void*);
  if constexpr (in_register && std::is_const_v<Value>) {
    asm volatile("" : : "r"(value) : "memory");
  } else if constexpr (in_register) {
    asm volatile("" : "+r"(value) : : "memory");
  } else if constexpr (std::is_const_v<Value>) {
    asm volatile("" : : "m"(value) : "memory");
  } else {
    asm volatile("" : "+m"(value) : : "memory");
  }
}

namespace detail {
// The runner's side of a measurement: decides the batch sizes and keeps the
// samples (see the runner's execution/benchmark.hpp).
class BenchMeasurement;
}  // namespace detail

class Bencher {
 public:
  // A timer that runs the code of iter() once, untimed: a benchmark run as
  // a test.
  Bencher() noexcept = default;
  // A timer that measures iter() for the runner in benchmark mode.
  explicit Bencher(detail::BenchMeasurement& measurement) noexcept : measurement_(&measurement) {}

  Bencher(const Bencher&) = delete;
  Bencher& operator=(const Bencher&) = delete;

  // Calls `code` (a callable taking nothing) repeatedly and times it; a
  // value it returns goes through black_box. The loop holds nothing but the
  // call, which the compiler can inline, and the loop counter; the clock is
  // read only before and after each batch of calls.
  template <class F>
  void iter(F&& code) {
    if (measurement_ == nullptr) {
      call(code);
      return;
    }
    for (std::uint64_t batch = first_batch(); batch != 0;) {
      const auto start = std::chrono::steady_clock::now();
      for (std::uint64_t left = batch; left != 0; --left) {
        // An empty asm on the counter: the loop stays a loop of `batch`
        // calls even when the code is empty or loop-invariant.
        asm volatile("" : "+r"(left));
        call(code);
      }
      const auto stop = std::chrono::steady_clock::now();
      batch = next_batch(stop - start);
    }
  }

  // The number of bytes one call of the timed code processes. Without it
  // (or with 0) no throughput is reported.
  void bytes(std::uint64_t count) noexcept { bytes_ = count; }
  std::uint64_t bytes() const noexcept { return bytes_; }

 private:
  template <class F>
  [[gnu::always_inline]] static void call(F& code) {
    if constexpr (std::is_void_v<decltype(code())>) {
      code();
    } else {
      black_box(code());
    }
  }

  // The size of the first batch of an iter() call, and of the batch after
  // one that took `elapsed`; 0 ends the call. Defined by the runner.
  std::uint64_t first_batch();
  std::uint64_t next_batch(std::chrono::steady_clock::duration elapsed);

  detail::BenchMeasurement* measurement_ = nullptr;
  std::uint64_t bytes_ = 0;
};

}  // namespace kalu_test
