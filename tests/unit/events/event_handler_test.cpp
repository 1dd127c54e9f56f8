/*
 * Feeds run events to handle_event and checks what reaches the writer, the log file and the
 * RunState. For a finished test the order matters: the log line is written first, then the writer
 * is called with the tallies so far, and only then is the test counted and its output stored. An
 * error at one step skips the steps after it. The last tests check that the counts of a completed
 * run add up to its total, and that a mismatch ends the process unless fail-fast is on.
 */
#include "events/event_handler.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "recording_writer.hpp"

namespace kalu_test {
namespace {

using testing::RecordingWriter;

// Only the name is set; the other fields keep the values that d{} gives them.
TestDescriptor named(std::string_view name) {
  TestDescriptor d{};
  d.name = name;
  return d;
}

// The fourth field of the completion stays empty, so the recorded lines in these tests have no "
// timed" part. No call here passes run_index, so the completions all carry 0 and are told apart by
// name.
event::TestFinished finished(std::string_view name, TestOutcome outcome, std::string output,
                             std::size_t run_index = 0) {
  return {TestCompletion{run_index, named(name), std::move(outcome), std::nullopt,
                         std::move(output)}};
}

// Gives "name=output" for each entry in stored order, so a comparison checks the order too. An
// entry without output still shows, as in "c=".
std::vector<std::string> names_of(const std::vector<TestResultEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(std::string(e.descriptor.name) + "=" + e.output);
  return names;
}

// One run with every kind of outcome: the writer sees each event in order,
// and every test_finished shows the tallies of the tests before it only.
TEST(EventHandler, ForwardsEveryEventAndShowsTalliesBeforeEachTest) {
  // keep_passed_output is left at its default here, and the check of successes below relies on
  // that default keeping passed tests.
  RunState state;
  RecordingWriter writer;
  const BenchSamples samples{12.5, 3.0, 40.0, 7};
  std::vector<RunEvent> events = {
      event::FilteredOut{3},
      event::RunStart{6, 42},
      event::TestStart{named("a")},
      event::TestStart{named("b")},
      finished("a", outcome::Passed{}, "out-a"),
      event::TestTimeout{named("b")},
      finished("b", outcome::Failed{}, "out-b"),
      finished("c", outcome::FailedWithMessage{"boom"}, "printed"),
      finished("d", outcome::Ignored{}, ""),
      finished("e", outcome::Benchmarked{samples}, ""),
      finished("f", outcome::TimeLimitExceeded{}, "slow"),
  };
  for (auto& e : events) ASSERT_TRUE(handle_event(std::move(e), state, writer).ok());

  // Eleven events give ten lines, because FilteredOut only changes the state and calls no writer
  // method.
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_started 6 seed 42",
                              "test_started a",
                              "test_started b",
                              "test_finished a Passed output [out-a] seen 0/0/0/0",
                              "test_timed_out b",
                              "test_finished b Failed output [out-b] seen 1/0/0/0",
                              // The writer gets the output as captured, without the note.
                              "test_finished c FailedWithMessage(boom) output [printed] seen 1/1/0/0",
                              "test_finished d Ignored output [] seen 1/2/0/0",
                              "test_finished e Benchmarked output [] seen 1/2/1/0",
                              "test_finished f TimeLimitExceeded output [slow] seen 1/2/1/1",
                          }));
  EXPECT_EQ(state.filtered_out, 3u);
  EXPECT_EQ(state.total, 6u);
  EXPECT_EQ(state.passed, 1u);
  // Tests b, c and f: a test over its time limit counts as failed, but its entry goes to
  // time_limit_failures and not to failures. The sum is then 1 + 3 + 1 + 1 = 6, the total from
  // RunStart.
  EXPECT_EQ(state.failed, 3u);
  EXPECT_EQ(state.ignored, 1u);
  EXPECT_EQ(state.measured, 1u);
  EXPECT_TRUE(run_totals_consistent(state));
  EXPECT_EQ(names_of(state.successes), (std::vector<std::string>{"a=out-a"}));
  EXPECT_EQ(names_of(state.failures),
            (std::vector<std::string>{"b=out-b", "c=printednote: boom"}));
  EXPECT_EQ(names_of(state.time_limit_failures), (std::vector<std::string>{"f=slow"}));
  ASSERT_EQ(state.metrics.size(), 1u);
  EXPECT_EQ(state.metrics.at("e"), samples);
}

// The note follows the captured output as it is: no line break is put in before it, and one that
// is already there stays.
TEST(EventHandler, NoteOfAFailedWithMessageJoinsTheOutputDirectly) {
  struct Case {
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {"", "note: expected text"},
      {"line without end", "line without endnote: expected text"},
      {"line\n", "line\nnote: expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    RunState state;
    RecordingWriter writer;
    ASSERT_TRUE(handle_event(finished("t", outcome::FailedWithMessage{"expected text"}, c.output),
                             state, writer)
                    .ok());
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].output, c.expected);
  }
}

// Without a report that shows passing output, a passed test leaves only its
// count behind; failures are kept either way, since they are always shown.
TEST(EventHandler, PassedTestsAreKeptOnlyWhenAsked) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    RunState state;
    state.keep_passed_output = keep;
    RecordingWriter writer;
    ASSERT_TRUE(handle_event(event::RunStart{3, std::nullopt}, state, writer).ok());
    ASSERT_TRUE(handle_event(finished("a", outcome::Passed{}, "out-a"), state, writer).ok());
    ASSERT_TRUE(handle_event(finished("b", outcome::Failed{}, "out-b"), state, writer).ok());
    ASSERT_TRUE(handle_event(finished("c", outcome::Passed{}, ""), state, writer).ok());
    // The count is 2 whether or not the entries are kept, so the totals still add up to 3 (2
    // passed and 1 failed) when successes is empty.
    EXPECT_EQ(state.passed, 2u);
    const std::vector<std::string> kept = {"a=out-a", "c="};
    EXPECT_EQ(names_of(state.successes), keep ? kept : std::vector<std::string>{});
    EXPECT_EQ(names_of(state.failures), (std::vector<std::string>{"b=out-b"}));
    EXPECT_TRUE(run_totals_consistent(state));
  }
}

TEST(EventHandler, RunWithoutTestsReportsOnlyTheStart) {
  RunState state;
  RecordingWriter writer;
  ASSERT_TRUE(handle_event(event::FilteredOut{2}, state, writer).ok());
  ASSERT_TRUE(handle_event(event::RunStart{0, std::nullopt}, state, writer).ok());
  EXPECT_EQ(writer.calls, (std::vector<std::string>{"run_started 0 seed none"}));
  EXPECT_EQ(state.filtered_out, 2u);
  EXPECT_TRUE(run_totals_consistent(state));
}

// An output error from the writer ends the handling: the test is not
// tallied, and the error comes back unchanged.
TEST(EventHandler, WriterErrorStopsBeforeTheTallies) {
  RunState state;
  RecordingWriter writer;
  // The writer forgets fail_on once it has failed a call, so it has to be set again before each of
  // the events below.
  writer.fail_on = "test_finished";
  IoStatus status = handle_event(finished("a", outcome::Passed{}, "x"), state, writer);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EPIPE);
  EXPECT_EQ(state.passed, 0u);
  EXPECT_TRUE(state.successes.empty());

  writer.fail_on = "run_started";
  EXPECT_FALSE(handle_event(event::RunStart{1, std::nullopt}, state, writer).ok());
  writer.fail_on = "test_started";
  EXPECT_FALSE(handle_event(event::TestStart{named("a")}, state, writer).ok());
  writer.fail_on = "test_timed_out";
  EXPECT_FALSE(handle_event(event::TestTimeout{named("a")}, state, writer).ok());
  // A call that fails records no line, so four failed calls leave the list empty.
  EXPECT_TRUE(writer.calls.empty());
}

// Owns a temporary file by its path for the length of a test. mkstemp creates the file and fills
// in the X's of the array, which must therefore be writable; the descriptor is closed at once
// because the log opens the file again by name.
class TempPath {
 public:
  TempPath() {
    char pattern[] = "/tmp/kalu_event_log_XXXXXX";
    const int fd = ::mkstemp(pattern);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
  }
  ~TempPath() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  // Opens the file anew on each call, so it sees only what the log has already handed to the
  // system, not text still waiting in a buffer.
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

 private:
  std::string path_;
};

// The log line of a test is written before the writer hears of the test.
TEST(EventHandler, LogLineComesBeforeTheReport) {
  // Declared before state so that it is destroyed after it: the log file held by state goes first,
  // then the path is removed.
  TempPath log;
  RunState state;
  auto created = LogFile::create(log.path());
  ASSERT_TRUE(std::holds_alternative<LogFile>(created));
  state.log_file.emplace(std::get<LogFile>(std::move(created)));

  RecordingWriter writer;
  std::vector<std::string> log_seen;
  // Reads the log from inside the writer's call, the one moment that shows whether the line was
  // there before the report.
  writer.on_test_finished = [&](const TestDescriptor&) { log_seen.push_back(log.contents()); };
  ASSERT_TRUE(handle_event(finished("first::test", outcome::Passed{}, ""), state, writer).ok());
  ASSERT_TRUE(handle_event(finished("second::test", outcome::Failed{}, ""), state, writer).ok());

  ASSERT_EQ(log_seen.size(), 2u);
  EXPECT_NE(log_seen[0].find("first::test"), std::string::npos) << log_seen[0];
  EXPECT_EQ(log_seen[0].find("second::test"), std::string::npos) << log_seen[0];
  EXPECT_NE(log_seen[1].find("second::test"), std::string::npos) << log_seen[1];
}

// A log write that fails ends the handling before the writer is called.
TEST(EventHandler, LogErrorStopsBeforeTheReport) {
  RunState state;
  // On Linux this device opens normally but fails each write with ENOSPC. Creating the log
  // therefore succeeds, and the error has to come out of handle_event.
  auto created = LogFile::create("/dev/full");
  ASSERT_TRUE(std::holds_alternative<LogFile>(created));
  state.log_file.emplace(std::get<LogFile>(std::move(created)));
  RecordingWriter writer;
  IoStatus status = handle_event(finished("t", outcome::Passed{}, ""), state, writer);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ENOSPC);
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_EQ(state.passed, 0u);
}

TEST(EventHandlerInvariant, TotalsMustAddUpUnlessFailFast) {
  RunState state;
  state.total = 4;
  state.passed = 1;
  state.failed = 1;
  state.ignored = 1;
  // 1 + 1 + 1 is 3, not 4, so the totals do not match until measured becomes 1. The calls to
  // check_run_invariant have no result to compare: returning at all is the pass, as a violation
  // would end the test process.
  EXPECT_FALSE(run_totals_consistent(state));
  check_run_invariant(state, /*fail_fast=*/true);  // returns: fail-fast may stop early
  state.measured = 1;
  EXPECT_TRUE(run_totals_consistent(state));
  check_run_invariant(state, /*fail_fast=*/false);
}

TEST(EventHandlerInvariantDeathTest, ViolationIsARunnerFailure) {
  // In this style the child process starts the test binary again instead of going on from a plain
  // fork, which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RunState state;
  state.total = 2;
  state.passed = 1;
  // The expected text is a regular expression matched against the child's stderr, hence the
  // escaped plus signs. The counts add up to 1 against a total of 2.
  EXPECT_EXIT(check_run_invariant(state, false), ::testing::ExitedWithCode(101),
              "results of the run do not add up: 1 passed \\+ 0 failed \\+ 0 ignored \\+ 0 "
              "measured != 2 selected");
}

}  // namespace
}  // namespace kalu_test
