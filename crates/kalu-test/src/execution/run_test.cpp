#include "execution/run_test.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <variant>

#include <cxxabi.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/backtrace.hpp"
#include "execution/benchmark.hpp"
#include "execution/capture.hpp"
#include "execution/crash_recorder.hpp"
#include "execution/failure_report.hpp"
#include "execution/forked_child.hpp"
#include "execution/front_hooks.hpp"
#include "execution/process_end.hpp"
#include "execution/shared_state.hpp"
#include "execution/test_failure.hpp"
#include "execution/test_scope.hpp"
#include "execution/test_temp_dir.hpp"
#include "platform/log_file.hpp"
#include "platform/report_descriptors.hpp"
#include "platform/thread_identity.hpp"
#include "execution/worker_spawner.hpp"
#include "execution/worker_state.hpp"
#include "kalu_test/bench.hpp"

namespace kalu_test {
namespace {

using Clock = std::chrono::steady_clock;

// Everything a worker needs; owned by the worker thread once it started.
struct WorkerTask {
  bool no_capture = false;
  std::optional<TimeReportOptions> time_report;
  std::size_t run_index = 0;
  TestDescriptor test;
  CompletionChannel::Sender channel;
  std::shared_ptr<WorkerHandle::State> state;  // null when run on the calling thread
  WorkerPlacement placement{};
  void* signal_stack = nullptr;  // set by spawn_worker before the thread starts
};

// Where a failure that carries no position of its own is reported: the
// test function's name.
SourcePosition test_origin(const TestDescriptor& test) {
  return SourcePosition{test.source_path, static_cast<std::uint32_t>(test.start_line),
                        static_cast<std::uint32_t>(test.start_col)};
}

std::string nonzero_status_message(int status) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
  std::string message = "the test returned a termination value with a non-zero status code (";
  message.append(digits, end);
  message += ") which indicates a failure";
  return message;
}

// Runs the function once. A failure it raises propagates; a status it
// returns becomes the result.
TestResult call_test_function(const TestFunction& function) {
  switch (function.kind()) {
    case TestFunction::Kind::Test:
      if (const TestBody body = function.test_body()) {
        run_test_code(body);
        return std::nullopt;
      } else if (const RowBody row_body = function.row_body()) {
        run_test_code(row_body, function.row_index());
        return std::nullopt;
      } else if (const int status = run_test_code(function.status_body()); status != 0) {
        return FailureValue{nonzero_status_message(status), {}};
      }
      return std::nullopt;
    case TestFunction::Kind::Benchmark:
    case TestFunction::Kind::BenchmarkAsTest: {
      // Once, with the plain timer: its timing is discarded.
      Bencher bencher;
      run_test_code(function.bench_body(), bencher);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Ends the test's scope first, so that a failure on one of its threads
// either counts here or is announced as late, never neither. The first
// failure raised on one of its threads is the test's failure even when the
// function failed too: it is what the function's own failure usually
// follows from (a join or get() that rethrew it, a missing result).
// A failed set-up fails the test whatever it expects; a skip makes it
// ignored, also when it must fail.
struct EndedEarly {
  bool set_up_failed = false;
  std::optional<std::string> skipped;
};

void send_completion(const WorkerTask& task, TestResult result,
                     std::optional<std::chrono::nanoseconds> duration, CaptureBuffer& buffer,
                     TestScope& scope, EndedEarly early = {}) {
  std::optional<FailureValue> on_thread = scope.finish();
  if (on_thread) result = std::move(on_thread);
  TestOutcome decided = outcome::Failed{};
  if (on_thread || !(early.set_up_failed || early.skipped)) {
    decided = decide_outcome(task.test, result, task.time_report, duration);
  } else if (early.skipped) {
    decided = outcome::Ignored{std::move(early.skipped)};
  }
  if (const std::optional<std::string> dir = test_temp_dir_to_settle(scope)) {
    if (const auto kept = settle_test_temp_dir(*dir, !is_failure(decided))) {
      if (task.no_capture) {
        (void)write_all_or_errno(report_error_descriptor(), *kept);
      } else {
        (void)buffer.append(*kept);
      }
    }
  }
  task.channel.send(TestCompletion{task.run_index, task.test, std::move(decided), duration,
                                   scope.without_withdrawn(buffer.take_contents())});
}

// A front's end of a test runs while the test is still the running one, so
// that a check failing there counts against it; what it throws is the
// test's failure unless the test had one already.
void end_for_front(const FrontHooks& front, const TestDescriptor& test, SourcePosition origin,
                   TestResult& result) {
  try {
    front.test_ending(test);
  } catch (...) {
    TestFailure failure = take_current_failure(origin);
    if (!result) result = std::move(failure.value);
  }
}

// The handler for abi::__forced_unwind binds a reference to an exception
// object that does not exist; the null check of the undefined-behaviour
// sanitizer would flag that, though nothing reads it.
__attribute__((no_sanitize("null"))) void run_worker_body(const WorkerTask& task) {
  const SourcePosition origin = test_origin(task.test);
  const auto buffer = std::make_shared<CaptureBuffer>(origin, task.test.name);
  buffer->share_as(task.run_index);
  const auto scope =
      start_test_scope(task.test.name, task.no_capture ? nullptr : buffer, task.run_index);
  TestResult result;
  EndedEarly early;
  std::optional<std::chrono::nanoseconds> duration;
  {
    const TestInProgress in_progress(task.test.name, task.no_capture ? nullptr : buffer.get());
    std::optional<CaptureGuard> capture;
    if (!task.no_capture) capture.emplace(buffer);
    TestScopeGuard in_scope(scope, ThreadRole::Worker);
    const bool timed = task.time_report.has_value();
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
    const auto stop_clock = [&] {
      if (timed) {
        duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
      }
    };
    const FrontHooks* front = front_hooks();
    try {
      if (front != nullptr && front->test_starting != nullptr) front->test_starting(task.test);
      enter_shared_states(task.test);
      result = call_test_function(task.test.function);
      stop_clock();
    } catch (abi::__forced_unwind&) {
      // The test ended its own thread (pthread_exit or cancellation). The
      // unwinding may not be stopped, but the scheduler still gets the one
      // completion it waits for.
      stop_clock();
      leave_shared_states(task.test);
      std::string message = "the test's thread was ended before its test function returned";
      report_failure_from(message, origin, nullptr);
      capture.reset();
      send_completion(task, FailureValue{std::move(message), {}}, duration, *buffer, *scope);
      if (task.state) task.state->ended_cleanly.store(true);
      throw;
    } catch (const TestSkipped& skipped) {
      stop_clock();
      early.skipped = skipped.reason;
    } catch (const SetUpFailed& failed) {
      stop_clock();
      result = failed.value;
      early.set_up_failed = true;
    } catch (...) {
      stop_clock();
      TestFailure failure = take_current_failure(origin);
      // Raised for another test, or for nobody, and carried here (a future,
      // an exception_ptr): it is this test's failure, report and all.
      claim_failure(failure.claim, scope);
      result = std::move(failure.value);
    }
    leave_shared_states(task.test);
    // A child that the test forked (a death check's) leaves without the end
    // of a test that goes on in its parent.
    if (front != nullptr && front->test_ending != nullptr && !in_forked_child()) {
      end_for_front(*front, task.test, origin, result);
    }
  }
  // A child that the test forked has left the test function: it ends here,
  // and the completion it would send is nobody's to read.
  end_if_forked_child(result.has_value());
  send_completion(task, std::move(result), duration, *buffer, *scope, std::move(early));
}

void* worker_entry(void* argument) {
  const Clock::time_point started = Clock::now();
  std::unique_ptr<WorkerTask> task(static_cast<WorkerTask*>(argument));
  settle_worker_placement(task->placement);
  use_signal_stack(task->signal_stack);
  name_current_thread(task->test.name);
  const std::shared_ptr<WorkerHandle::State> state = task->state;
  run_worker_body(*task);
  leave_signal_stack();
  task.reset();
  state->busy = Clock::now() - started;
  state->cpu = sched_getcpu();
  state->ended_cleanly.store(true);
  return nullptr;
}

// The test on the calling thread, named after it as a worker would be. Its
// alternate signal stack is the thread's own. Not inlined, so that the
// sanitizer's null check stays off for its handler in every caller.
__attribute__((no_sanitize("null"), noinline)) void run_on_calling_thread(WorkerTask& task,
                                                                const ExecutionSettings& settings,
                                                                CompletionChannel& channel) {
  name_current_thread(task.test.name);
  try {
    run_worker_body(task);
  } catch (abi::__forced_unwind&) {
    // The completion went out before the unwinding reached here.
    if (settings.thread_ended != nullptr) settings.thread_ended(channel);
    throw;
  }
}

std::string error_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the message, possibly not in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

[[noreturn]] void spawn_failure(int error) {
  runner_failure("failed to spawn thread to run test: " + error_text(error));
}

// Benchmark mode: measured here on the calling thread, captured like a test.
void run_benchmark(const RunOptions& options, std::size_t run_index, const TestDescriptor& test,
                   CompletionChannel& channel, const BenchmarkPlan& plan) {
  const SourcePosition origin = test_origin(test);
  const auto buffer = std::make_shared<CaptureBuffer>(origin, test.name);
  buffer->share_as(run_index);
  std::variant<BenchSamples, FailureValue> measured;
  std::optional<std::string> skipped;
  {
    const CrashAttribution crash_attribution(run_index);
    const TestInProgress in_progress(test.name, options.no_capture ? nullptr : buffer.get());
    std::optional<CaptureGuard> capture;
    if (!options.no_capture) capture.emplace(buffer);
    try {
      enter_shared_states(test);
      measured = measure_benchmark(test.function.bench_body(), origin, plan);
    } catch (const SetUpFailed& failed) {
      measured = failed.value;
    } catch (const TestSkipped& skip) {
      skipped = skip.reason;
    }
    leave_shared_states(test);
  }
  end_if_forked_child(std::holds_alternative<FailureValue>(measured));
  TestOutcome result = outcome::Failed{};
  if (skipped) {
    result = outcome::Ignored{std::move(skipped)};
  } else if (const auto* samples = std::get_if<BenchSamples>(&measured)) {
    result = outcome::Benchmarked{*samples};
  }
  channel.send(
      TestCompletion{run_index, test, std::move(result), std::nullopt, buffer->take_contents()});
}

}  // namespace

std::optional<WorkerHandle> run_one_test(const RunOptions& options, bool force_ignore,
                                         std::size_t run_index, const TestDescriptor& test,
                                         CompletionChannel& channel,
                                         const ExecutionSettings& settings) {
  if (force_ignore || test.ignore) {
    channel.send(TestCompletion{run_index, test, outcome::Ignored{}, std::nullopt, {}});
    return std::nullopt;
  }
  if (test.function.kind() == TestFunction::Kind::Benchmark) {
    run_benchmark(options, run_index, test, channel, settings.benchmark);
    return std::nullopt;
  }

  auto task = std::make_unique<WorkerTask>(
      WorkerTask{options.no_capture, options.time_report, run_index, test, channel.sender(), nullptr});
  if (settings.on_calling_thread) {
    run_on_calling_thread(*task, settings, channel);
    return std::nullopt;
  }
  auto state = std::make_shared<WorkerHandle::State>();
  task->state = state;

  task->placement = plan_worker_placement();
  pthread_t thread{};
  WorkerStack stack;
  const int error = spawn_worker(settings.create_thread, settings.stack_size, task->placement,
                                 &worker_entry, task.get(), thread, stack, task->signal_stack);

  if (error == 0) {
    (void)task.release();  // the worker owns it now
    state->stack = stack;
    return WorkerHandle(thread, std::move(state));
  }
  if (error == EAGAIN) {
    // No thread to be had for now: run the test here, on the caller's thread.
    task->state = nullptr;
    run_worker_body(*task);
    return std::nullopt;
  }
  spawn_failure(error);
}

bool main_thread_stack_has_room(std::size_t size) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  // What the frames below the caller already take, and the program's
  // arguments and environment above them, with a margin: a quarter of a
  // megabyte covers them many times over.
  constexpr std::size_t in_use = 256 * 1024;
  return limit.rlim_cur >= size && limit.rlim_cur - size >= in_use;
}

void join_worker(std::optional<WorkerHandle> handle, TestCompletion& completion) {
  if (!handle) return;
  (void)pthread_join(handle->thread(), nullptr);
  if (const auto& state = handle->state()) {
    note_worker_finished(state->busy, state->cpu);
    release_worker_stack(std::exchange(state->stack, WorkerStack{}));
  }
  const bool ended_cleanly = !handle->state() || handle->state()->ended_cleanly.load();
  if (!ended_cleanly && std::holds_alternative<outcome::Passed>(completion.outcome)) {
    completion.outcome = outcome::FailedWithMessage{"panicked after reporting success"};
  }
}

}  // namespace kalu_test
