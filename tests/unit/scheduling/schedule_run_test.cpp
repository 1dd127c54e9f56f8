/*
 * Runs small fake tests through run_schedule and checks the order of calls its writer receives,
 * the tallies, the verdict and which bodies really ran. The fixture's run method stores the list,
 * fills the settings and hooks the writer so that each finished or overdue test raises a named
 * signal. Fake bodies wait for those signals, which makes the interleaving of parallel runs
 * repeatable without relying on speed alone. Signals is shared by the whole program and is reset
 * before each test. Replaceable clock and thread-creation functions force cases that are hard to
 * reach otherwise, such as a clock before 1970 or refused threads.
 */
#include "scheduling/schedule_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "../events/recording_writer.hpp"
#include "execution/failure_report.hpp"
#include "platform/thread_identity.hpp"
#include "kalu_test/bench.hpp"
#include "kalu_test/check.hpp"
#include "scheduling/shuffle_order.hpp"

namespace kalu_test {
namespace {

using namespace std::chrono_literals;
using testing::RecordingWriter;

// Signals between the fake tests (on their workers) and the test driving
// the run (on the main thread). Waits are bounded so that a scheduling
// fault fails the test instead of hanging it.
class Signals {
 public:
  // A raised name stays in the set until reset, so a waiter that arrives late returns at once and
  // no wake-up can be lost. The lock is released before notifying, so that a woken thread need not
  // wait for it.
  void raise(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      raised_.insert(name);
    }
    changed_.notify_all();
  }
  // Returns false when the limit passes. The fake tests ignore this and simply go on, so a missing
  // signal shows up as a wrong order of calls.
  bool wait_for(const std::string& name, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return raised_.contains(name); });
  }
  bool raised(const std::string& name) {
    std::lock_guard lock(mutex_);
    return raised_.contains(name);
  }
  // Called by the fake bodies themselves, so the list tells which ones were really executed,
  // whatever the writer reported.
  void record_start(const std::string& name) {
    std::lock_guard lock(mutex_);
    started_.push_back(name);
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Clears both the signals and the starts; a name left from an earlier run would let a waiting
  // fake test through at once.
  void reset() {
    std::lock_guard lock(mutex_);
    raised_.clear();
    started_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> raised_;
  std::vector<std::string> started_;
};

// Never destroyed: abandoned workers may still touch it while the
// process exits.
Signals& signals = *new Signals;
// Atomic because the benchmark body may run on a worker while the driving test reads it.
std::atomic<int> bench_iterations{0};

void passes_a() { signals.record_start("a"); }
void passes_b() { signals.record_start("b"); }
void passes_c() { signals.record_start("c"); }
int fails() {
  // Recorded before the non-zero status is returned, which is what makes the scheduler count this
  // test as failed.
  signals.record_start("fails");
  return 1;
}
// Finishes only once the run has reported "passes_b" as finished.
void waits_for_b() {
  signals.record_start("waits_for_b");
  // This signal comes from the writer's hook, so this test cannot end before the result of b has
  // been reported, even if b's body is long done. It needs a second worker; with one, b could not
  // start until the wait ran out.
  signals.wait_for("finished b");
}
// Runs until the scheduler has warned about it, then a while longer, so
// that a second warning would have had time to come.
void slow() {
  signals.record_start("slow");
  signals.wait_for("timed out slow");
  std::this_thread::sleep_for(300ms);
}
// Runs until the driving test lets it go (after the run was abandoned).
void held() {
  signals.record_start("held");
  signals.wait_for("release held");
  // Tells the driving test that the body has come to its end, since an abandoned test has no
  // result in the report.
  signals.raise("held done");
}
void bench_body(Bencher& b) {
  b.iter([] { ++bench_iterations; });
}

// Accepts bodies that return nothing; fails, which returns a status, is registered through test
// directly.
TestDescriptor fake(std::string_view name, TestBody body) { return test(name, body); }

constexpr std::string_view a_name = "t::a";
constexpr std::string_view b_name = "t::b";
constexpr std::string_view c_name = "t::c";

class ScheduleRun : public ::testing::Test {
 protected:
  void SetUp() override { signals.reset(); }

  VerdictOrError run(std::vector<TestDescriptor> list, std::size_t workers,
                     std::chrono::steady_clock::duration warning_delay = 60s) {
    // Kept in the fixture, so the descriptors outlive this call and a test can point into the list
    // afterwards.
    registrations_ = std::move(list);
    ScheduleSettings settings;
    settings.workers = workers;
    settings.warning_delay = warning_delay;
    settings.wall_clock = clock;
    settings.execution = execution;
    // Installed on every run, because a test may have replaced the writer with a new one since the
    // last. The hooks capture nothing: the signals are a global.
    writer.on_test_finished = [](const TestDescriptor& d) {
      signals.raise("finished " + short_name(d));
    };
    writer.on_test_timed_out = [](const TestDescriptor& d) {
      signals.raise("timed out " + short_name(d));
    };
    return run_schedule(options, registrations_, false, writer, settings);
  }

  static std::string short_name(const TestDescriptor& d) {
    // Takes the part after the last colon, so "t::slow" gives "slow". Without a colon rfind
    // returns npos, which plus one is 0, and the whole name is kept.
    return std::string(d.name.substr(d.name.rfind(':') + 1));
  }

  static std::chrono::system_clock::time_point wall_clock() {
    // A fixed moment, so the seed derived from it can be written into an expectation. The
    // conversion compiles only where the system clock counts in nanoseconds.
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789));
  }

  static std::chrono::system_clock::time_point before_1970() {
    return std::chrono::system_clock::time_point(-1s);
  }

  RunOptions options;
  RecordingWriter writer;
  ExecutionSettings execution;
  // Plain function pointer, so that a test can exchange the clock before it calls run.
  std::chrono::system_clock::time_point (*clock)() = wall_clock;
  std::vector<TestDescriptor> registrations_;
};

// Adds a failure of its own if the run ended in an error, and then returns false. A test that
// expects false thus still fails on an error.
bool verdict(const VerdictOrError& result) {
  EXPECT_TRUE(std::holds_alternative<bool>(result));
  return std::holds_alternative<bool>(result) && std::get<bool>(result);
}

TEST_F(ScheduleRun, SerialRunsInListOrderOneAfterTheOther) {
  auto result = run({fake(a_name, passes_a), fake(b_name, passes_b), fake(c_name, passes_c)}, 1,
                    1ns);
  // In the recorded calls the four numbers after "seen" are passed, failed, ignored and measured,
  // as they stood before the result being reported was added.
  EXPECT_TRUE(verdict(result));
  // Each result is reported before the next test starts, and no warning
  // comes in serial mode however short the deadline.
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 3 seed none",
                              "test_started t::a",
                              "test_finished t::a Passed output [] seen 0/0/0/0",
                              "test_started t::b",
                              "test_finished t::b Passed output [] seen 1/0/0/0",
                              "test_started t::c",
                              "test_finished t::c Passed output [] seen 2/0/0/0",
                              "run_finished total 3 seen 3/0/0/0 filtered 0",
                          }));
  EXPECT_EQ(signals.started(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ScheduleRun, ParallelReportsInCompletionOrder) {
  // The first test waits for the report of the second, so the completion order is the reverse of
  // the start order in every run.
  auto result = run({fake(a_name, waits_for_b), fake(b_name, passes_b)}, 2);
  EXPECT_TRUE(verdict(result));
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 2 seed none",
                              "test_started t::a",
                              "test_started t::b",
                              "test_finished t::b Passed output [] seen 0/0/0/0",
                              "test_finished t::a Passed output [] seen 1/0/0/0",
                              "run_finished total 2 seen 2/0/0/0 filtered 0",
                          }));
}

// With a worker count below the number of tests, the next test starts only
// when a running one has finished.
TEST_F(ScheduleRun, ParallelKeepsAtMostWorkerCountRunning) {
  auto result = run({fake(a_name, waits_for_b), fake(b_name, passes_b), fake(c_name, passes_c),
                     fake("t::d", passes_a)},
                    2);
  EXPECT_TRUE(verdict(result));
  // One start and one finish for each of four tests, plus the start and the end of the run.
  ASSERT_EQ(writer.calls.size(), 10u);
  std::size_t running = 0;
  std::size_t most = 0;
  for (const auto& call : writer.calls) {
    // Counts reported starts without a finish. The comparison with 2 below works both ways: more
    // would break the limit, fewer would mean that the second worker went unused.
    if (call.starts_with("test_started")) most = std::max(most, ++running);
    if (call.starts_with("test_finished")) --running;
  }
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(writer.calls.back(), "run_finished total 4 seen 4/0/0/0 filtered 0");
}

TEST_F(ScheduleRun, SlowTestIsWarnedExactlyOnceAndQuickOnesNever) {
  // The quick tests must end well within the delay of one second. They pass through the second
  // slot while slow keeps the first place it was given until after its warning.
  auto result = run({fake(a_name, passes_a), fake("t::slow", slow), fake(c_name, passes_c)}, 2,
                    1s);
  EXPECT_TRUE(verdict(result));
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 3 seed none",
                              "test_started t::a",
                              "test_started t::slow",
                              "test_finished t::a Passed output [] seen 0/0/0/0",
                              "test_started t::c",
                              "test_finished t::c Passed output [] seen 1/0/0/0",
                              "test_timed_out t::slow",
                              "test_finished t::slow Passed output [] seen 2/0/0/0",
                              "run_finished total 3 seen 3/0/0/0 filtered 0",
                          }));
}

TEST_F(ScheduleRun, FailFastSerialStartsNothingAfterTheFirstFailure) {
  options.fail_fast = true;
  auto result = run({fake(a_name, passes_a), test("t::fails", fails), fake(c_name, passes_c)}, 1);
  // The final total stays at 3 although only two tests ran: it counts what was selected, not what
  // was executed.
  EXPECT_FALSE(verdict(result));
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 3 seed none",
                              "test_started t::a",
                              "test_finished t::a Passed output [] seen 0/0/0/0",
                              "test_started t::fails",
                              "test_finished t::fails Failed output [] seen 1/0/0/0",
                              "run_finished total 3 seen 1/1/0/0 filtered 0",
                          }));
  EXPECT_EQ(signals.started(), (std::vector<std::string>{"a", "fails"}));
}

TEST_F(ScheduleRun, WithoutFailFastEveryTestRuns) {
  // The same list as in the fail-fast test, so the option alone accounts for the third test
  // running.
  auto result = run({fake(a_name, passes_a), test("t::fails", fails), fake(c_name, passes_c)}, 1);
  EXPECT_FALSE(verdict(result));
  EXPECT_EQ(writer.calls.back(), "run_finished total 3 seen 2/1/0/0 filtered 0");
}

// The running test is abandoned: its completion is never read, and it can
// still send after the run is over.
TEST_F(ScheduleRun, FailFastParallelAbandonsRunningTests) {
  options.fail_fast = true;
  auto result =
      run({fake("t::held", held), test("t::fails", fails), fake(c_name, passes_c)}, 2);
  EXPECT_FALSE(verdict(result));
  // The failure frees a slot, yet t::c does not start, and t::held has a start without a finish.
  // The total still says 3.
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 3 seed none",
                              "test_started t::held",
                              "test_started t::fails",
                              "test_finished t::fails Failed output [] seen 0/0/0/0",
                              "run_finished total 3 seen 0/1/0/0 filtered 0",
                          }));
  // Released only after the calls were compared, so that held could not finish during the run.
  // Without this it would block until its own wait ran out.
  signals.raise("release held");
  EXPECT_TRUE(signals.wait_for("held done"));
  // This signal is raised by the writer's hook alone, so its absence shows that the completion was
  // not reported.
  EXPECT_FALSE(signals.raised("finished held"));
  // Give the abandoned worker time to send into the channel the run left behind.
  std::this_thread::sleep_for(50ms);
}

TEST_F(ScheduleRun, FiltersIgnoredTestsAndTheSeed) {
  // Matches five of the six names' prefixes apart from "other", which accounts for "filtered 1".
  options.filters = {"t::"};
  options.shuffle_seed = 5;  // used even though shuffle is off
  auto ignored = fake("t::ignored", passes_a).ignored();
  auto result = run({fake("other", passes_a), fake(a_name, passes_a), fake(b_name, passes_b),
                     ignored, fake(c_name, passes_c)},
                    1);
  EXPECT_TRUE(verdict(result));

  std::vector<ScheduledTest> expected_order;
  // Positions count from 0 after filtering, while the list still begins with "other", hence i + 1
  // on the right.
  for (std::size_t i = 0; i < 4; ++i) expected_order.push_back({i, &registrations_[i + 1]});
  // The expected order comes from the same function the scheduler uses. This checks that the seed
  // and the filtered list reach it unchanged, not the permutation itself.
  shuffle_order(5, expected_order);
  std::vector<std::string> expected = {"run_started 4 seed 5"};
  for (const auto& t : expected_order) {
    expected.push_back("test_started " + std::string(t.name()));
  }
  std::vector<std::string> started;
  for (const auto& call : writer.calls) {
    if (call.starts_with("run_started") || call.starts_with("test_started")) started.push_back(call);
  }
  EXPECT_EQ(started, expected);
  EXPECT_EQ(writer.calls.back(), "run_finished total 4 seen 3/0/1/0 filtered 1");
}

TEST_F(ScheduleRun, ShuffleWithoutSeedTakesTheWallClock) {
  options.shuffle = true;
  auto result = run({fake(a_name, passes_a)}, 1);
  EXPECT_TRUE(verdict(result));
  // The seed is the fixed clock's full nanosecond count, with no digits lost.
  EXPECT_EQ(writer.calls.front(), "run_started 1 seed 1700000000123456789");
}

using ScheduleRunDeathTest = ScheduleRun;

TEST_F(ScheduleRunDeathTest, ClockBefore1970CannotSeedTheShuffle) {
  // In this style the child process starts the program afresh instead of continuing from a fork,
  // which matters where worker threads may exist. The run in the child cannot change this
  // process's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  options.shuffle = true;
  clock = before_1970;
  EXPECT_EXIT(run({fake(a_name, passes_a)}, 1), ::testing::ExitedWithCode(101),
              "Failed to get system time");
  // A given seed needs no clock.
  options.shuffle_seed = 9;
  auto result = run({fake(a_name, passes_a)}, 1);
  EXPECT_TRUE(verdict(result));
  EXPECT_EQ(writer.calls.front(), "run_started 1 seed 9");
}

TEST_F(ScheduleRun, NoMatchRunsNothingAndPasses) {
  options.filters = {"nothing matches this"};
  auto result = run({fake(a_name, passes_a), fake(b_name, passes_b)}, 2);
  // An empty selection counts as success and is still framed by the start and the end of a run.
  EXPECT_TRUE(verdict(result));
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 0 seed none",
                              "run_finished total 0 seen 0/0/0/0 filtered 2",
                          }));
  EXPECT_TRUE(signals.started().empty());
}

TEST_F(ScheduleRun, BenchmarkRunsOnceAsATestWithoutBench) {
  // Another test in this program also runs this body, so the count has to begin at zero here.
  bench_iterations = 0;
  auto result = run({fake(a_name, passes_a), bench("t::bench", bench_body)}, 2);
  EXPECT_TRUE(verdict(result));
  EXPECT_EQ(bench_iterations.load(), 1);
  // Run this way the benchmark is counted as passed, not as measured.
  EXPECT_EQ(writer.calls.back(), "run_finished total 2 seen 2/0/0/0 filtered 0");
}

// With --bench alone, tests are reported as ignored and the benchmarks
// are measured after them, in list order.
TEST_F(ScheduleRun, BenchModeMeasuresBenchmarksAfterTheTests) {
  options.bench = true;
  options.include_tests = false;
  auto result = run({bench("t::a_bench", bench_body), fake(b_name, passes_b)}, 2);
  EXPECT_TRUE(verdict(result));
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 2 seed none",
                              "test_started t::b",
                              "test_finished t::b Ignored output [] seen 0/0/0/0",
                              "test_started t::a_bench",
                              "test_finished t::a_bench Benchmarked output [] seen 0/0/1/0",
                              "run_finished total 2 seen 0/0/1/1 filtered 0",
                          }));
  // The ordinary test got a start and an Ignored result in the report, but its body was not
  // called.
  EXPECT_TRUE(signals.started().empty());
}

TEST_F(ScheduleRun, LogFileThatCannotBeCreatedEndsTheRunBeforeAnyEvent) {
  options.logfile = "/nonexistent-directory-for-kalu/log.txt";
  auto result = run({fake(a_name, passes_a)}, 1);
  ASSERT_TRUE(std::holds_alternative<IoError>(result));
  // The missing parent directory makes the creation fail with ENOENT, and that code must come back
  // unchanged.
  EXPECT_EQ(std::get<IoError>(result).code, ENOENT);
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_TRUE(signals.started().empty());
}

TEST_F(ScheduleRun, WriterErrorEndsTheRun) {
  struct Case {
    std::size_t workers;
    const char* fail_on;
    const char* never_started;
  };
  // Each row breaks one kind of call and names the first test that must then stay unstarted: a
  // when the run's start fails, b when the result of a fails, and c when its own start is refused
  // while two workers are in use.
  const Case cases[] = {
      {1, "run_started", "a"},
      {1, "test_finished t::a", "b"},
      {2, "test_started t::c", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, failing " << c.fail_on);
    // Needed for each row, since starts recorded by the previous one would otherwise be counted
    // again.
    signals.reset();
    writer = RecordingWriter{};
    writer.fail_on = c.fail_on;
    auto result = run({fake(a_name, passes_a), fake(b_name, passes_b), fake(c_name, passes_c)},
                      c.workers);
    ASSERT_TRUE(std::holds_alternative<IoError>(result));
    EXPECT_EQ(std::get<IoError>(result).code, EPIPE);
    // A run broken off by a write error must not report an end, as the writer has already failed.
    EXPECT_EQ(std::count_if(writer.calls.begin(), writer.calls.end(),
                            [](const std::string& s) { return s.starts_with("run_finished"); }),
              0);
    // Tests left running may still finish; the next one is never started.
    std::this_thread::sleep_for(50ms);
    const auto started = signals.started();
    EXPECT_EQ(std::count(started.begin(), started.end(), c.never_started), 0);
  }
}

// Thread creation that fails for want of resources: refuses every call, or
// every second one.
std::atomic<int> create_calls{0};
int refuse_every_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  ++create_calls;
  // pthread_create returns its error code instead of setting errno, and EAGAIN is its code for
  // lacking resources.
  return EAGAIN;
}
int refuse_every_second_thread(pthread_t* thread, const pthread_attr_t* attributes,
                               void* (*entry)(void*), void* argument) {
  // The counter is read before it is raised, so calls 0 and 2 are refused while 1 and 3 get a real
  // thread.
  if (create_calls++ % 2 == 0) return EAGAIN;
  return pthread_create(thread, attributes, entry, argument);
}

// Where each refused test ran, and where the failing one failed.
std::mutex ran_on_mutex;
std::vector<std::string> ran_on;
SourcePosition refused_failure_at;

void record_runner_thread(const char* test) {
  std::lock_guard lock(ran_on_mutex);
  // On Linux the initial thread has the process id as its thread id, which tells it apart from
  // every other thread.
  ran_on.push_back(std::string(test) + " on " + std::string(current_thread_name()) +
                   (current_thread_id() == getpid() ? " (initial thread)" : " (other thread)"));
}
void refused_passes() { record_runner_thread("passes"); }
void refused_fails() {
  record_runner_thread("fails");
  // Stored and then passed to fail, so that the expected report can be built from the very same
  // position.
  refused_failure_at = SourcePosition::current();
  fail("failed without a thread of its own", refused_failure_at);
}

TEST_F(ScheduleRun, RefusedThreadsRunTheTestsOnTheMainThread) {
  ASSERT_EQ(current_thread_id(), getpid()) << "the driving test must run on the initial thread";
  for (const std::size_t workers : {1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    writer = RecordingWriter{};
    ran_on.clear();
    create_calls = 0;
    // Without a backtrace the captured report consists of parts the test can rebuild, so the
    // output can be compared as a whole.
    testing_support::reset_failure_reports(BacktraceMode::None, true);
    execution.create_thread = &refuse_every_thread;
    auto result = run({test("t::fails", refused_fails), test("t::passes", refused_passes)},
                      workers);
    EXPECT_FALSE(verdict(result));
    EXPECT_EQ(create_calls, 2) << "each test asks for a thread once";
    EXPECT_EQ(ran_on, (std::vector<std::string>{"fails on main (initial thread)",
                                                "passes on main (initial thread)"}));
    // Thread name and id are those of the initial thread, because the refused test failed there.
    const std::string report = format_failure_report(
        "main", getpid(), refused_failure_at, "failed without a thread of its own");
    const std::string started_fails = "test_started t::fails";
    const std::string started_passes = "test_started t::passes";
    const std::string finished_fails =
        "test_finished t::fails Failed output [" + report + "] seen 0/0/0/0";
    const std::string finished_passes = "test_finished t::passes Passed output [] seen 0/1/0/0";
    // Each test ends before run_one_test returns; in parallel mode the
    // second is started before the first completion is read.
    const std::vector<std::string> tests_part =
        workers == 1 ? std::vector<std::string>{started_fails, finished_fails, started_passes,
                                                finished_passes}
                     : std::vector<std::string>{started_fails, started_passes, finished_fails,
                                                finished_passes};
    std::vector<std::string> expected{"run_started 2 seed none"};
    expected.insert(expected.end(), tests_part.begin(), tests_part.end());
    expected.push_back("run_finished total 2 seen 1/1/0/0 filtered 0");
    EXPECT_EQ(writer.calls, expected);
  }
}

TEST_F(ScheduleRun, SomeRefusedThreadsStillRunEveryTestOnce) {
  create_calls = 0;
  execution.create_thread = &refuse_every_second_thread;
  auto result = run({fake(a_name, passes_a), fake(b_name, passes_b), fake(c_name, passes_c),
                     test("t::fails", fails)},
                    2);
  EXPECT_FALSE(verdict(result));
  // One request for each of the four tests, so a refusal is not tried again.
  EXPECT_EQ(create_calls, 4);
  auto started = signals.started();
  // Which test gets a thread first is left to the system, so only the set of starts is compared.
  // Duplicates would remain visible after sorting.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c", "fails"}));
  EXPECT_EQ(writer.calls.back(), "run_finished total 4 seen 3/1/0/0 filtered 0");
}

TEST(SeedFromWallClock, NanosecondsSince1970) {
  using std::chrono::system_clock;
  // The epoch itself is a valid seed of 0; one nanosecond earlier has no unsigned value and gives
  // nullopt.
  EXPECT_EQ(seed_from_wall_clock(system_clock::time_point{}), 0u);
  EXPECT_EQ(seed_from_wall_clock(system_clock::time_point(std::chrono::seconds(1))),
            1'000'000'000u);
  EXPECT_EQ(seed_from_wall_clock(system_clock::time_point(-1ns)), std::nullopt);
}

TEST(BenchmarkNameWidth, LongestBenchmarkNameOnly) {
  EXPECT_EQ(benchmark_name_width({}), 0u);
  const std::vector<TestDescriptor> list = {test("a_very_long_test_name", passes_a),
                                            bench("b::x", bench_body),
                                            bench("b::longer", bench_body)};
  // "b::longer" has nine characters. The much longer plain test name must not widen the column,
  // and an empty list gives 0.
  EXPECT_EQ(benchmark_name_width(list), 9u);
}

}  // namespace
}  // namespace kalu_test
