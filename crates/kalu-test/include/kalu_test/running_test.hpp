// What the calling thread's test has recorded so far, for fronts that let
// a test ask about itself.
#pragma once

namespace kalu_test::detail {

// Whether a failure has been recorded against the calling thread's test
// (by a non-fatal check, or on one of its threads); false outside a test.
bool calling_test_has_failed() noexcept;

}  // namespace kalu_test::detail
