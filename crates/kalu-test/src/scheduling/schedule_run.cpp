#include "scheduling/schedule_run.hpp"

#include <algorithm>
#include <cassert>
#include <deque>
#include <unordered_map>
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
#include "execution/worker_spawner.hpp"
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
      const TestDescriptor descriptor = test.descriptor();
      if (IoStatus s = emit(event::TestStart{descriptor}); !s.ok()) return s;
      auto handle = run_one_test(options_, !options_.include_tests, test.run_index, descriptor,
                                 channel, settings_.execution);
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
      const TestDescriptor descriptor = bench.descriptor();
      if (IoStatus s = emit(event::TestStart{descriptor}); !s.ok()) return s;
      auto handle = run_one_test(options_, false, bench.run_index, descriptor, channel,
                                 settings_.execution);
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

struct PendingWarning {
  std::size_t run_index;
  const ScheduledTest* test;
  Clock::time_point deadline;
};

IoStatus Run::run_parallel(const std::vector<ScheduledTest>& tests, std::size_t workers) {
  CompletionChannel channel;
  // The running set, keyed by run_index: never more than `workers` entries,
  // however many tests the run has. A test run at once (ignored, or no
  // thread to be had) is in it without a handle.
  std::unordered_map<std::size_t, std::optional<WorkerHandle>> running;
  running.reserve(std::min(workers, tests.size()));
  // Every deadline is start + warning_delay, so the queue is ordered by it.
  std::deque<PendingWarning> warnings;

  // Leaving with tests still running (fail-fast, or an output error)
  // abandons them: nobody will join them, and they may still send (their
  // senders keep the queue alive).
  struct AbandonRunning {
    std::unordered_map<std::size_t, std::optional<WorkerHandle>>& running;
    ~AbandonRunning() {
      for (auto& [run_index, handle] : running) {
        if (handle) (void)pthread_detach(handle->thread());
      }
    }
  } abandon_running{running};

  std::size_t next = 0;
  while (next < tests.size() || !running.empty()) {
    while (running.size() < workers && next < tests.size()) {
      const ScheduledTest& test = tests[next++];
      const Clock::time_point deadline = Clock::now() + settings_.warning_delay;
      const TestDescriptor descriptor = test.descriptor();
      if (IoStatus s = emit(event::TestStart{descriptor}); !s.ok()) return s;
      auto handle = run_one_test(options_, !options_.include_tests, test.run_index, descriptor,
                                 channel, settings_.execution);
      running.emplace(test.run_index, std::move(handle));
      warnings.push_back({test.run_index, &test, deadline});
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
        if (!running.contains(due.run_index)) continue;
        if (IoStatus s = emit(event::TestTimeout{due.test->descriptor()}); !s.ok()) return s;
      }
    }

    const auto slot = running.find(completion->run_index);
    assert(slot != running.end() && "a completion arrived for a test that is not running");
    std::optional<WorkerHandle> handle = std::move(slot->second);
    running.erase(slot);
    // Warnings for tests that already finished would be dropped when due;
    // dropping them now keeps the queue as short as the running set instead
    // of as long as a minute of tests.
    while (!warnings.empty() && !running.contains(warnings.front().run_index)) {
      warnings.pop_front();
    }
    join_worker(std::move(handle), *completion);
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

std::size_t benchmark_name_width(TestList registrations) {
  std::size_t width = 0;
  for (const TestDescriptor& entry : registrations) {
    if (entry.function.is_benchmark()) width = std::max(width, entry.name.size());
  }
  return width;
}

VerdictOrError run_schedule(const RunOptions& options,
                            TestList registrations, bool sorted,
                            ReportWriter& writer, const ScheduleSettings& settings) {
  RunState state;
  if (options.logfile) {
    auto created = LogFile::create(*options.logfile);
    if (auto* error = std::get_if<IoError>(&created)) return std::move(*error);
    state.log_file.emplace(std::get<LogFile>(std::move(created)));
  }
  const Clock::time_point start = Clock::now();

  std::vector<SelectedEntry> selected = select_entries(options, registrations, sorted);
  const std::size_t selected_count = selected.size();
  std::vector<ScheduledTest> tests;
  std::vector<ScheduledTest> benchmarks;
  tests.reserve(selected_count);
  for (std::size_t run_index = 0; run_index < selected_count; ++run_index) {
    const SelectedEntry& entry = selected[run_index];
    const bool benchmark = entry.registration->function.is_benchmark();
    if (options.bench && benchmark) {
      benchmarks.push_back({run_index, entry.registration, entry.ignore, false});
    } else {
      // Without --bench a benchmark runs its body once, like a test.
      tests.push_back({run_index, entry.registration, entry.ignore, benchmark});
    }
  }
  std::vector<SelectedEntry>().swap(selected);
  // Only what a report can still print is kept for the end of the run.
  state.keep_passed_output = options.show_output;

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
  // Short tests may have bound the main thread to one CPU; what follows
  // (benchmarks measured here, the program after the run) gets them all.
  reset_worker_placement();
  if (!ran.ok()) return ran.error();
  if (options.bench) {
    if (IoStatus s = run.run_benchmarks(benchmarks); !s.ok()) return s.error();
  }

  state.run_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  check_run_invariant(state, options.fail_fast);
  return writer.run_finished(state);
}

VerdictOrError schedule_run(const RunOptions& options, const RegistrationList& registrations,
                            const Environment& env) {
  ScheduleSettings settings;
  // The worker count comes first: an invalid thread-count setting must stop
  // the runner before the writer prints anything.
  settings.workers = options.test_threads ? static_cast<std::size_t>(*options.test_threads)
                                          : worker_count(env);
  settings.execution = execution_settings(env);
  auto writer = with_report_file(
      make_report_writer(options, registrations.benchmark_name_width, settings.workers > 1, env),
      options);
  if (auto* error = std::get_if<IoError>(&writer)) return std::move(*error);
  return run_schedule(options, registrations.tests, true,
                      *std::get<std::unique_ptr<ReportWriter>>(writer), settings);
}

}  // namespace kalu_test
