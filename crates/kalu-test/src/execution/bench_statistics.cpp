#include "execution/bench_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace kalu_test {
namespace {

std::uint64_t throughput_mb_per_second(std::uint64_t bytes, double median_ns) {
  if (bytes == 0 || !(median_ns > 0)) return 0;
  // bytes per nanosecond times 10^9, over 10^6 bytes per MB.
  const double mb = static_cast<double>(bytes) * 1e3 / median_ns;
  constexpr double largest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  if (!(mb < largest)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::llround(mb));
}

}  // namespace

BenchSamples summarise_samples(std::vector<double> samples, std::uint64_t bytes_per_iteration) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // Winsorise: the tails are clamped, not dropped, so the sum still counts
  // every sample and a single stray one cannot stretch the spread.
  const auto cut = static_cast<std::size_t>(static_cast<double>(n) * winsor_fraction);
  const double low = samples[cut];
  const double high = samples[n - 1 - cut];
  for (double& sample : samples) sample = std::clamp(sample, low, high);

  BenchSamples result;
  result.median_ns = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  result.spread_ns = high - low;
  for (const double sample : samples) result.sum_ns += sample;
  result.mb_per_second = throughput_mb_per_second(bytes_per_iteration, result.median_ns);
  return result;
}

}  // namespace kalu_test
