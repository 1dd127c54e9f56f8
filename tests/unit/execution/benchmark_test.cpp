// The benchmark timer and measure_benchmark: the batch schedule driven with
// made-up batch durations (no clock), then real bodies under a short plan
// for the outcomes. Nothing here asserts how fast anything is.
#include "execution/benchmark.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "platform/thread_identity.hpp"
#include "kalu_test/bench.hpp"
#include "kalu_test/check.hpp"

namespace kalu_test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using detail::BenchMeasurement;

// One iter() call as the timer makes it, with the duration of each batch
// made up by `duration(batch size)` instead of read from a clock.
struct Trace {
  std::vector<std::uint64_t> batches;
  std::vector<nanoseconds> durations;
  nanoseconds total{0};
};

Trace drive(BenchMeasurement& measurement,
            const std::function<nanoseconds(std::size_t index, std::uint64_t batch)>& duration) {
  Trace trace;
  for (std::uint64_t batch = measurement.first_batch(); batch != 0;) {
    const nanoseconds took = duration(trace.batches.size(), batch);
    trace.batches.push_back(batch);
    trace.durations.push_back(took);
    trace.total += took;
    batch = measurement.next_batch(took);
  }
  return trace;
}

// A body whose calls each take `pace` ns (fractions allowed).
std::function<nanoseconds(std::size_t, std::uint64_t)> steady_pace(double pace) {
  return [pace](std::size_t, std::uint64_t batch) {
    return nanoseconds(std::llround(pace * static_cast<double>(batch)));
  };
}

struct ScheduleRow {
  std::string name;
  BenchmarkPlan plan;
  double pace;  // ns per call
  std::size_t samples;  // how many samples the schedule takes
  std::uint64_t sample_batch;  // calls per sample
};

TEST(BenchMeasurement, ScheduleFitsThePlan) {
  const BenchmarkPlan plan;  // the runner's: 100 ms warm-up, 100 us samples, 1 s in all
  BenchmarkPlan few_samples;
  few_samples.max_samples = 10;
  const std::vector<ScheduleRow> rows = {
      // Warm-up: 1, 10, ..., 10^5 calls (0.11 ms), then 10^5-call batches
      // until 100 ms are spent (100.01 ms); then 9000 samples of 100 us
      // reach the second.
      {"a 1 ns body", plan, 1.0, 9000, 100'000},
      {"a 0.25 ns body", plan, 0.25, 9000, 400'000},
      {"a 40 ns body", plan, 40.0, 9000, 2'500},
      // Slower than a sample: one call per sample. Warm-up is the first
      // call (300 ms); 300, 600, 900 ms of samples then pass the second.
      {"a 300 ms body", plan, 300e6, 3, 1},
      // The first call alone exceeds the time limit: that call is the one
      // sample, and nothing more is called.
      {"a 2 s body", plan, 2e9, 1, 1},
      {"sampling stops at max_samples", few_samples, 1.0, 10, 100'000},
  };
  for (const ScheduleRow& row : rows) {
    SCOPED_TRACE(row.name);
    BenchMeasurement measurement(row.plan);
    const Trace trace = drive(measurement, steady_pace(row.pace));
    ASSERT_FALSE(trace.batches.empty());
    EXPECT_EQ(trace.batches.front(), 1u);
    for (std::size_t i = 1; i < trace.batches.size(); ++i) {
      EXPECT_LE(trace.batches[i], trace.batches[i - 1] * 10) << "batch " << i << " grew too fast";
    }

    // Samples come from the last batches, one each, in ns per call.
    ASSERT_EQ(measurement.samples().size(), row.samples);
    const std::size_t first_sample = trace.batches.size() - row.samples;
    for (std::size_t i = first_sample; i < trace.batches.size(); ++i) {
      EXPECT_EQ(trace.batches[i], row.sample_batch);
    }
    for (const double sample : measurement.samples()) {
      EXPECT_NEAR(sample, row.pace, row.pace * 1e-6);
    }

    // Bounded: the warm-up comes first (unless one call exceeds the limit),
    // and the time limit is passed by at most the last batch.
    nanoseconds warm_up{0};
    for (std::size_t i = 0; i < first_sample; ++i) warm_up += trace.durations[i];
    if (row.samples > 1) {
      EXPECT_GE(warm_up, row.plan.warm_up);
    }
    if (row.samples < row.plan.max_samples) {
      EXPECT_GE(trace.total, row.plan.time_limit);
    }
    EXPECT_LT(trace.total - trace.durations.back(), row.plan.time_limit);
  }
}

// A warm-up batch slowed down fivefold (the thread was preempted) must not
// shrink the samples: the batch size follows the fastest long batch.
TEST(BenchMeasurement, PreemptedWarmUpBatchDoesNotShrinkSamples) {
  BenchMeasurement measurement{BenchmarkPlan{}};
  const Trace trace = drive(measurement, [](std::size_t index, std::uint64_t batch) {
    const auto normal = nanoseconds(static_cast<std::int64_t>(batch));  // 1 ns per call
    return index == 60 ? normal * 5 : normal;
  });
  ASSERT_FALSE(measurement.samples().empty());
  EXPECT_EQ(trace.batches.back(), 100'000u);
  EXPECT_EQ(std::count(measurement.samples().begin(), measurement.samples().end(), 1.0),
            static_cast<std::ptrdiff_t>(measurement.samples().size()));
}

TEST(BenchMeasurement, BatchesOfZeroDurationStayBounded) {
  BenchmarkPlan plan;
  plan.max_samples = 3;
  BenchMeasurement measurement(plan);
  std::uint64_t batch = measurement.first_batch();
  // A clock that never moves: the batch grows tenfold per step up to a
  // ceiling, and the warm-up never ends, so the caller must be able to
  // stop; what matters is that nothing overflows.
  for (int i = 0; i < 100 && batch != 0; ++i) {
    const std::uint64_t next = measurement.next_batch(0ns);
    EXPECT_LE(next, std::max<std::uint64_t>(batch * 10, batch));
    EXPECT_GT(next, 0u);
    batch = next;
  }
  EXPECT_LE(batch, std::uint64_t{1} << 40);
}

// Only the first iter() call of a body is measured. A later one, or one
// nested in the timed code, gets one call and leaves the samples alone.
TEST(BenchMeasurement, LaterAndNestedCallsRunOnceUntimed) {
  BenchmarkPlan plan;
  plan.max_samples = 5;
  BenchMeasurement measurement(plan);

  EXPECT_EQ(measurement.first_batch(), 1u);
  // Nested in the first batch: one call, then the outer batch ends normally.
  EXPECT_EQ(measurement.first_batch(), 1u);
  EXPECT_EQ(measurement.next_batch(7ms), 0u);
  EXPECT_EQ(measurement.next_batch(1ns), 10u);

  const Trace rest = drive(measurement, steady_pace(1.0));
  EXPECT_EQ(rest.batches, std::vector<std::uint64_t>{1});  // the later call
  EXPECT_TRUE(measurement.samples().empty());
}

TEST(BenchMeasurement, NoCallMeansNoSamples) {
  const BenchMeasurement measurement{BenchmarkPlan{}};
  EXPECT_TRUE(measurement.samples().empty());
}

// ---- The timer and measure_benchmark with real bodies ----

int code_calls = 0;
int later_code_calls = 0;
int body_calls = 0;
constexpr SourcePosition bench_origin{"tests/benches.cpp", 40, 6};
constexpr SourcePosition check_at{"tests/benches.cpp", 44, 9};

void counts(Bencher& bencher) {
  ++body_calls;
  bencher.iter([] { ++code_calls; });
}
void counts_and_returns(Bencher& bencher) {
  ++body_calls;
  bencher.bytes(1000);
  bencher.iter([] { return ++code_calls; });
}
void never_iterates(Bencher& bencher) {
  ++body_calls;
  bencher.bytes(4096);
}
void iterates_twice(Bencher& bencher) {
  ++body_calls;
  bencher.iter([] { ++code_calls; });
  bencher.iter([] { ++later_code_calls; });
}
void check_fails_midway(Bencher& bencher) {
  bencher.iter([] { check(++code_calls < 50, "++code_calls < 50", check_at); });
}
void throws_in_setup(Bencher& bencher) {
  ++body_calls;
  throw std::runtime_error("no fixture file");
  bencher.iter([] { ++code_calls; });
}

// Short enough for a unit test; the schedule itself is tested above.
BenchmarkPlan short_plan() {
  BenchmarkPlan plan;
  plan.warm_up = 1ms;
  plan.sample_time = 100us;
  plan.time_limit = 5ms;
  return plan;
}

class MeasureBenchmark : public ::testing::Test {
 protected:
  void SetUp() override {
    install_capture();
    testing_support::reset_failure_reports(BacktraceMode::None, true);
    code_calls = 0;
    later_code_calls = 0;
    body_calls = 0;
  }

  // Measures with the calling thread's output captured, as the runner does.
  std::variant<BenchSamples, FailureValue> measure(BenchBody body) {
    auto buffer = std::make_shared<CaptureBuffer>(bench_origin);
    std::variant<BenchSamples, FailureValue> result;
    {
      CaptureGuard guard(buffer);
      result = measure_benchmark(body, bench_origin, short_plan());
    }
    output = buffer->contents();
    return result;
  }

  std::string output;
};

TEST_F(MeasureBenchmark, BodyRunsOnceAndItsCodeManyTimes) {
  const auto result = measure(counts_and_returns);
  ASSERT_TRUE(std::holds_alternative<BenchSamples>(result));
  const BenchSamples& samples = std::get<BenchSamples>(result);
  EXPECT_EQ(body_calls, 1);
  EXPECT_GT(code_calls, 1);
  EXPECT_GE(samples.sum_ns, samples.median_ns);
  // The byte count set in the body gives the throughput of the median.
  EXPECT_EQ(samples.mb_per_second,
            static_cast<std::uint64_t>(std::llround(1000 * 1e3 / samples.median_ns)));
  EXPECT_EQ(output, "");
}

TEST_F(MeasureBenchmark, BodyWithoutIterMeasuresNothing) {
  const auto result = measure(never_iterates);
  EXPECT_EQ(body_calls, 1);
  ASSERT_TRUE(std::holds_alternative<BenchSamples>(result));
  EXPECT_EQ(std::get<BenchSamples>(result), BenchSamples{});
}

TEST_F(MeasureBenchmark, OnlyTheFirstIterIsMeasured) {
  const auto result = measure(iterates_twice);
  ASSERT_TRUE(std::holds_alternative<BenchSamples>(result));
  EXPECT_GT(code_calls, 1);
  EXPECT_EQ(later_code_calls, 1);
}

TEST_F(MeasureBenchmark, FailedCheckFailsTheBenchmarkWithItsReport) {
  const auto result = measure(check_fails_midway);
  ASSERT_TRUE(std::holds_alternative<FailureValue>(result));
  EXPECT_EQ(std::get<FailureValue>(result).text, "assertion failed: ++code_calls < 50");
  EXPECT_EQ(code_calls, 50);  // nothing called after the failure
  EXPECT_EQ(output, format_failure_report("main", current_thread_id(), check_at,
                                          "assertion failed: ++code_calls < 50"));
}

TEST_F(MeasureBenchmark, ExceptionFailsTheBenchmarkAtItsPosition) {
  const auto result = measure(throws_in_setup);
  ASSERT_TRUE(std::holds_alternative<FailureValue>(result));
  EXPECT_EQ(std::get<FailureValue>(result).text, "no fixture file");
  EXPECT_EQ(code_calls, 0);
  EXPECT_EQ(output, format_failure_report("main", current_thread_id(), bench_origin,
                                          "no fixture file"));
}

// Run once as a test, a body's iter() calls its code exactly once, untimed.
TEST(Bencher, RunOnceTimerCallsTheCodeOnce) {
  code_calls = 0;
  later_code_calls = 0;
  body_calls = 0;
  for (const BenchBody body : std::initializer_list<BenchBody>{counts, counts_and_returns,
                                                               iterates_twice}) {
    code_calls = 0;
    Bencher once;
    body(once);
    EXPECT_EQ(code_calls, 1);
  }
  EXPECT_EQ(later_code_calls, 1);
  EXPECT_EQ(body_calls, 3);
}

// black_box picks an asm constraint by type; each kind must compile with
// both compilers and leave the value as it was.
TEST(BlackBox, KeepsValuesOfEveryKind) {
  struct Pair {
    int a;
    double b;
  };
  enum class Colour : std::uint8_t { Cyan = 6 };
  int integer = 42;
  const long constant = -7;
  double real = 2.5;
  long double wide = 1.25L;
  Colour colour = Colour::Cyan;
  Pair pair{1, 0.5};
  const Pair constant_pair{2, 1.5};
  std::array<unsigned char, 4096> page{};
  page[4095] = 9;
  int* pointer = &integer;
  void (Pair::*no_member)() = nullptr;

  black_box(integer);
  black_box(constant);
  black_box(real);
  black_box(wide);
  black_box(colour);
  black_box(pair);
  black_box(constant_pair);
  black_box(page);
  black_box(pointer);
  black_box(no_member);
  black_box(integer + 1);  // temporaries too
  black_box(Pair{3, 4.5});

  EXPECT_EQ(integer, 42);
  EXPECT_EQ(constant, -7);
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(wide, 1.25L);
  EXPECT_EQ(colour, Colour::Cyan);
  EXPECT_EQ(pair.a, 1);
  EXPECT_EQ(pair.b, 0.5);
  EXPECT_EQ(constant_pair.a, 2);
  EXPECT_EQ(page[4095], 9);
  EXPECT_EQ(pointer, &integer);
  EXPECT_EQ(no_member, nullptr);
}

}  // namespace
}  // namespace kalu_test
