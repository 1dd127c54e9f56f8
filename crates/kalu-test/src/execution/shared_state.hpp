// The objects that tests share (fixtures' Shared types and the program
// fixtures), made on first use in the process that runs the tests and torn
// down once the last test that needs them has ended; the set-ups of
// fixtures; and skipping a test from inside.
//
// The scheduler says beforehand which tests will run (expect_shared_state_use),
// every worker brackets its test with enter_ and leave_shared_states. A
// state whose tests did not all run (fail-fast) goes at tear_down_shared_states.
#pragma once

#include <string>

#include "execution/run_test.hpp"
#include "kalu_test/descriptor.hpp"

namespace kalu_test {

// Thrown through a test when a set-up it needs failed; its report has been
// written. The test fails, whatever it expects.
struct SetUpFailed {
  FailureValue value;
};

// Thrown by kalu_test::skip: the test ends as ignored with `reason`.
struct TestSkipped {
  std::string reason;
};

// Counts `test` as one more user of the states it needs.
void expect_shared_state_use(const TestDescriptor& test);

// On the test's thread before its function: makes the program fixtures and
// the test's shared state where not done yet. Throws SetUpFailed or
// TestSkipped when one of them failed or skipped (now or before).
void enter_shared_states(const TestDescriptor& test);

// On the test's thread after its function, whatever happened: a state whose
// last expected user this was is torn down.
void leave_shared_states(const TestDescriptor& test) noexcept;

// Tears down every state still made, newest first, and forgets the counts.
void tear_down_shared_states() noexcept;

}  // namespace kalu_test
