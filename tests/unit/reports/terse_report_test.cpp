/*
 * Replays scripted run events into a TerseReport and compares the bytes that reach its sink, and
 * the final verdict, with literal expectations. The run cases are rows of a table: check_cases
 * builds a new probe and report for each row, hands both to play with the row's events and run
 * time, then compares text and verdict. Serial runs of numbered tests exercise the dot lines, and
 * a mixed event list exercises outcomes, sections and colours. Two further tests call the report
 * directly, one for listing and one for a sink whose writes fail.
 */
#include "reports/terse_report.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "report_test_support.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

struct Config {
  // Decides when a benchmark's head is written: at its start in a serial run, at its finish in a
  // parallel one.
  bool parallel = false;
  bool colored = false;
  // Not passed to the report: it selects the probe. Colour markers appear in the text when both
  // this and colored are true.
  bool terminal = false;
  // Column to which benchmark names are padded. With 8, "b::x" gets four spaces before " ... ".
  std::size_t name_width = 0;
  bool show_output = false;
};

struct RunCase {
  const char* name;
  Config config;
  std::vector<RunEvent> events;
  // Without a value the result line has no "finished in" part; a value of zero still prints
  // "finished in 0.00s".
  std::optional<nanoseconds> run_time;
  std::string expected;
  bool verdict;
};

void check_cases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe = c.config.terminal ? marker_probe() : plain_probe();
    // Taken before probe.sink is moved into the report, so the written text can still be read once
    // the report holds the sink.
    StringSink& bytes = *probe.bytes;
    TerseReport report(std::move(probe.sink), c.config.colored, c.config.name_width,
                       c.config.parallel, c.config.show_output);
    const Played played = play(report, bytes, c.events, c.run_time);
    EXPECT_EQ(played.text, c.expected);
    // Comparing optionals keeps a run without a verdict apart from one that failed: an empty
    // optional equals neither true nor false.
    EXPECT_EQ(played.verdict, std::optional<bool>(c.verdict));
  }
}

// Descriptors named "t001", "t002", ...; the names live as long as the
// test program.
const std::vector<TestDescriptor>& numbered_tests(std::size_t count) {
  // Both containers grow across calls and are not cleared. A deque leaves its elements in place on
  // push_back, so the strings behind earlier descriptors do not move, whereas the vector may
  // reallocate its descriptors when a later call asks for more.
  static std::deque<std::string> names;
  static std::vector<TestDescriptor> tests;
  while (tests.size() < count) {
    std::string name = std::to_string(tests.size() + 1);
    // Pads to three digits, so 7 becomes "t007". The count must stay at or below 999, because a
    // four-digit number would make the unsigned 3 - size wrap around.
    names.push_back("t" + std::string(3 - name.size(), '0') + name);
    tests.push_back(unit(names.back()));
  }
  // May hold more than count descriptors after an earlier, larger request, so callers index up to
  // their own count and do not rely on size().
  return tests;
}

// Builds a run in which the test at the 1-based position failing fails and the others pass. Zero
// matches no position and gives a run without failures.
std::vector<RunEvent> serial_run(std::size_t count, std::size_t failing) {
  const auto& tests = numbered_tests(count);
  std::vector<RunEvent> events{filtered_out(0), run_start(count)};
  for (std::size_t i = 0; i < count; ++i) {
    const TestOutcome outcome =
        i + 1 == failing ? TestOutcome(outcome::Failed{}) : TestOutcome(outcome::Passed{});
    for (RunEvent& e : serial(tests[i], outcome, "", milliseconds(1))) events.push_back(e);
  }
  return events;
}

const Config serial_plain{};

// A full line holds 87 results and ends with the number finished so far, so 200 tests give lines
// of 87, 87 and 26, the last without a count. A failure closes an open line early: with the fourth
// of ten failing, "..." gets " 3/10" before the name. When the line is empty, as at the start or
// right after a full line, no count is written. Raw literals begin with a line break, which is the
// blank line before "running".
TEST(TerseReport, ProgressLines) {
  const std::string dots87(87, '.');
  check_cases({
      {"200 passing tests, one worker", serial_plain, serial_run(200, 0), milliseconds(500),
       "\nrunning 200 tests\n" + dots87 + " 87/200\n" + dots87 + " 174/200\n" +
           std::string(26, '.') +
           "\ntest result: ok. 200 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
           "finished in 0.50s\n\n",
       true},
      {"ten tests, the fourth fails", serial_plain, serial_run(10, 4), milliseconds(100),
       R"(
running 10 tests
... 3/10
t004 --- FAILED
......
failures:

failures:
    t004

test result: FAILED. 9 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.10s

)",
       false},
      {"a failure first needs no progress text", serial_plain, serial_run(3, 1), std::nullopt,
       R"(
running 3 tests
t001 --- FAILED
..
failures:

failures:
    t001

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out

)",
       false},
      {"88 tests: the progress text after 87, the last dot on a line of its own", serial_plain,
       serial_run(88, 0), milliseconds(10),
       "\nrunning 88 tests\n" + dots87 + " 87/88\n." +
           "\ntest result: ok. 88 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
           "finished in 0.01s\n\n",
       true},
      {"a failure right after a full line", serial_plain, serial_run(88, 88), milliseconds(10),
       "\nrunning 88 tests\n" + dots87 + " 87/88\nt088 --- FAILED\n" +
           "\nfailures:\n\nfailures:\n    t088\n" +
           "\ntest result: FAILED. 87 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
           "finished in 0.01s\n\n",
       false},
  });
}

TEST(TerseReport, OutcomesSectionsAndColours) {
  const TestDescriptor passes = unit("t::passes");
  const TestDescriptor ignored = unit("t::ignored").ignored("later");
  const TestDescriptor fails = unit("t::fails");
  const TestDescriptor fails_with_message = unit("t::fails_with_message");
  const TestDescriptor too_slow = unit("t::too_slow");
  const TestDescriptor bench = benchmark("b::x");
  const TestDescriptor as_test = benchmark_as_test("b::as_test");

  // The order matters: fails_with_message runs before fails, and passes before as_test, so the
  // name lists prove that they are sorted and not in run order. The failure in third place also
  // shows that the progress count includes failed tests, as the next line reads " 4/6" after a
  // single dot.
  const std::vector<RunEvent> mixed = concat(
      {{filtered_out(1), run_start(6)},
       serial(passes, outcome::Passed{}, "shown only with show_output\n"),
       serial(ignored, outcome::Ignored{}),
       serial(fails_with_message, outcome::FailedWithMessage{"boom"}, "out\n", milliseconds(5)),
       serial(as_test, outcome::Passed{}),
       serial(fails, outcome::Failed{}),
       serial(too_slow, outcome::TimeLimitExceeded{}, "slow\n")});

  // The time-limit failure is counted in "3 failed" and has its FAILED line, yet neither its name
  // nor its output appears in the sections. A run with no other failure therefore prints both
  // failures headings with nothing beneath them. Output of a passing test is shown with
  // show_output alone, and a failure with neither output nor message is listed by name without a
  // block.
  check_cases({
      {"every outcome, no durations, no time-limit section", serial_plain, mixed, seconds(1),
       R"(
running 6 tests
.i 2/6
t::fails_with_message --- FAILED
. 4/6
t::fails --- FAILED
t::too_slow --- FAILED

failures:

---- t::fails_with_message stdout ----
out
note: boom

failures:
    t::fails
    t::fails_with_message

test result: FAILED. 2 passed; 3 failed; 1 ignored; 0 measured; 1 filtered out; finished in 1.00s

)",
       false},
      {"successes with show_output", Config{.show_output = true}, mixed, seconds(1),
       R"(
running 6 tests
.i 2/6
t::fails_with_message --- FAILED
. 4/6
t::fails --- FAILED
t::too_slow --- FAILED

successes:

---- t::passes stdout ----
shown only with show_output


successes:
    b::as_test
    t::passes

failures:

---- t::fails_with_message stdout ----
out
note: boom

failures:
    t::fails
    t::fails_with_message

test result: FAILED. 2 passed; 3 failed; 1 ignored; 0 measured; 1 filtered out; finished in 1.00s

)",
       false},
      {"coloured", Config{.colored = true, .terminal = true}, mixed, seconds(1),
       R"(
running 6 tests
<2>.</><3>i</> 2/6
t::fails_with_message --- <1>FAILED</>
<2>.</> 4/6
t::fails --- <1>FAILED</>
t::too_slow --- <1>FAILED</>

failures:

---- t::fails_with_message stdout ----
out
note: boom

failures:
    t::fails
    t::fails_with_message

test result: <1>FAILED</>. 2 passed; 3 failed; 1 ignored; 0 measured; 1 filtered out; finished in 1.00s

)",
       false},
      {"colored on a plain sink",
       Config{.colored = true, .terminal = false},
       {filtered_out(0), run_start(2), started(passes), finished(passes, outcome::Passed{}),
        started(ignored), finished(ignored, outcome::Ignored{})},
       std::nullopt,
       "\nrunning 2 tests\n.i"
       "\ntest result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out\n\n",
       true},
      {"only time-limit failures: an empty failures section", serial_plain,
       concat({{filtered_out(0), run_start(2)},
               serial(passes, outcome::Passed{}),
               serial(too_slow, outcome::TimeLimitExceeded{}, "slow\n")}),
       nanoseconds(0),
       R"(
running 2 tests
. 1/2
t::too_slow --- FAILED

failures:

failures:

test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       false},
      {"serial benchmark: aligned head at start", Config{.name_width = 8},
       concat({{filtered_out(0), run_start(2)},
               serial(passes, outcome::Passed{}),
               serial(bench, outcome::Benchmarked{{1000.25, 2, 0, 7}})}),
       seconds(1),
       "\nrunning 2 tests\n"
       ".test b::x     ... bench:       1,000.25 ns/iter (+/- 2.00) = 7 MB/s\n"
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 1 measured; 0 filtered out; "
       "finished in 1.00s\n\n",
       true},
      {"parallel benchmark: head at finish, time-out warning",
       Config{.parallel = true, .colored = true, .terminal = true, .name_width = 8},
       {filtered_out(0), run_start(1), started(bench), timed_out(bench),
        finished(bench, outcome::Benchmarked{{5.5, 0.25, 0, 0}})},
       seconds(1),
       "\nrunning 1 test\n"
       "test b::x has been running for over 60 seconds\n"
       "test b::x     ... <6>bench</>:           5.50 ns/iter (+/- 0.25)\n"
       "\ntest result: <2>ok</>. 0 passed; 0 failed; 0 ignored; 1 measured; 0 filtered out; "
       "finished in 1.00s\n\n",
       true},
      {"nothing selected",
       serial_plain,
       {filtered_out(2), run_start(0)},
       milliseconds(3),
       "\nrunning 0 tests\n"
       "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; "
       "finished in 0.00s\n\n",
       true},
  });
}

// The start and the end of discovery add nothing to the text, even though the tally holds one test
// and one benchmark.
TEST(TerseReport, ListingHasOnlyTheNameLines) {
  Probe probe = plain_probe();
  StringSink& bytes = *probe.bytes;
  TerseReport report(std::move(probe.sink), false, 0, false, false);
  ASSERT_TRUE(report.discovery_started().ok());
  ASSERT_TRUE(report.test_discovered(unit("a::one"), "test").ok());
  ASSERT_TRUE(report.test_discovered(benchmark("b::two"), "benchmark").ok());
  DiscoveryTally tally;
  tally.tests = 1;
  tally.benchmarks = 1;
  ASSERT_TRUE(report.discovery_finished(tally).ok());
  EXPECT_EQ(bytes.data, "a::one: test\nb::two: benchmark\n");
}

// A passed test writes a dot and a failed one a whole line, so both outcomes are tried; each call
// must hand back the sink's EPIPE.
TEST(TerseReport, OutputErrorsEndTheOperation) {
  TerseReport report(std::make_unique<ConsoleSink>(std::make_unique<BrokenSink>(), std::nullopt),
                     false, 0, false, false);
  const TestDescriptor test = unit("t::x");
  EXPECT_EQ(report.run_started(1, std::nullopt).error().code, EPIPE);
  EXPECT_EQ(
      report.test_finished(test, outcome::Passed{}, std::nullopt, "", RunState{}).error().code,
      EPIPE);
  EXPECT_EQ(
      report.test_finished(test, outcome::Failed{}, std::nullopt, "", RunState{}).error().code,
      EPIPE);
  EXPECT_EQ(report.test_discovered(test, "test").error().code, EPIPE);
  RunState failed;
  // A failed test makes the final verdict false, so an error dropped on the way would show up as a
  // plain false.
  failed.failed = 1;
  const VerdictOrError verdict = report.run_finished(failed);
  // Checked first because std::get throws when the variant holds the verdict instead.
  ASSERT_TRUE(std::holds_alternative<IoError>(verdict));
  EXPECT_EQ(std::get<IoError>(verdict).code, EPIPE);
}

}  // namespace
}  // namespace kalu_test
