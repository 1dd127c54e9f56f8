// How long a benchmark is measured: the time budget of one measurement in
// benchmark mode. The runner uses the defaults; tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>

namespace kalu_test {

struct BenchmarkPlan {
  // Time spent calling the code before any sample is kept: caches,
  // branch predictors and the clock frequency settle, and the batch size
  // is found.
  std::chrono::nanoseconds warm_up = std::chrono::milliseconds(100);
  // The shortest batch that makes a sample. Reading the steady clock costs
  // some 20-50 ns, a twentieth of a percent of 100 us. Short samples keep
  // the median honest on a busy machine: a preempted or interrupted sample
  // is one outlier among thousands rather than a share of every sample.
  std::chrono::nanoseconds sample_time = std::chrono::microseconds(100);
  // Warm-up and sampling together stop once this much time was spent
  // timing; the batch under way runs to its end. About a second: long
  // enough for thousands of samples, short enough to wait for.
  std::chrono::nanoseconds time_limit = std::chrono::seconds(1);
  // An upper bound on the samples kept, whatever the time limit.
  std::size_t max_samples = 10000;
};

}  // namespace kalu_test
