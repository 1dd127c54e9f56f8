// What the front keeps of the test running on a thread: its fatal and
// non-fatal failures and a pending skip. Per thread because a test's
// fixture, body and tear-down run on its one thread; reset when the test
// starts.
#pragma once

#include <optional>
#include <string>

namespace testing::internal {

struct TestState {
  int fatal_failures = 0;
  int nonfatal_failures = 0;
  std::optional<std::string> skip_reason;
};

TestState& test_state() noexcept;

}  // namespace testing::internal
