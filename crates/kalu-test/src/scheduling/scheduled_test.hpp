// One entry of a run's test or benchmark list: the selected registration
// and the run_index that identifies it within the run.
//
// The registration stays where the program keeps it (constant data that
// lives for the whole process); the entry records only what selection
// changed. A run of many thousand tests thus holds a few words per test,
// and a descriptor is copied out only for the events of the one test that
// is starting or finishing.
#pragma once

#include <cstddef>
#include <string_view>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

struct ScheduledTest {
  std::size_t run_index = 0;
  const TestDescriptor* registration = nullptr;
  bool ignore = false;   // the ignore flag after selection
  bool as_test = false;  // a benchmark that runs its body once, as a test

  std::string_view name() const noexcept { return registration->name; }

  // The registration as this run sees it.
  TestDescriptor descriptor() const noexcept {
    TestDescriptor copy = *registration;
    copy.ignore = ignore;
    if (as_test) copy.function = copy.function.as_test();
    return copy;
  }
};

}  // namespace kalu_test
