// The benchmark timer handed to benchmark bodies, and black_box.
//
// A benchmark body hands the timer the code to time with iter() and may set
// the bytes one iteration processes. In a normal run the body runs once as a
// test and iter() calls the code once; with --bench the runner measures it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace kalu_test {

// Keeps the compiler from optimising away `value` or the work producing it.
template <class T>
inline void black_box(T&& value) noexcept {
  asm volatile("" : : "r,m"(value) : "memory");
}

class Bencher {
 public:
  // Runs `code` as many times as the measurement needs (once when the
  // benchmark runs as a test).
  template <class F>
  void iter(F&& code) {
    do {
      for (std::uint64_t i = 0; i < iterations_; ++i) {
        if constexpr (std::is_void_v<decltype(code())>) {
          code();
        } else {
          black_box(code());
        }
      }
    } while (next_sample());
  }

  // The number of bytes one iteration processes; gives a throughput.
  void bytes(std::uint64_t count) noexcept { bytes_ = count; }
  std::uint64_t bytes() const noexcept { return bytes_; }

 protected:
  // Called by the measurement after each batch of iterations_ calls: records
  // the batch and returns true while more samples are wanted.
  virtual bool next_sample() { return false; }

  std::uint64_t iterations_ = 1;
  std::uint64_t bytes_ = 0;

 public:
  virtual ~Bencher() = default;
};

}  // namespace kalu_test
