// Measuring one benchmark in benchmark mode, on the calling thread.
//
// The benchmark's body runs once; its iter() call times the code in
// batches whose sizes BenchMeasurement decides: first a warm-up that grows
// the batch tenfold at a time until one batch lasts the plan's sample time
// and then keeps calling until the warm-up time is spent, then batches of
// a fixed size, each one sample of nanoseconds per iteration, until the
// time limit or the sample count is reached. The samples are summarised
// by summarise_samples (bench_statistics.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "execution/benchmark_plan.hpp"
#include "execution/outcome.hpp"
#include "execution/run_test.hpp"
#include "kalu_test/descriptor.hpp"
#include "kalu_test/source_position.hpp"

namespace kalu_test {
namespace detail {

// The batch schedule of one measurement and the samples it took. No clock
// here: the timer reports how long each batch took, so the schedule can be
// driven with made-up durations.
class BenchMeasurement {
 public:
  explicit BenchMeasurement(const BenchmarkPlan& plan);

  // The first batch of an iter() call: one call. Only the first iter() call
  // of a body is measured; a later (or nested) one gets this single call and
  // then 0 from next_batch, and leaves the measurement as it was.
  std::uint64_t first_batch() noexcept;
  // Records a batch that took `elapsed` and returns the size of the next
  // one, or 0 when the measurement is complete.
  std::uint64_t next_batch(std::chrono::nanoseconds elapsed) noexcept;

  // Nanoseconds per iteration, one per sample, in the order taken.
  const std::vector<double>& samples() const noexcept { return samples_; }

 private:
  enum class Phase { NotStarted, WarmingUp, Sampling, Finished };

  std::uint64_t warm_up_step(std::chrono::nanoseconds elapsed) noexcept;
  std::uint64_t sampling_step(std::chrono::nanoseconds elapsed) noexcept;
  void record(std::chrono::nanoseconds elapsed) noexcept;

  BenchmarkPlan plan_;
  Phase phase_ = Phase::NotStarted;
  std::uint64_t batch_ = 0;            // calls in the batch being timed
  std::uint64_t untimed_calls_ = 0;    // later iter() calls under way
  std::chrono::nanoseconds spent_{0};  // timed so far, warm-up included
  // The fastest pace (ns per call) of a warm-up batch that lasted at least
  // the sample time; negative while there is none.
  double best_pace_ = -1;
  std::vector<double> samples_;
};

}  // namespace detail

// Runs `body` once with a measuring timer and returns the summary of its
// samples (all zeros when it never called iter()), or the failure it
// raised. A foreign exception is reported at `origin` (the benchmark's
// position); failed checks report themselves.
std::variant<BenchSamples, FailureValue> measure_benchmark(BenchBody body, SourcePosition origin,
                                                           const BenchmarkPlan& plan = {});

}  // namespace kalu_test
