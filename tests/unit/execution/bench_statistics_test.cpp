// summarise_samples over made-up samples: median, winsorising, spread, sum
// and throughput, each row with figures worked out by hand.
#include "execution/bench_statistics.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kalu_test {
namespace {

// `count` copies of `value` appended to `samples`.
std::vector<double> with(std::vector<double> samples, std::size_t count, double value) {
  samples.insert(samples.end(), count, value);
  return samples;
}

std::vector<double> one_to(int last) {
  std::vector<double> samples;
  for (int i = last; i >= 1; --i) samples.push_back(i);  // descending: order must not matter
  return samples;
}

struct Row {
  std::string name;
  std::vector<double> samples;
  std::uint64_t bytes;
  BenchSamples expected;
};

TEST(SummariseSamples, MedianSpreadSumAndThroughput) {
  const std::vector<Row> rows = {
      {"no samples at all", {}, 4096, {0, 0, 0, 0}},
      {"one sample", {5.5}, 0, {5.5, 0, 5.5, 0}},
      {"odd count, unsorted: the middle one", {3, 1, 2}, 0, {2, 2, 6, 0}},
      {"even count: the mean of the middle two", {4, 1, 3, 2}, 0, {2.5, 3, 10, 0}},
      // Below 20 samples 5% is less than one sample: nothing is clamped,
      // and a stray sample shows in the spread.
      {"19 samples are not winsorised", with(one_to(18), 1, 1000), 0, {10, 999, 1171, 0}},
      // 20 samples: the lowest is raised to the second lowest and the
      // stray highest lowered to the second highest; the median stays.
      {"20 samples lose one at each end", with(one_to(19), 1, 1000), 0, {10.5, 17, 210, 0}},
      // 100 samples: exactly five at each end are pulled in, so five stray
      // samples on either side vanish from the spread.
      {"5% at each end is tamed",
       with(with(with({}, 5, 1), 89, 10), 6, 1000), 0, {10, 990, 6940, 0}},
      {"five strays of 100 at each end are gone entirely",
       with(with(with({}, 5, 1), 90, 10), 5, 1000), 0, {10, 0, 1000, 0}},
      // MB/s with 1 MB = 10^6 bytes: bytes / median ns * 10^3, rounded.
      {"4 KiB in 40.96 ns is 100000 MB/s", {40.96}, 4096, {40.96, 0, 40.96, 100000}},
      {"throughput is rounded to nearest", {3}, 1, {3, 0, 3, 333}},
      {"throughput follows the median, not the mean", {1, 2, 1000}, 2000,
       {2, 999, 1003, 1000000}},
      {"a throughput under half a MB/s shows as 0", {4000}, 1, {4000, 0, 4000, 0}},
      {"a zero median gives no throughput", {0, 0, 0}, 4096, {0, 0, 0, 0}},
      {"an immense throughput saturates", {1e-3}, std::numeric_limits<std::uint64_t>::max(),
       {1e-3, 0, 1e-3, std::numeric_limits<std::uint64_t>::max()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BenchSamples got = summarise_samples(row.samples, row.bytes);
    EXPECT_DOUBLE_EQ(got.median_ns, row.expected.median_ns);
    EXPECT_DOUBLE_EQ(got.spread_ns, row.expected.spread_ns);
    EXPECT_DOUBLE_EQ(got.sum_ns, row.expected.sum_ns);
    EXPECT_EQ(got.mb_per_second, row.expected.mb_per_second);
  }
}

}  // namespace
}  // namespace kalu_test
