// One entry of a run's test or benchmark list: the selected registration
// and the run_index that identifies it within the run.
//
// The registration stays where the program keeps it (constant data that
// lives for the whole process); the entry records only what selection
// changed. A run of many thousand tests thus holds a few words per test,
// and a descriptor is copied out only for the events of the one test that
// is starting or finishing.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

struct ScheduledTest {
  ScheduledTest() = default;
  ScheduledTest(std::size_t run_index_, const TestDescriptor* registration_, bool ignore_ = false,
                bool as_test_ = false) noexcept
      : registration(registration_),
        run_index(static_cast<std::uint32_t>(run_index_)),
        ignore(ignore_),
        as_test(as_test_) {
    assert(run_index_ <= UINT32_MAX && "a run holds fewer than 2^32 tests");
  }

  const TestDescriptor* registration = nullptr;
  // 32 bits keep the entry at two words: a run of a million tests holds
  // 8 MB less than with a full word here.
  std::uint32_t run_index = 0;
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

static_assert(sizeof(ScheduledTest) == 2 * sizeof(void*) || sizeof(void*) < 8);

}  // namespace kalu_test
