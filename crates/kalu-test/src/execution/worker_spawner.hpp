// Starting the runner's worker threads cheaply: a thread per test stays,
// but its stack is reused rather than mapped and faulted in again, and the
// new thread is placed where it can start at once.
//
// Everything here is called by the main thread (which starts and joins all
// workers), except settle_worker_placement, which a worker calls first.
// Nothing here knows about tests.
#pragma once

#include <chrono>
#include <cstddef>

#include <pthread.h>

namespace kalu_test {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// A thread stack from the pool: `size` usable bytes above a guard page, and
// above them the thread's stack for signal handlers (signal_stack_size
// bytes), where a fault caused by a stack overflow can still be handled.
// Handed back with release_worker_stack once its thread has been joined; a
// stack of a thread that is never joined (abandoned by fail-fast) is never
// reused.
struct WorkerStack {
  void* base = nullptr;  // lowest usable address, just above the guard page
  std::size_t size = 0;
  explicit operator bool() const noexcept { return base != nullptr; }
  // The signal stack, right above the thread's own.
  void* signal_stack() const noexcept { return static_cast<char*>(base) + size; }
};

inline constexpr std::size_t signal_stack_size = 64 * 1024;

// Where the next worker starts, decided by the main thread from the tests
// it has seen finish.
struct WorkerPlacement {
  // The CPU the new thread is to be born on (the one a finished worker just
  // left), or -1 to leave it to the kernel or to the main thread's mask.
  int cpu = -1;
  // The new thread begins with a narrowed CPU mask and must widen it again
  // (settle_worker_placement) before it runs its test.
  bool narrowed = false;
};

// Starts entry(argument) on a pooled stack of at least `stack_size` bytes,
// placed by plan_worker_placement. Returns what `create` returned; on
// success `stack` holds the thread's stack. A stack the C library refuses
// (too small for its thread-local storage) is retried with one of its own;
// the thread then has no signal stack. `signal_stack` is set before the
// thread starts: the pooled stack's signal stack, or null.
int spawn_worker(CreateThread create, std::size_t stack_size, const WorkerPlacement& placement,
                 void* (*entry)(void*), void* argument, pthread_t& thread, WorkerStack& stack,
                 void*& signal_stack);

// Decides where the next worker goes; pass the result to the worker so that
// it can settle itself. Call right before spawn_worker.
WorkerPlacement plan_worker_placement();

// The worker's first act: undoes the narrowed mask it was born with, so
// that a test that turns out long can still be moved by the kernel.
void settle_worker_placement(const WorkerPlacement& placement) noexcept;

// What a worker leaves for the placement of the next ones: how long its
// test ran and the CPU it ended on (-1 when unknown). Called by the main
// thread after the join.
void note_worker_finished(std::chrono::nanoseconds busy, int cpu) noexcept;

// Gives the main thread back the CPUs it started with; called when a run
// ends, so nothing after it stays bound to one CPU.
void reset_worker_placement() noexcept;

// Returns a joined thread's stack to the pool.
void release_worker_stack(WorkerStack stack) noexcept;

}  // namespace kalu_test
