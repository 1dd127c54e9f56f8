// The failure hook for failures that cannot be caught.
//
// C++ ends such a failure (an exception escaping a noexcept function or a
// destructor during unwinding) in std::terminate. With capture on, the run
// entry installs this hook as the terminate handler: it stops every other
// reporter, writes the failing thread's captured output to standard output,
// then the failure report to standard error, and aborts. A failure is
// reported once: a failed check's report, written when it was raised, is
// moved out of the captured output rather than written a second time.
#pragma once

namespace kalu_test {

// Installs the hook in front of the current terminate handler.
void install_failure_hook();

// Puts back the handler that was current before install_failure_hook.
void remove_failure_hook();

}  // namespace kalu_test
