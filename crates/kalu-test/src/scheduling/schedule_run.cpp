#include "scheduling/schedule_run.hpp"

#include <algorithm>
#include <cassert>
#include <deque>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "platform/environment.hpp"
#include "events/event_handler.hpp"
#include "events/run_state.hpp"
#include "execution/completion_channel.hpp"
#include "execution/execution_settings.hpp"
#include "execution/failure_report.hpp"
#include "scheduling/scheduled_test.hpp"
#include "scheduling/select_tests.hpp"
#include "scheduling/shuffle_order.hpp"
#include "scheduling/worker_count.hpp"

namespace kalu_test {
namespace {

using Clock = std::chrono::steady_clock;


class Run {
 public:
  Run(const RunOptions& options, ReportWriter& writer, RunState& state,
      const ScheduleSettings& settings)
      : options_(options), writer_(writer), state_(state), settings_(settings) {}

  IoStatus emit(RunEvent event) { return handle_event(std::move(event), state_, writer_); }

  IoStatus run_serial(const std::vector<ScheduledTest>& tests) {
    CompletionChannel channel;
    for (const ScheduledTest& test : tests) {
      if (IoStatus s = emit(event::TestStart{test.descriptor}); !s.ok()) return s;
      auto handle = run_one_test(options_, !options_.include_tests, test.run_index,
                                 test.descriptor, channel, settings_.execution);
      TestCompletion completion = channel.receive();
      assert(completion.run_index == test.run_index && "only one test runs in serial mode");
      join_worker(std::move(handle), completion);
      const bool failed = is_failure(completion.outcome);
      if (IoStatus s = emit(event::TestFinished{std::move(completion)}); !s.ok()) return s;
      if (failed && options_.fail_fast) break;
    }
    return {};
  }

  IoStatus run_parallel(const std::vector<ScheduledTest>& tests, std::size_t workers);

  IoStatus run_benchmarks(const std::vector<ScheduledTest>& benchmarks) {
    CompletionChannel channel;
    for (const ScheduledTest& bench : benchmarks) {
      if (IoStatus s = emit(event::TestStart{bench.descriptor}); !s.ok()) return s;
      auto handle = run_one_test(options_, false, bench.run_index, bench.descriptor,
                                 channel, settings_.execution);
      TestCompletion completion = channel.receive();
      join_worker(std::move(handle), completion);
      if (IoStatus s = emit(event::TestFinished{std::move(completion)}); !s.ok()) return s;
    }
    return {};
  }

 private:
  const RunOptions& options_;
  ReportWriter& writer_;
  RunState& state_;
  const ScheduleSettings& settings_;
};

struct RunningTest {
  bool running = false;
  std::optional<WorkerHandle> handle;
};

struct PendingWarning {
  std::size_t run_index;
  const TestDescriptor* descriptor;
  Clock::time_point deadline;
};

IoStatus Run::run_parallel(const std::vector<ScheduledTest>& tests, std::size_t workers) {
  CompletionChannel channel;
  // Indexed by run_index, which counts the whole selection; a flat table
  // keeps every step constant-time however many tests there are.
  std::size_t slots = 0;
  for (const ScheduledTest& test : tests) slots = std::max(slots, test.run_index + 1);
  std::vector<RunningTest> running(slots);
  std::size_t running_count = 0;
  // Every deadline is start + warning_delay, so the queue is ordered by it.
  std::deque<PendingWarning> warnings;

  // Leaving with tests still running (fail-fast, or an output error)
  // abandons them: nobody will join them, and they may still send (their
  // senders keep the queue alive).
  struct AbandonRunning {
    std::vector<RunningTest>& running;
    const std::size_t& count;
    ~AbandonRunning() {
      if (count == 0) return;
      for (RunningTest& test : running) {
        if (test.running && test.handle) (void)pthread_detach(test.handle->thread());
      }
    }
  } abandon_running{running, running_count};

  std::size_t next = 0;
  while (next < tests.size() || running_count > 0) {
    while (running_count < workers && next < tests.size()) {
      const ScheduledTest& test = tests[next++];
      const Clock::time_point deadline = Clock::now() + settings_.warning_delay;
      if (IoStatus s = emit(event::TestStart{test.descriptor}); !s.ok()) return s;
      auto handle = run_one_test(options_, !options_.include_tests, test.run_index,
                                 test.descriptor, channel, settings_.execution);
      running[test.run_index] = RunningTest{true, std::move(handle)};
      ++running_count;
      warnings.push_back({test.run_index, &test.descriptor, deadline});
    }

    std::optional<TestCompletion> completion;
    while (!completion) {
      if (warnings.empty()) {
        completion = channel.receive();
      } else {
        completion = channel.receive_until(warnings.front().deadline);
      }
      const Clock::time_point now = Clock::now();
      while (!warnings.empty() && warnings.front().deadline <= now) {
        const PendingWarning due = warnings.front();
        warnings.pop_front();
        if (!running[due.run_index].running) continue;
        if (IoStatus s = emit(event::TestTimeout{*due.descriptor}); !s.ok()) return s;
      }
    }

    RunningTest& slot = running[completion->run_index];
    assert(slot.running && "a completion arrived for a test that is not running");
    slot.running = false;
    --running_count;
    join_worker(std::exchange(slot.handle, std::nullopt), *completion);
    const bool failed = is_failure(completion->outcome);
    if (IoStatus s = emit(event::TestFinished{std::move(*completion)}); !s.ok()) return s;
    if (failed && options_.fail_fast) break;
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> seed_from_wall_clock(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return std::nullopt;
  return static_cast<std::uint64_t>(since_epoch);
}

std::size_t benchmark_name_width(std::span<const TestDescriptor> registrations) {
  std::size_t width = 0;
  for (const TestDescriptor& entry : registrations) {
    if (entry.function.is_benchmark()) width = std::max(width, entry.name.size());
  }
  return width;
}

VerdictOrError run_schedule(const RunOptions& options,
                            std::span<const TestDescriptor> registrations, bool sorted,
                            ReportWriter& writer, const ScheduleSettings& settings) {
  RunState state;
  if (options.logfile) {
    auto created = LogFile::create(*options.logfile);
    if (auto* error = std::get_if<IoError>(&created)) return std::move(*error);
    state.log_file.emplace(std::get<LogFile>(std::move(created)));
  }
  const Clock::time_point start = Clock::now();

  std::vector<TestDescriptor> selected = select_tests(options, registrations, sorted);
  const std::size_t selected_count = selected.size();
  std::vector<ScheduledTest> tests;
  std::vector<ScheduledTest> benchmarks;
  tests.reserve(selected_count);
  for (std::size_t run_index = 0; run_index < selected_count; ++run_index) {
    TestDescriptor& entry = selected[run_index];
    if (options.bench && entry.function.is_benchmark()) {
      benchmarks.push_back({run_index, entry});
    } else {
      // Without --bench a benchmark runs its body once, like a test.
      if (!options.bench) entry.function = entry.function.as_test();
      tests.push_back({run_index, entry});
    }
  }
  // The lists hold their own copies; with many thousand registrations the
  // selection would otherwise stay in memory for the whole run a second time.
  std::vector<TestDescriptor>().swap(selected);

  Run run(options, writer, state, settings);
  if (IoStatus s = run.emit(event::FilteredOut{registrations.size() - selected_count}); !s.ok()) {
    return s.error();
  }
  std::optional<std::uint64_t> seed = options.shuffle_seed;
  if (!seed && options.shuffle) {
    seed = seed_from_wall_clock(settings.wall_clock());
    if (!seed) {
      runner_failure(
          "Failed to get system time: the wall clock reads earlier than 1970-01-01 00:00:00 UTC");
    }
  }
  if (IoStatus s = run.emit(event::RunStart{selected_count, seed}); !s.ok()) return s.error();

  if (seed) shuffle_order(*seed, tests);
  const std::size_t workers = std::max<std::size_t>(settings.workers, 1);
  IoStatus ran = workers == 1 ? run.run_serial(tests) : run.run_parallel(tests, workers);
  if (!ran.ok()) return ran.error();
  if (options.bench) {
    if (IoStatus s = run.run_benchmarks(benchmarks); !s.ok()) return s.error();
  }

  state.run_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  check_run_invariant(state, options.fail_fast);
  return writer.run_finished(state);
}

VerdictOrError schedule_run(const RunOptions& options,
                            std::span<const TestDescriptor> registrations, bool sorted,
                            const Environment& env) {
  ScheduleSettings settings;
  // The worker count comes first: an invalid thread-count setting must stop
  // the runner before the writer prints anything.
  settings.workers = options.test_threads ? static_cast<std::size_t>(*options.test_threads)
                                          : worker_count(env);
  settings.execution = execution_settings(env);
  const auto writer =
      make_report_writer(options, benchmark_name_width(registrations), settings.workers > 1, env);
  return run_schedule(options, registrations, sorted, *writer, settings);
}

}  // namespace kalu_test
