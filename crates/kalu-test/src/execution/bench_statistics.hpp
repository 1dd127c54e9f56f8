// The figures a benchmark reports, computed from its samples. Pure
// arithmetic: no clock, so every rule here is tested with made-up samples.
#pragma once

#include <cstdint>
#include <vector>

#include "execution/outcome.hpp"

namespace kalu_test {

// The share of samples at each end that winsorising pulls in: with 1000
// samples the 50 lowest are raised to the 51st lowest and the 50 highest
// lowered to the 51st highest. Fewer than 20 samples are left as they are.
// The spread is therefore the range of the middle 90% of the samples.
inline constexpr double winsor_fraction = 0.05;

// From the nanoseconds per iteration of each sample (in any order), after
// winsorising: the median, the spread (largest minus smallest), the sum,
// and the throughput in MB/s, where 1 MB is 10^6 bytes: bytes per
// iteration over the median time, rounded to the nearest integer (0 when
// `bytes_per_iteration` is 0). No samples give all zeros.
BenchSamples summarise_samples(std::vector<double> ns_per_iteration,
                               std::uint64_t bytes_per_iteration);

}  // namespace kalu_test
