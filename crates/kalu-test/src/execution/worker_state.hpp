// What a worker thread leaves behind for join_worker.
#pragma once

#include <atomic>
#include <chrono>

#include "execution/run_test.hpp"
#include "execution/worker_spawner.hpp"

namespace kalu_test {

struct WorkerHandle::State {
  // Set as the worker's last act when it returns normally, or when the
  // completion it sent already accounts for an early end of its thread.
  // Still false after the join: the thread ended by a failure after it
  // reported.
  std::atomic<bool> ended_cleanly{false};
  // For the placement of later workers, written by the worker before it
  // ends and read after the join: how long it ran, and where it ended.
  std::chrono::nanoseconds busy{};
  int cpu = -1;
  // The thread's stack, handed back to the pool after the join. Set and
  // read by the main thread only.
  WorkerStack stack{};
};

}  // namespace kalu_test
