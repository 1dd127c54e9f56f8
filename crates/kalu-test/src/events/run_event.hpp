// The events of a run, in the order the scheduler produces them:
// FilteredOut, RunStart, then TestStart / TestTimeout / TestFinished of the
// tests, interleaved as they happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "execution/outcome.hpp"
#include "kalu_test/descriptor.hpp"

namespace kalu_test {

namespace event {
struct FilteredOut {
  std::size_t count;  // registrations not selected
};
struct RunStart {
  std::size_t count;  // selected entries, tests and benchmarks
  std::optional<std::uint64_t> shuffle_seed;
};
struct TestStart {
  TestDescriptor descriptor;
};
struct TestTimeout {
  TestDescriptor descriptor;  // running for 60 seconds (parallel mode only)
};
struct TestFinished {
  TestCompletion completion;  // after the worker was joined
};
}  // namespace event

using RunEvent = std::variant<event::FilteredOut, event::RunStart, event::TestStart,
                              event::TestTimeout, event::TestFinished>;

}  // namespace kalu_test
