// The entry a front calls in place of run_registered_tests, for programs
// whose own main goes on after the run.
#pragma once

namespace kalu_test {

// Runs the self-registered tests as run_registered_tests does, but a run
// whose tests failed returns false instead of ending the process with
// status 101. A bad command line, an output error and a failure of the
// runner itself still end it. True when the run passed, and when the help
// or the list was asked for.
bool run_registered_tests_for_verdict();

}  // namespace kalu_test
