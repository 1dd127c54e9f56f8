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
#include "execution/shared_state.hpp"
#include "execution/worker_spawner.hpp"
#include "scheduling/contained_run.hpp"
#include "scheduling/scheduled_test.hpp"
#include "scheduling/test_loop.hpp"
#include "execution/test_process.hpp"
#include "scheduling/select_tests.hpp"
#include "scheduling/shuffle_order.hpp"
#include "scheduling/worker_count.hpp"

namespace kalu_test {
namespace {

using Clock = std::chrono::steady_clock;


// The loop's events, turned into RunEvents for the handler and the writer.
class Run final : public TestEventSink {
 public:
  Run(ReportWriter& writer, RunState& state) : writer_(writer), state_(state) {}

  IoStatus emit(RunEvent event) { return handle_event(std::move(event), state_, writer_); }

  IoStatus started(const ScheduledTest& test) override {
    return emit(event::TestStart{test.descriptor()});
  }
  IoStatus slow(const ScheduledTest& test) override {
    return emit(event::TestTimeout{test.descriptor()});
  }
  IoStatus finished(TestCompletion completion) override {
    return emit(event::TestFinished{std::move(completion)});
  }

 private:
  ReportWriter& writer_;
  RunState& state_;
};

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

  Run run(writer, state);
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
  // The one-time set-ups are torn down after the last test that runs and
  // needs them, whatever the order; what fail-fast leaves, after the run.
  if (options.include_tests) {
    for (const ScheduledTest& test : tests) {
      if (!test.ignore) expect_shared_state_use(*test.registration);
    }
  }
  for (const ScheduledTest& bench : benchmarks) {
    if (!bench.ignore) expect_shared_state_use(*bench.registration);
  }
  const std::size_t workers = std::max<std::size_t>(settings.workers, 1);
  if (settings.contained) {
    // The child that runs the tests tears the set-ups down at its end.
    const IoStatus ran =
        run_contained(options, tests, options.bench ? benchmarks : std::vector<ScheduledTest>{},
                      selected_count, workers, settings, run);
    if (!ran.ok()) return ran.error();
  } else {
    IoStatus ran = workers == 1 ? run_tests_serially(options, tests, settings, run)
                                : run_tests_in_parallel(options, tests, workers, settings, run);
    // Short tests may have bound the main thread to one CPU; what follows
    // (benchmarks measured here, the program after the run) gets them all.
    reset_worker_placement();
    if (!ran.ok()) {
      tear_down_shared_states();
      return ran.error();
    }
    if (options.bench) {
      if (IoStatus s = run_benchmarks(options, benchmarks, settings, run); !s.ok()) {
        tear_down_shared_states();
        return s.error();
      }
    }
    tear_down_shared_states();
    if (settings.after_tests != nullptr) settings.after_tests();
  }

  state.run_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  check_run_invariant(state, options.fail_fast);
  return writer.run_finished(state);
}

VerdictOrError schedule_run(const RunOptions& options, const RegistrationList& registrations,
                            const Environment& env, void (*after_tests)()) {
  ScheduleSettings settings;
  settings.after_tests = after_tests;
  // The worker count comes first: an invalid thread-count setting must stop
  // the runner before the writer prints anything.
  settings.workers = options.test_threads ? static_cast<std::size_t>(*options.test_threads)
                                          : worker_count(env);
  settings.execution = execution_settings(env);
  settings.contained = contain_tests(options, settings.workers);
  // In one process this one runs the tests; otherwise the child does this.
  if (!settings.contained) prepare_test_process(!options.no_capture, true);
  auto writer = with_report_file(
      make_report_writer(options, registrations.benchmark_name_width, settings.workers > 1, env),
      options);
  if (auto* error = std::get_if<IoError>(&writer)) return std::move(*error);
  return run_schedule(options, registrations.tests, true,
                      *std::get<std::unique_ptr<ReportWriter>>(writer), settings);
}

}  // namespace kalu_test
