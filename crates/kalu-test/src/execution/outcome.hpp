// The outcome of one test and the record a worker sends back for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

// What a benchmark measurement reports: nanoseconds per iteration.
struct BenchSamples {
  double median_ns = 0;
  double spread_ns = 0;  // largest minus smallest per-iteration sample
  double sum_ns = 0;     // sum of the per-iteration samples
  std::uint64_t mb_per_second = 0;  // 0 when no byte count was set
  friend bool operator==(const BenchSamples&, const BenchSamples&) = default;
};

namespace outcome {
struct Passed {
  friend bool operator==(Passed, Passed) = default;
};
struct Failed {
  friend bool operator==(Failed, Failed) = default;
};
struct FailedWithMessage {
  std::string message;
  friend bool operator==(const FailedWithMessage&, const FailedWithMessage&) = default;
};
struct Ignored {
  // Why the test skipped itself while running; nothing for a test ignored
  // when it was compiled, whose reason its registration holds.
  std::optional<std::string> skip_reason{};
  friend bool operator==(const Ignored&, const Ignored&) = default;
};
struct Benchmarked {
  BenchSamples samples;
  friend bool operator==(const Benchmarked&, const Benchmarked&) = default;
};
struct TimeLimitExceeded {
  friend bool operator==(TimeLimitExceeded, TimeLimitExceeded) = default;
};
}  // namespace outcome

using TestOutcome = std::variant<outcome::Passed, outcome::Failed, outcome::FailedWithMessage,
                                 outcome::Ignored, outcome::Benchmarked,
                                 outcome::TimeLimitExceeded>;

// Builds a visitor for std::visit from one lambda per outcome case.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Failed, FailedWithMessage and TimeLimitExceeded count as failures.
inline bool is_failure(const TestOutcome& o) noexcept {
  return std::holds_alternative<outcome::Failed>(o) ||
         std::holds_alternative<outcome::FailedWithMessage>(o) ||
         std::holds_alternative<outcome::TimeLimitExceeded>(o);
}

// Why an ignored test was ignored, if it says: the reason it skipped with,
// else the message of its registration.
inline std::optional<std::string_view> ignore_reason(const TestDescriptor& descriptor,
                                                     const outcome::Ignored& ignored) {
  if (ignored.skip_reason) return std::string_view(*ignored.skip_reason);
  return descriptor.ignore_message;
}

struct TestCompletion {
  std::size_t run_index = 0;
  TestDescriptor descriptor;
  TestOutcome outcome;
  // Present exactly when time reporting is on and the function ran.
  std::optional<std::chrono::nanoseconds> duration;
  std::string output;  // captured bytes; empty when ignored or capture is off
};

}  // namespace kalu_test
