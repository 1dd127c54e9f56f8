// Measuring one benchmark in benchmark mode, on the calling thread.
#pragma once

#include <variant>

#include "execution/outcome.hpp"
#include "execution/run_test.hpp"
#include "kalu_test/descriptor.hpp"
#include "kalu_test/source_position.hpp"

namespace kalu_test {

// Runs `body` as often as the measurement needs and returns its samples, or
// the failure it raised. A foreign exception is reported at `origin` (the
// benchmark's position); failed checks report themselves.
std::variant<BenchSamples, FailureValue> measure_benchmark(BenchBody body,
                                                           SourcePosition origin);

}  // namespace kalu_test
