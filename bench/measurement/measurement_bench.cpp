// The code of the benchmark fixture (tests/fixtures/bench) timed by Google
// Benchmark. Each loop body is exactly what the runner's timer runs per
// call, black_box included, so that the two medians can be compared:
//
//   measurement_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   fixture-bench --bench bench::
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kalu_test/bench.hpp"
#include "workloads.hpp"

namespace {

void BM_empty(benchmark::State& state) {
  for (auto _ : state) {
  }
}

void BM_encodes_add_immediate(benchmark::State& state) {
  std::uint8_t destination = 3;
  std::uint8_t source = 7;
  std::int32_t immediate = -1234;
  for (auto _ : state) {
    kalu_test::black_box(bench_workloads::encode_add(destination, source, immediate));
  }
}

void BM_copies_a_page(benchmark::State& state) {
  bench_workloads::Pages pages;
  for (auto _ : state) bench_workloads::copy_page(pages);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bench_workloads::page_bytes));
}

BENCHMARK(BM_copies_a_page);
BENCHMARK(BM_empty);
BENCHMARK(BM_encodes_add_immediate);

}  // namespace
