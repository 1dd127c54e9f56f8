#include "execution/benchmark.hpp"

#include <cxxabi.h>

#include "execution/backtrace.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/bench.hpp"

namespace kalu_test {

// Interim measurement: the body runs once with the plain Bencher (one call
// of the timed code) and the result is all-zero samples. It keeps benchmark
// mode working end to end, failures included, until the real measurement
// (repeated batches, median, spread, throughput) replaces it.
// no_sanitize: the forced-unwind handler binds a reference to an exception
// object that does not exist, which the null check would flag.
__attribute__((no_sanitize("null"))) std::variant<BenchSamples, FailureValue> measure_benchmark(
    BenchBody body, SourcePosition origin) {
  Bencher bencher;
  try {
    run_test_code(body, bencher);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return take_current_failure(origin).value;
  }
  return BenchSamples{};
}

}  // namespace kalu_test
