// run_one_test and join_worker end to end: real worker threads, a real
// completion channel, capture on unless a case says otherwise.
#include "execution/run_test.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/environment.hpp"
#include "execution/capture.hpp"
#include "execution/execution_settings.hpp"
#include "execution/failure_report.hpp"
#include "platform/thread_identity.hpp"
#include "execution/worker_state.hpp"
#include "kalu_test/bench.hpp"
#include "kalu_test/check.hpp"
#include "kalu_test/runner.hpp"
#include "outcome_printing.hpp"
#include "subprocess.hpp"

namespace kalu_test {
namespace {

using namespace std::chrono_literals;

// What the test bodies saw. Bodies are plain functions, so they report
// through globals; each case resets what it reads.
std::atomic<int> calls{0};
std::atomic<long> body_thread_id{0};
// These are plain variables without a lock. A body writes them on its worker, and the cases read
// them after run() has received the completion and joined that worker.
std::string body_thread_name;
std::string body_os_name;
// Stays 0 when the thread's attributes cannot be read, which fails the comparisons that expect a
// minimum.
std::size_t body_stack_size = 0;

// Handed to check and fail explicitly, so the expected reports can be built from the same
// position.
constexpr SourcePosition check_position{"tests/bodies.cpp", 30, 7};

// Called first by the bodies below, before they print, fail or leave, so its records exist however
// the body ends. It also serves as a complete test body by itself.
void record_thread() {
  ++calls;
  body_thread_id = current_thread_id();
  body_thread_name = std::string(current_thread_name());
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  body_os_name = name;
  pthread_attr_t attributes;
  // pthread_getattr_np fills the attributes from the running thread, so this is the stack it
  // really has and not the size that was requested. The attributes may own memory and are
  // destroyed after use.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &body_stack_size);
    pthread_attr_destroy(&attributes);
  }
}

// Writes through C++ streams and C stdio in turn, so the captured text also shows whether the
// order across them is kept.
void passes_and_prints() {
  record_thread();
  std::cout << "out ";
  std::printf("printf ");
  std::cerr << "err\n";
}
void fails_after_printing() {
  record_thread();
  std::cout << "before the failure\n";
  // The condition is false, so check ends the body here and the line after it must not appear in
  // the captured output.
  check(1 + 1 == 3, "1 + 1 == 3", check_position);
  std::cout << "never printed\n";
}
void fails_with_message() {
  record_thread();
  fail("value out of range: 17", check_position);
}
// The returned number is treated like a process status: zero is success, anything else is a
// failure that names the number.
int returns_three() {
  record_thread();
  return 3;
}
int returns_zero() {
  record_thread();
  return 0;
}
// Leaves by an exception instead of check or fail, so no source position comes with it and the
// report falls back on the test's own position.
void throws_runtime_error() {
  record_thread();
  throw std::runtime_error("disk on fire");
}
void throws_int() {
  record_thread();
  throw 42;
}
// Uses the library's Thread, which hands the starter's capture on to the new thread. It is joined
// before the body returns, so its text is there when the output is collected.
void starts_a_printing_thread() {
  record_thread();
  Thread helper([] { std::cout << "from the helper thread\n"; });
  helper.join();
}
// The thread ends inside the body, so the function neither returns nor throws a value that could
// become its result.
void exits_its_thread() {
  record_thread();
  std::cout << "about to exit\n";
  pthread_exit(nullptr);
}
// Counts one call for the body itself, through record_thread, and one more for each run of the
// timed code.
void bench_iterates(Bencher& bencher) {
  record_thread();
  bencher.iter([] { ++calls; });
}
void bench_fails(Bencher& bencher) {
  record_thread();
  bencher.iter([] { fail("bench broke", check_position); });
}

// The start position 12:6 is the one expected in reports of thrown exceptions and in "did not
// panic" messages. The expectation is left at its default; the cases add should_fail() or
// ignored() where they need them.
constexpr TestDescriptor described(std::string_view name, TestFunction function) {
  TestDescriptor d{};
  d.name = name;
  d.source_path = "tests/bodies.cpp";
  d.start_line = 12;
  d.start_col = 6;
  d.end_line = 12;
  d.end_col = 20;
  d.test_kind = TestKind::Unit;
  d.function = function;
  return d;
}

// Runs one descriptor through the real start, complete and join sequence and hands the finished
// completion to the case. The report state and the recorded globals belong to the process, so they
// are set back before each case.
class RunOneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_capture();
    // No backtrace and the note counted as given: a failure's output is then just its text and
    // report, whichever case ran before.
    testing_support::reset_failure_reports(BacktraceMode::None, true);
    calls = 0;
    body_thread_id = 0;
    body_thread_name.clear();
    body_os_name.clear();
    body_stack_size = 0;
  }

  // The defaults give an ordinary captured run without timing. A completion has to arrive on each
  // path, also when no worker was started, or receive() would wait forever.
  TestCompletion run(const TestDescriptor& test, const RunOptions& options = {},
                     const ExecutionSettings& settings = {}, bool force_ignore = false) {
    // The 7 is an arbitrary run index that has to come back unchanged in the completion.
    auto handle = run_one_test(options, force_ignore, 7, test, channel_, settings);
    // Has to be noted before the handle is moved into join_worker.
    had_handle_ = handle.has_value();
    TestCompletion completion = channel_.receive();
    // The join comes after the receive because it may still change the outcome that was received,
    // when the thread ends badly after reporting a pass.
    join_worker(std::move(handle), completion);
    // Exactly one completion per call.
    EXPECT_FALSE(channel_.receive_until(std::chrono::steady_clock::now()).has_value());
    return completion;
  }

  // The report a failure on the test's worker wrote.
  std::string report_on_worker(std::string_view name, SourcePosition at,
                               std::string_view message) const {
    // Reads the thread id recorded by the latest body, so it has to be called after run() and
    // before the next one.
    return format_failure_report(name, body_thread_id, at, message);
  }

  // Shared by the runs of one case, so a surplus completion would otherwise be taken for the
  // result of the following run.
  CompletionChannel channel_;
  bool had_handle_ = false;
};

TEST_F(RunOneTest, IgnoredTestIsNotCalled) {
  RunOptions timed;
  timed.time_report = TimeReportOptions{};
  const TestDescriptor ignored = described("t::ignored", passes_and_prints).ignored("slow");
  const TestDescriptor normal = described("t::forced", passes_and_prints);
  // The two ways to be ignored: the mark on the descriptor, and the force flag on a test without
  // one. Timing is switched on for both, yet no duration may appear since nothing ran.
  for (const auto& [test, force] : {std::pair{ignored, false}, std::pair{normal, true}}) {
    SCOPED_TRACE(test.name);
    const TestCompletion c = run(test, timed, {}, force);
    EXPECT_FALSE(had_handle_);
    EXPECT_EQ(c.run_index, 7u);
    EXPECT_EQ(c.descriptor.name, test.name);
    EXPECT_EQ(c.outcome, TestOutcome{outcome::Ignored{}});
    EXPECT_EQ(c.output, "");
    EXPECT_FALSE(c.duration.has_value());
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(RunOneTest, PassingTestCapturesItsOutput) {
  const TestCompletion c = run(described("t::passes", passes_and_prints));
  EXPECT_TRUE(had_handle_);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Passed{}});
  // Text from both streams is collected in one buffer, in the order of writing.
  EXPECT_EQ(c.output, "out printf err\n");
  EXPECT_FALSE(c.duration.has_value());
}

TEST_F(RunOneTest, DurationIsMeasuredExactlyWhenTimeIsReported) {
  RunOptions timed;
  timed.time_report = TimeReportOptions{};
  // A passing and a failing run are both timed, so the duration does not depend on how the body
  // ended.
  const TestCompletion passed = run(described("t::passes", passes_and_prints), timed);
  EXPECT_TRUE(passed.duration.has_value());
  const TestCompletion failed = run(described("t::fails", fails_after_printing), timed);
  EXPECT_TRUE(failed.duration.has_value());
}

TEST_F(RunOneTest, EnforcedLimitTurnsPassIntoTimeLimitExceeded) {
  RunOptions timed;
  timed.time_report = TimeReportOptions{};
  timed.time_report->fail_on_excess = true;
  timed.time_report->unit_limits = {0ns, 0ns};  // every run reaches it
  EXPECT_EQ(run(described("t::passes", passes_and_prints), timed).outcome,
            TestOutcome{outcome::TimeLimitExceeded{}});
  // This run reaches the zero limit as well, but a failure is not replaced by a time-out.
  EXPECT_EQ(run(described("t::fails", fails_after_printing), timed).outcome,
            TestOutcome{outcome::Failed{}});
}

TEST_F(RunOneTest, FailingTestHoldsTheReportAfterItsOutput) {
  const TestCompletion c = run(described("t::fails", fails_after_printing));
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Failed{}});
  // The report is written at the moment of failure, so it follows what the body printed. The text
  // handed to check appears behind "assertion failed: ".
  EXPECT_EQ(c.output, "before the failure\n" +
                          report_on_worker("t::fails", check_position,
                                           "assertion failed: 1 + 1 == 3"));
}

TEST_F(RunOneTest, MustFailTestThatFailsPassesAndKeepsTheReport) {
  // The expectation turns the failure into a pass, but the captured text is not cleared.
  const TestCompletion c = run(described("t::must_fail", fails_after_printing).should_fail());
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Passed{}});
  EXPECT_EQ(c.output, "before the failure\n" + report_on_worker("t::must_fail", check_position,
                                                                "assertion failed: 1 + 1 == 3"));
}

TEST_F(RunOneTest, MustFailWithComparesTheMessage) {
  // "out of range" is part of "value out of range: 17", so a substring is enough.
  EXPECT_EQ(run(described("t::a", fails_with_message).should_fail("out of range")).outcome,
            TestOutcome{outcome::Passed{}});
  EXPECT_EQ(run(described("t::b", fails_with_message).should_fail("")).outcome,
            TestOutcome{outcome::Passed{}});
  EXPECT_EQ(run(described("t::c", fails_with_message).should_fail("overflow")).outcome,
            TestOutcome{outcome::FailedWithMessage{
                "panic did not contain expected string\n"
                "      panic message: \"value out of range: 17\"\n"
                " expected substring: \"overflow\""}});
  // The body ends normally, so there is no message to compare and the test's position is named
  // instead.
  EXPECT_EQ(run(described("t::d", passes_and_prints).should_fail("x")).outcome,
            TestOutcome{outcome::FailedWithMessage{
                "test did not panic as expected at tests/bodies.cpp:12:6"}});
}

TEST_F(RunOneTest, NonZeroStatusIsAFailureWithoutReport) {
  // No report is written because nothing failed inside the body; the status is judged after it
  // returned. The failure still has a text, which the must-fail-with runs below compare.
  const TestCompletion must_pass = run(described("t::status", returns_three));
  EXPECT_EQ(must_pass.outcome, TestOutcome{outcome::Failed{}});
  EXPECT_EQ(must_pass.output, "");  // the message is shown nowhere

  EXPECT_EQ(run(described("t::status", returns_three).should_fail()).outcome,
            TestOutcome{outcome::Passed{}});
  // The status appears in the message as "(3)", so this text matches, while "(4)" further down
  // does not.
  EXPECT_EQ(run(described("t::status", returns_three).should_fail("status code (3)")).outcome,
            TestOutcome{outcome::Passed{}});
  EXPECT_EQ(run(described("t::status", returns_three).should_fail("(4)")).outcome,
            TestOutcome{outcome::FailedWithMessage{
                "panic did not contain expected string\n"
                "      panic message: \"the test returned a termination value with a non-zero "
                "status code (3) which indicates a failure\"\n"
                " expected substring: \"(4)\""}});
  EXPECT_EQ(run(described("t::zero", returns_zero)).outcome, TestOutcome{outcome::Passed{}});
}

TEST_F(RunOneTest, ThrownStandardExceptionIsATextFailureReportedAtTheTest) {
  const SourcePosition test_position{"tests/bodies.cpp", 12, 6};
  const TestCompletion c = run(described("t::throws", throws_runtime_error));
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Failed{}});
  // The text from what() becomes the message, and the position is that of the test since the
  // exception carries none.
  EXPECT_EQ(c.output, report_on_worker("t::throws", test_position, "disk on fire"));
  EXPECT_EQ(run(described("t::throws", throws_runtime_error).should_fail("on fire")).outcome,
            TestOutcome{outcome::Passed{}});
}

TEST_F(RunOneTest, ThrownIntIsANonTextFailure) {
  const SourcePosition test_position{"tests/bodies.cpp", 12, 6};
  const TestCompletion c = run(described("t::int", throws_int));
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Failed{}});
  // A thrown int has no text to show, so the report holds a fixed phrase in its place.
  EXPECT_EQ(c.output,
            report_on_worker("t::int", test_position, "<failure value is not a text>"));
  // The value 42 is not converted to text, so the expected "42" does not match; the message names
  // the type.
  EXPECT_EQ(run(described("t::int", throws_int).should_fail("42")).outcome,
            TestOutcome{outcome::FailedWithMessage{"expected panic with string value,\n"
                                                   " found non-string value: `int`\n"
                                                   "     expected substring: \"42\""}});
  EXPECT_EQ(run(described("t::int", throws_int).should_fail()).outcome,
            TestOutcome{outcome::Passed{}});
}

TEST_F(RunOneTest, WorkerCarriesTheTestNameAndTheOsAPrefix) {
  const std::string_view name = "kalu21::instruction::tests::scalar_encoders";
  (void)run(described(name, passes_and_prints));
  EXPECT_EQ(body_thread_name, name);
  // The first 15 bytes of the name: 8 for "kalu21::" and 7 for "instruc".
  EXPECT_EQ(body_os_name, "kalu21::instruc");
  EXPECT_NE(body_thread_id, current_thread_id());
}

TEST_F(RunOneTest, StartedThreadsInheritTheCapture) {
  const TestCompletion c = run(described("t::helper", starts_a_printing_thread));
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Passed{}});
  // The text was written on a second thread and still belongs to this test's output.
  EXPECT_EQ(c.output, "from the helper thread\n");
}

// Without capture the report goes to descriptor 2, so that descriptor is pointed at a temporary
// file while the test runs and then put back.
TEST_F(RunOneTest, WithoutCaptureOutputIsEmptyAndReportsGoToStandardError) {
  RunOptions no_capture;
  no_capture.no_capture = true;
  // Standard error goes to a file for the while.
  char path[] = "/tmp/kalu_stderr_XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // The name is removed at once, while the open descriptor keeps the file usable; its storage goes
  // when the last descriptor is closed.
  unlink(path);
  // Keeps the real standard error so that it can be restored. No ASSERT may stand between the two
  // dup2 calls, as its early return would leave the stream redirected for the cases that follow.
  const int saved = dup(2);
  dup2(file, 2);
  const TestCompletion c = run(described("t::uncaptured", fails_with_message), no_capture);
  dup2(saved, 2);
  close(saved);
  // The file no longer has a path, so it is read through its descriptor.
  const std::string err = testing::read_file(file);
  close(file);

  EXPECT_EQ(c.outcome, TestOutcome{outcome::Failed{}});
  EXPECT_EQ(c.output, "");
  EXPECT_EQ(err, report_on_worker("t::uncaptured", check_position, "value out of range: 17"));
}

// Stands in for pthread_create and reports a lack of resources without starting a thread.
int refuse_with_eagain(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}

// EAGAIN is the one creation error that is not fatal: the body then runs here, its output is still
// captured, and no handle comes back because there is nothing to join.
TEST_F(RunOneTest, WouldBlockRunsTheTestOnTheCallingThread) {
  ExecutionSettings settings;
  settings.create_thread = &refuse_with_eagain;
  const TestCompletion c = run(described("t::sync", fails_after_printing), {}, settings);
  EXPECT_FALSE(had_handle_);
  EXPECT_EQ(body_thread_id, current_thread_id());
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Failed{}});
  // The report names the thread that ran it: this one, the main thread.
  EXPECT_EQ(c.output, "before the failure\n" +
                          format_failure_report("main", getpid(), check_position,
                                                "assertion failed: 1 + 1 == 3"));
  // Nothing stays installed on the calling thread.
  EXPECT_EQ(detail::current_capture(), nullptr);
}

TEST_F(RunOneTest, OtherThreadCreationErrorsStopTheRunner) {
  // Needs a child process, since the runner exits with 101 instead of returning an error.
  const auto result = testing::run_fixture("spawn-error");
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("\nthread 'main' ("), std::string::npos) << result.err;
  // "Invalid argument" is the system's text for EINVAL, so the reason for the refusal is passed on
  // to the user.
  EXPECT_NE(result.err.find(":\nfailed to spawn thread to run test: Invalid argument\n"),
            std::string::npos)
      << result.err;
}

// Global because the creation hook is a plain function pointer and cannot carry state of its own.
std::size_t requested_stack_size = 0;
// Notes the stack size in the attributes it is given, then creates the thread for real, so the
// test runs as usual.
int recording_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                     void* argument) {
  pthread_attr_getstacksize(attributes, &requested_stack_size);
  return pthread_create(thread, attributes, entry, argument);
}

TEST_F(RunOneTest, StackSizeComesFromTheSetting) {
  struct Row {
    const char* name;
    std::optional<std::string> setting;
    std::size_t expected;
  };
  // An unreadable setting such as "4M" is not taken as 4; like an absent or empty one it gives the
  // default of 2097152.
  const Row rows[] = {
      {"default", std::nullopt, 2097152},
      {"plain number", "3145728", 3145728},
      {"leading plus", "+4194304", 4194304},
      {"not a number", "4M", 2097152},
      {"empty", "", 2097152},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeEnvironment env;
    if (row.setting) env.set(std::string(settings::min_stack), *row.setting);
    ExecutionSettings settings = execution_settings(env);
    // Replaces the creation function after the settings are built, as execution_settings fills
    // that member itself.
    settings.create_thread = &recording_create;
    // Cleared per row, so a hook that was not called cannot pass on the value left by the row
    // before.
    requested_stack_size = 0;
    const TestCompletion c = run(described("t::stack", passes_and_prints), {}, settings);
    EXPECT_EQ(requested_stack_size, row.expected);
    EXPECT_EQ(c.outcome, TestOutcome{outcome::Passed{}});
  }
}

TEST_F(RunOneTest, WorkerGetsAtLeastTheStackAskedFor) {
  // Larger than any default, so only the setting can explain it. (glibc may
  // hand out a larger cached stack, never a smaller one.)
  const ExecutionSettings settings =
      execution_settings(FakeEnvironment{{std::string(settings::min_stack), "+67108864"}});
  (void)run(described("t::stack", passes_and_prints), {}, settings);
  // 67108864 is 64 * 1024 * 1024 bytes, measured from inside the running thread.
  EXPECT_GE(body_stack_size, 67108864u);
}

TEST_F(RunOneTest, StackBelowTheSystemMinimumStillRuns) {
  ExecutionSettings tiny;
  // pthread_attr_setstacksize rejects sizes below the system minimum, so one byte has to be raised
  // before a worker can start. The handle shows that a worker did run, and the body saw at least
  // the minimum.
  tiny.stack_size = 1;
  const TestCompletion c = run(described("t::tiny", record_thread), {}, tiny);
  EXPECT_TRUE(had_handle_);
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Passed{}});
  EXPECT_GE(body_stack_size, static_cast<std::size_t>(sysconf(_SC_THREAD_STACK_MIN)));
}

TEST_F(RunOneTest, BacktraceNoteAppearsOnceAcrossFailingTests) {
  // Overrides the setting made in SetUp, so the note is owed again and the first failing test
  // receives it.
  testing_support::reset_failure_reports(BacktraceMode::None, false);
  const TestCompletion first = run(described("t::first", fails_with_message));
  const TestCompletion second = run(described("t::second", fails_after_printing));
  const auto holds_report = [](const std::string& output) {
    // Looks for the start of a report that names one of this case's tests, which all begin with
    // "t::".
    return output.find("\nthread 't::") != std::string::npos;
  };
  const auto holds_note = [](const std::string& output) {
    return output.find(backtrace_note) != std::string::npos;
  };
  EXPECT_TRUE(holds_report(first.output));
  EXPECT_TRUE(holds_report(second.output));
  EXPECT_TRUE(holds_note(first.output));
  EXPECT_FALSE(holds_note(second.output));
}

TEST_F(RunOneTest, TestThatEndsItsOwnThreadStillCompletes) {
  const SourcePosition test_position{"tests/bodies.cpp", 12, 6};
  const std::string message = "the test's thread was ended before its test function returned";
  // The completion still arrives, as a failure with a report at the test's position, after the
  // text the body had printed. If the early end sent nothing, the receive in run() would not
  // return.
  const TestCompletion c = run(described("t::exits", exits_its_thread));
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Failed{}});
  EXPECT_EQ(c.output, "about to exit\n" + report_on_worker("t::exits", test_position, message));
  // The early end is already part of the completion: a must-fail test keeps
  // its pass.
  EXPECT_EQ(run(described("t::exits", exits_its_thread).should_fail()).outcome,
            TestOutcome{outcome::Passed{}});
}

// Leaves ended_cleanly untouched. The thread's result is a null pointer here just as in
// returns_normally, so the flag is what tells the two apart.
void* ends_by_pthread_exit(void*) { pthread_exit(nullptr); }
// Sets the mark as its last step, the sign that the thread function ran to its end.
void* returns_normally(void* state) {
  static_cast<WorkerHandle::State*>(state)->ended_cleanly = true;
  return nullptr;
}

TEST(JoinWorker, PassedTestWhoseThreadThenFailedBecomesFailedWithMessage) {
  struct Row {
    const char* name;
    void* (*thread)(void*);
    TestOutcome reported;
    TestOutcome after_join;
  };
  // A bad end changes an outcome only if it was Passed. A failure, a time-out or an existing
  // message already tells of a problem and is kept.
  const Row rows[] = {
      {"clean end keeps a pass", returns_normally, outcome::Passed{}, outcome::Passed{}},
      {"failed end after a pass", ends_by_pthread_exit, outcome::Passed{},
       outcome::FailedWithMessage{"panicked after reporting success"}},
      {"failed end after a failure", ends_by_pthread_exit, outcome::Failed{}, outcome::Failed{}},
      {"failed end after a time-out", ends_by_pthread_exit, outcome::TimeLimitExceeded{},
       outcome::TimeLimitExceeded{}},
      {"failed end keeps another message", ends_by_pthread_exit,
       outcome::FailedWithMessage{"test did not panic as expected"},
       outcome::FailedWithMessage{"test did not panic as expected"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Shared with the handle below, so the state that the thread receives as a bare pointer stays
    // alive until after the join.
    auto state = std::make_shared<WorkerHandle::State>();
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, row.thread, state.get()), 0);
    TestCompletion completion{};
    completion.outcome = row.reported;
    // The handle takes over the thread, and join_worker waits for its end before the flag is
    // judged, so the thread needs no other join.
    join_worker(WorkerHandle(thread, state), completion);
    EXPECT_EQ(completion.outcome, row.after_join);
  }
}

// A missing handle means that the test ran on the calling thread or not at all, so there is no
// thread whose end could alter the outcome.
TEST(JoinWorker, WithoutHandleNothingChanges) {
  TestCompletion completion{};
  completion.outcome = outcome::Passed{};
  join_worker(std::nullopt, completion);
  EXPECT_EQ(completion.outcome, TestOutcome{outcome::Passed{}});
}

TEST_F(RunOneTest, BenchmarkInBenchModeIsMeasuredOnTheCallingThread) {
  // Short times keep the case quick, with 1ms of warm-up and a limit of 5ms, and still leave room
  // for many iterations.
  ExecutionSettings quick;  // the measurement's own tests cover its schedule
  quick.benchmark.warm_up = 1ms;
  quick.benchmark.sample_time = 100us;
  quick.benchmark.time_limit = 5ms;
  const TestCompletion c = run(described("b::iterates", bench_iterates), {}, quick);
  EXPECT_FALSE(had_handle_);
  EXPECT_EQ(body_thread_id, current_thread_id());
  // Only the kind of outcome is compared, because the measured figures differ from run to run.
  EXPECT_TRUE(std::holds_alternative<outcome::Benchmarked>(c.outcome));
  EXPECT_GT(calls, 2);  // the body once, the timed code many times
  EXPECT_FALSE(c.duration.has_value());

  // A failure inside the timed code ends the benchmark like a test. The report names "main", since
  // that is the thread it ran on.
  const TestCompletion failed = run(described("b::fails", bench_fails), {}, quick);
  EXPECT_EQ(failed.outcome, TestOutcome{outcome::Failed{}});
  EXPECT_EQ(failed.output,
            format_failure_report("main", getpid(), check_position, "bench broke"));
}

TEST_F(RunOneTest, BenchmarkRunAsTestRunsItsBodyOnceOnAWorker) {
  const TestDescriptor bench = described("b::iterates", bench_iterates);
  TestDescriptor as_test = bench;
  // as_test() turns the benchmark function into an ordinary test function, so the descriptor takes
  // the worker path; the original descriptor is left as it was.
  as_test.function = bench.function.as_test();
  const TestCompletion c = run(as_test);
  EXPECT_TRUE(had_handle_);
  EXPECT_NE(body_thread_id, current_thread_id());
  // record_thread adds one and the single pass through iter adds the other, so no measuring loop
  // took place.
  EXPECT_EQ(calls, 2);  // the body, and the timed code once
  EXPECT_EQ(c.outcome, TestOutcome{outcome::Passed{}});
}

}  // namespace
}  // namespace kalu_test
