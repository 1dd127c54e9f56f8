// Child processes that tests fork.
//
// A test may fork; the child is a copy of the runner with only the forking
// thread in it. The child's output is its own (written to its descriptors,
// never captured: nobody would read the copy of the buffer), a failure in it
// is reported on its standard error, and when the child leaves the test
// function it ends there, with status 101 after a failure and 0 otherwise,
// instead of running the rest of the runner a second time.
#pragma once

namespace kalu_test {

// Records the runner's process id and arranges for a forked child to drop
// its capture buffer and the runner's kept descriptors. Once per process,
// before any test runs; later calls change nothing.
void watch_for_forks() noexcept;

// True in a child process that a test forked with fork(). Cheap: a flag the
// child sets for itself.
bool in_forked_child() noexcept;

// False in any child process, including one made by vfork() or clone() that
// shares the runner's memory and runs no fork handlers. A system call.
bool in_runner_process() noexcept;

// Called where the work of a test's thread ends (its test function, or the
// start routine of a thread it started). In a forked child, on the thread
// that forked, that is the child's end: its C streams are flushed, and it
// exits with 101 after a failure, else 0. Nothing else of the runner runs in
// it (no exit handlers, no static destructors). Anywhere else it returns:
// in the runner, and on threads that a forked child started itself.
void end_if_forked_child(bool failed) noexcept;

}  // namespace kalu_test
