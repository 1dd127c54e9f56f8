// One entry of a run's test or benchmark list: the selected registration
// and the run_index that identifies it within the run.
#pragma once

#include <cstddef>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

struct ScheduledTest {
  std::size_t run_index = 0;
  TestDescriptor descriptor;
};

}  // namespace kalu_test
