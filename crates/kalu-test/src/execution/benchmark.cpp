#include "execution/benchmark.hpp"

#include <algorithm>
#include <cmath>

#include <cxxabi.h>

#include "platform/backtrace.hpp"
#include "execution/bench_statistics.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/bench.hpp"

namespace kalu_test {
namespace detail {
namespace {

// Keeps batch sizes far from overflowing even when a batch seems to take
// no time at all.
constexpr std::uint64_t max_batch = std::uint64_t{1} << 40;

double nanoseconds(std::chrono::nanoseconds duration) {
  return static_cast<double>(duration.count());
}

// The batch that lasts about `sample_time` at `pace` ns per call: at least
// one call, and at most `ceiling`.
std::uint64_t batch_for(std::chrono::nanoseconds sample_time, double pace,
                        std::uint64_t ceiling) {
  if (!(pace > 0)) return ceiling;
  const double wanted = std::ceil(nanoseconds(sample_time) / pace);
  if (!(wanted < static_cast<double>(ceiling))) return ceiling;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
}

}  // namespace

BenchMeasurement::BenchMeasurement(const BenchmarkPlan& plan) : plan_(plan) {
  plan_.max_samples = std::max<std::size_t>(plan_.max_samples, 1);
  // Allocated now, so that recording a sample never allocates.
  samples_.reserve(plan_.max_samples);
}

std::uint64_t BenchMeasurement::first_batch() noexcept {
  if (phase_ == Phase::NotStarted) {
    phase_ = Phase::WarmingUp;
    batch_ = 1;
  } else {
    ++untimed_calls_;
  }
  return 1;
}

std::uint64_t BenchMeasurement::next_batch(std::chrono::nanoseconds elapsed) noexcept {
  if (untimed_calls_ != 0) {
    --untimed_calls_;
    return 0;
  }
  spent_ += elapsed;
  switch (phase_) {
    case Phase::WarmingUp:
      return warm_up_step(elapsed);
    case Phase::Sampling:
      return sampling_step(elapsed);
    case Phase::NotStarted:
    case Phase::Finished:
      break;
  }
  return 0;
}

std::uint64_t BenchMeasurement::warm_up_step(std::chrono::nanoseconds elapsed) noexcept {
  const double pace = nanoseconds(elapsed) / static_cast<double>(batch_);
  if (elapsed >= plan_.sample_time && (best_pace_ < 0 || pace < best_pace_)) best_pace_ = pace;

  if (spent_ >= plan_.time_limit) {
    // Calls so slow that the warm-up used up the whole time: the last
    // batch is the one sample there will be.
    record(elapsed);
    phase_ = Phase::Finished;
    return 0;
  }
  if (spent_ < plan_.warm_up) {
    // Grow towards the sample time at most tenfold per batch: the pace of
    // a very short batch is mostly the cost of reading the clock.
    batch_ = batch_for(plan_.sample_time, pace, std::min(batch_ * 10, max_batch));
    return batch_;
  }
  // Sized by the fastest long batch: a warm-up batch slowed down by the
  // scheduler would otherwise make every sample too short.
  phase_ = Phase::Sampling;
  batch_ = batch_for(plan_.sample_time, best_pace_ > 0 ? best_pace_ : pace, max_batch);
  return batch_;
}

std::uint64_t BenchMeasurement::sampling_step(std::chrono::nanoseconds elapsed) noexcept {
  record(elapsed);
  if (samples_.size() >= plan_.max_samples || spent_ >= plan_.time_limit) {
    phase_ = Phase::Finished;
    return 0;
  }
  return batch_;
}

void BenchMeasurement::record(std::chrono::nanoseconds elapsed) noexcept {
  // Never past the capacity reserved up front: sampling ends at max_samples.
  samples_.push_back(nanoseconds(elapsed) / static_cast<double>(batch_));
}

}  // namespace detail

std::uint64_t Bencher::first_batch() { return measurement_->first_batch(); }

std::uint64_t Bencher::next_batch(std::chrono::steady_clock::duration elapsed) {
  return measurement_->next_batch(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

// no_sanitize: the forced-unwind handler binds a reference to an exception
// object that does not exist, which the null check would flag.
__attribute__((no_sanitize("null"))) std::variant<BenchSamples, FailureValue> measure_benchmark(
    BenchBody body, SourcePosition origin, const BenchmarkPlan& plan) {
  detail::BenchMeasurement measurement(plan);
  Bencher bencher(measurement);
  try {
    run_test_code(body, bencher);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return take_current_failure(origin).value;
  }
  return summarise_samples(measurement.samples(), bencher.bytes());
}

}  // namespace kalu_test
