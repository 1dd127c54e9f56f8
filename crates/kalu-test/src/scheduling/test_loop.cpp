#include "scheduling/test_loop.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include "execution/completion_channel.hpp"
#include "execution/run_test.hpp"
#include "scheduling/schedule_run.hpp"

namespace kalu_test {
namespace {

using Clock = std::chrono::steady_clock;

struct PendingWarning {
  std::size_t run_index;
  const ScheduledTest* test;
  Clock::time_point deadline;
};

// The next completion, asking the sink again whenever it wants to be asked.
TestCompletion wait_for_completion(CompletionChannel& channel, TestEventSink& sink) {
  for (;;) {
    const std::optional<Clock::time_point> ask_again = sink.waiting();
    if (!ask_again) return channel.receive();
    if (std::optional<TestCompletion> completion = channel.receive_until(*ask_again)) {
      return std::move(*completion);
    }
  }
}

}  // namespace

IoStatus run_tests_serially(const RunOptions& options, const std::vector<ScheduledTest>& tests,
                            const ScheduleSettings& settings, TestEventSink& sink) {
  CompletionChannel channel;
  for (const ScheduledTest& test : tests) {
    const TestDescriptor descriptor = test.descriptor();
    if (IoStatus s = sink.started(test); !s.ok()) return s;
    auto handle = run_one_test(options, !options.include_tests, test.run_index, descriptor,
                               channel, settings.execution);
    TestCompletion completion = wait_for_completion(channel, sink);
    assert(completion.run_index == test.run_index && "only one test runs in serial mode");
    join_worker(std::move(handle), completion);
    const bool failed = is_failure(completion.outcome);
    if (IoStatus s = sink.finished(std::move(completion)); !s.ok()) return s;
    if (failed && options.fail_fast) break;
  }
  return {};
}

IoStatus run_benchmarks(const RunOptions& options, const std::vector<ScheduledTest>& benchmarks,
                        const ScheduleSettings& settings, TestEventSink& sink) {
  CompletionChannel channel;
  for (const ScheduledTest& bench : benchmarks) {
    const TestDescriptor descriptor = bench.descriptor();
    if (IoStatus s = sink.started(bench); !s.ok()) return s;
    auto handle =
        run_one_test(options, false, bench.run_index, descriptor, channel, settings.execution);
    TestCompletion completion = wait_for_completion(channel, sink);
    join_worker(std::move(handle), completion);
    if (IoStatus s = sink.finished(std::move(completion)); !s.ok()) return s;
  }
  return {};
}

IoStatus run_tests_in_parallel(const RunOptions& options, const std::vector<ScheduledTest>& tests,
                               std::size_t workers, const ScheduleSettings& settings,
                               TestEventSink& sink) {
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
      const Clock::time_point deadline = Clock::now() + settings.warning_delay;
      const TestDescriptor descriptor = test.descriptor();
      if (IoStatus s = sink.started(test); !s.ok()) return s;
      auto handle = run_one_test(options, !options.include_tests, test.run_index, descriptor,
                                 channel, settings.execution);
      running.emplace(test.run_index, std::move(handle));
      warnings.push_back({test.run_index, &test, deadline});
    }

    std::optional<TestCompletion> completion;
    std::optional<Clock::time_point> ask_again = sink.waiting();
    while (!completion) {
      std::optional<Clock::time_point> until = ask_again;
      if (!warnings.empty() && (!until || warnings.front().deadline < *until)) {
        until = warnings.front().deadline;
      }
      if (until) {
        completion = channel.receive_until(*until);
      } else {
        completion = channel.receive();
      }
      const Clock::time_point now = Clock::now();
      while (!warnings.empty() && warnings.front().deadline <= now) {
        const PendingWarning due = warnings.front();
        warnings.pop_front();
        if (!running.contains(due.run_index)) continue;
        if (IoStatus s = sink.slow(*due.test); !s.ok()) return s;
      }
      if (!completion && ask_again && *ask_again <= now) ask_again = sink.waiting();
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
    if (IoStatus s = sink.finished(std::move(*completion)); !s.ok()) return s;
    if (failed && options.fail_fast) break;
  }
  return {};
}

}  // namespace kalu_test
