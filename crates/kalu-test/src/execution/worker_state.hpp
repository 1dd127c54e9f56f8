// What a worker thread leaves behind for join_worker.
#pragma once

#include <atomic>

#include "execution/run_test.hpp"

namespace kalu_test {

struct WorkerHandle::State {
  // Set as the worker's last act when it returns normally, or when the
  // completion it sent already accounts for an early end of its thread.
  // Still false after the join: the thread ended by a failure after it
  // reported.
  std::atomic<bool> ended_cleanly{false};
};

}  // namespace kalu_test
