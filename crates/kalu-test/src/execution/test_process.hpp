// Readies the process that runs tests: the runner's own process, or the
// child it forks for them. Everything a test may do to the process is
// watched from here on: its printing is routed through the capture slots,
// threads it starts inherit its buffer and scope, a failure that cannot be
// caught goes through the failure hook (with capture), forks are recognised,
// and an exit ends the run in an orderly way.
#pragma once

namespace kalu_test {

// Once per process, before the first test starts. With `interrupts`, a
// SIGINT, SIGTERM or SIGHUP names the running tests and their output before
// the process ends (not in a child, whose parent does that).
void prepare_test_process(bool capture, bool interrupts);

}  // namespace kalu_test
