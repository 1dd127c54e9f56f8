// Running one selected test: on a named worker thread of its own with its
// output captured (or at once, when it is ignored; or on the calling thread,
// when asked to), ending in exactly one TestCompletion sent on the channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <pthread.h>

#include "cli/run_options.hpp"
#include "execution/benchmark_plan.hpp"
#include "execution/completion_channel.hpp"
#include "execution/outcome.hpp"
#include "execution/thread_interpose.hpp"
#include "execution/worker_spawner.hpp"
#include "kalu_test/descriptor.hpp"

namespace kalu_test {

// What a raised failure carried.
struct FailureValue {
  std::optional<std::string> text;  // the message when the value is a text
  std::string type_name;            // the value's type identity otherwise
};

// Success (nothing) or the failure the test function raised or returned.
using TestResult = std::optional<FailureValue>;

// How workers are started. The thread-creation call is a seam so that tests
// can refuse it; the product uses pthread_create, bypassing the inheritance
// that the threads of tests get (the scheduler's thread has none to give).
struct ExecutionSettings {
  std::size_t stack_size = 2 * 1024 * 1024;
  int (*create_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
      &create_thread_directly;
  // How long a benchmark is measured in benchmark mode.
  BenchmarkPlan benchmark{};
  // A process that runs one test only: the test runs on the calling thread,
  // which spares the process a thread's start and end. When the test ends
  // that thread itself (pthread_exit), its completion is in the channel and
  // `thread_ended` must take it from there and end the process: the thread
  // may not unwind into its caller's frames. Set by the caller only where
  // the calling thread has the stack a worker would get.
  bool on_calling_thread = false;
  void (*thread_ended)(CompletionChannel& channel) = nullptr;
};

// Whether the process's main thread, which runs the code that calls this,
// may grow its stack by `size` bytes: its limit is finite and leaves room
// for that beyond what is in use already.
bool main_thread_stack_has_room(std::size_t size) noexcept;

// A started worker; join_worker consumes it.
class WorkerHandle {
 public:
  struct State;
  explicit WorkerHandle(pthread_t thread, std::shared_ptr<State> state)
      : thread_(thread), state_(std::move(state)) {}
  pthread_t thread() const noexcept { return thread_; }
  const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  pthread_t thread_;
  std::shared_ptr<State> state_;
};

// Starts (or completes at once) one test; see the header comment. Returns
// the worker's handle, or nothing for an ignored test, a benchmark and a
// test run synchronously because thread creation would block. Any other
// thread-creation error ends the process as a failure of the runner.
std::optional<WorkerHandle> run_one_test(const RunOptions& options, bool force_ignore,
                                         std::size_t run_index, const TestDescriptor& test,
                                         CompletionChannel& channel,
                                         const ExecutionSettings& settings);

// The outcome of a finished test from its expectation, its result and, when
// timing is on, its duration.
TestOutcome decide_outcome(const TestDescriptor& descriptor, const TestResult& result,
                           const std::optional<TimeReportOptions>& time_report,
                           std::optional<std::chrono::nanoseconds> duration);

// Waits for the worker; a Passed test whose thread then failed becomes
// FailedWithMessage "panicked after reporting success".
void join_worker(std::optional<WorkerHandle> handle, TestCompletion& completion);

}  // namespace kalu_test
