// Exact filters on long registration lists: the time per filter of the
// binary search over a sorted list (which should grow with log N), next to
// the path for lists not known to be sorted (which visits every entry).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_options.hpp"
#include "kalu_test/descriptor.hpp"
#include "scheduling/select_tests.hpp"

namespace {

constexpr std::size_t filter_count = 1000;

void passes() {}

struct Registrations {
  // The names back to back, as a program's string literals lie in memory.
  std::string names;
  std::vector<kalu_test::TestDescriptor> list;
  kalu_test::RunOptions options;
};

constexpr std::size_t name_size = 14;  // "many::t" and seven digits

// N sorted names "many::t0000000" and `filter_count` exact filters spread
// over them by a fixed pseudo-random walk.
const Registrations& registrations(std::size_t count) {
  // Built once per size: the descriptors point into their own names.
  static std::map<std::size_t, Registrations> made;
  if (const auto found = made.find(count); found != made.end()) return found->second;
  Registrations& r = made[count];
  r.names.reserve(count * name_size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string digits = std::to_string(i);
    r.names += "many::t" + std::string(7 - digits.size(), '0') + digits;
  }
  r.list.reserve(count);
  const std::string_view all = r.names;
  for (std::size_t i = 0; i < count; ++i) {
    r.list.push_back(kalu_test::test(all.substr(i * name_size, name_size), passes));
  }
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  r.options.exact = true;
  for (std::size_t f = 0; f < filter_count; ++f) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    r.options.filters.emplace_back(r.list[(state >> 33) % count].name);
  }
  return r;
}

void exact_filters(benchmark::State& state, bool sorted) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const Registrations& r = registrations(count);
  for (auto _ : state) {
    auto selected = kalu_test::select_tests(r.options, r.list, sorted);
    benchmark::DoNotOptimize(selected.data());
  }
  state.SetComplexityN(state.range(0));
  // Reported as filters per second; the time per filter is its inverse.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * filter_count));
}

void sorted_list(benchmark::State& state) { exact_filters(state, true); }
void unsorted_list(benchmark::State& state) { exact_filters(state, false); }

}  // namespace

BENCHMARK(sorted_list)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oLogN);
BENCHMARK(unsorted_list)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
