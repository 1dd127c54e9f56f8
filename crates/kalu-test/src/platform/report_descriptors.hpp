// The descriptors the runner writes its own output to.
//
// Tests share the process's descriptors and may close or replace 1 and 2
// (close(1) followed by open() hands descriptor 1 to a file). The report,
// the error lines and failure reports written outside any test's capture
// go to duplicates of 1 and 2 taken before any test runs, so they keep
// reaching the standard output and error the run started with.
#pragma once

namespace kalu_test {

// Takes the duplicates; once per process, before any test runs. A standard
// descriptor that is closed at that point stays closed for the runner:
// writes to it fail with EBADF, as they would have.
void keep_report_descriptors() noexcept;

// The kept duplicate of descriptor 1, or 1 itself when none was kept (unit
// tests, and a child process forked by a test: see below).
int report_output_descriptor() noexcept;
// The same for descriptor 2.
int report_error_descriptor() noexcept;

// In a child process forked by a test, the runner's writes go to whatever
// the child's descriptors 1 and 2 are, as in any other forked process.
void forget_report_descriptors() noexcept;

// Moves `fd` to a high number (closing `fd`) and marks it close-on-exec, so
// that a test closing the low descriptors it believes its own and opening
// files in their place cannot take it over. Returns the new descriptor, or
// `fd` when it cannot be moved.
int move_descriptor_out_of_the_way(int fd) noexcept;

}  // namespace kalu_test
