/*
 * Feeds scripted run events to a PrettyReport and compares the complete text it writes with the
 * expected text. The table tests go through check_cases and run_case, which build a new report on
 * an in-memory sink for each case, so no state passes from one case to the next. Other tests call
 * the report directly to look at the text between two events, at the errors returned or at the
 * size of single writes. A sink with the marker description shows control sequences as readable
 * marks such as <2> and </>, which makes colours visible in the expected strings.
 */
#include "reports/pretty_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_test_support.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

// The defaults describe a serial, plain run without durations. Designated initialisers have to
// follow the order of these members, so moving one breaks the configurations that name several.
struct Config {
  bool parallel = false;
  // Colour appears only when this and terminal are both set. Cases below turn on one without the
  // other and expect plain text.
  bool colored = false;
  bool terminal = false;  // a sink with the marker description
  // Applies to the names of benchmarks only. Names of ordinary tests are written without padding.
  std::size_t name_width = 0;
  // Durations are printed only when this has a value, even if the events carry them. The same
  // value brings the limits that choose the colour of a duration.
  std::optional<TimeReportOptions> time_report = std::nullopt;
  bool show_output = false;
};

struct RunCase {
  const char* name;
  Config config;
  std::vector<RunEvent> events;
  // No value leaves out the "finished in" part of the last line. Zero is a real time and prints
  // 0.00s.
  std::optional<nanoseconds> run_time;
  std::string expected;
  bool verdict;
};

Played run_case(const Config& config, std::vector<RunEvent> events,
                std::optional<nanoseconds> run_time) {
  Probe probe = config.terminal ? marker_probe() : plain_probe();
  // Taken before the sink moves into the report. The report owns the sink from then on, and this
  // reference is how the test still reads the bytes.
  StringSink& bytes = *probe.bytes;
  PrettyReport report(std::move(probe.sink), config.colored, config.name_width, config.parallel,
                      config.time_report, config.show_output);
  return play(report, bytes, std::move(events), run_time);
}

void check_cases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is const, so its events are copied into the call. The script stays intact and can
    // serve several cases.
    const Played played = run_case(c.config, c.events, c.run_time);
    EXPECT_EQ(played.text, c.expected);
    // Comparing with an optional also rejects an empty verdict, so a run cut short by an error
    // cannot pass for a failed run.
    EXPECT_EQ(played.verdict, std::optional<bool>(c.verdict));
  }
}

TestDescriptor compile_fail(TestDescriptor d) {
  d.expect_compile_failure = true;
  return d;
}
TestDescriptor compile_only(TestDescriptor d) {
  d.compile_only = true;
  return d;
}

const Config serial_plain{};
const Config parallel_plain{.parallel = true};
const Config timed{.time_report = TimeReportOptions{}};
// The only shared configuration with both a colour setting and a sink that can show it.
const Config colored_timed{.colored = true, .terminal = true, .time_report = TimeReportOptions{}};

// A time-limit failure counts as failed in the totals but has its own sections after the ordinary
// failures. The first case has one Failed, one FailedWithMessage and one TimeLimitExceeded, which
// gives "3 failed", while the plain failures list names two tests.
TEST(PrettyReport, OutcomeWordsAndResultsSections) {
  const TestDescriptor passes = unit("suite::passes");
  const TestDescriptor fails = unit("suite::fails");
  const TestDescriptor fails_with_message = unit("suite::fails_with_message");
  const TestDescriptor ignored_plain = unit("suite::ignored_plain").ignored();
  const TestDescriptor ignored_reason =
      unit("suite::ignored_with_reason").ignored("needs hardware");
  const TestDescriptor too_slow = unit("suite::too_slow");
  const TestDescriptor partial = unit("suite::partial_line");

  // One newline follows the text of each output block. Output such as "slow\n" ends its own line,
  // so a blank line appears, while "note: boom" has no newline of its own and gets none. The note
  // is added straight after the captured output, which is why "partial" and the note share a line.
  // A failure with no output and no message has no block, only its name in the list.
  check_cases({
      {"serial: every outcome word", serial_plain,
       concat({{filtered_out(0), run_start(6)},
               serial(passes, outcome::Passed{}, "unshown\n"),
               serial(fails, outcome::Failed{}, "printed\n"),
               serial(fails_with_message, outcome::FailedWithMessage{"boom"}),
               serial(ignored_plain, outcome::Ignored{}),
               serial(ignored_reason, outcome::Ignored{}),
               serial(too_slow, outcome::TimeLimitExceeded{}, "slow\n")}),
       milliseconds(1500),
       R"(
running 6 tests
test suite::passes ... ok
test suite::fails ... FAILED
test suite::fails_with_message ... FAILED
test suite::ignored_plain ... ignored
test suite::ignored_with_reason ... ignored, needs hardware
test suite::too_slow ... FAILED (time limit exceeded)

failures:

---- suite::fails stdout ----
printed

---- suite::fails_with_message stdout ----
note: boom

failures:
    suite::fails
    suite::fails_with_message

failures (time limit exceeded):

---- suite::too_slow stdout ----
slow


failures (time limit exceeded):
    suite::too_slow

test result: FAILED. 1 passed; 3 failed; 2 ignored; 0 measured; 0 filtered out; finished in 1.50s

)",
       false},
      {"the note follows an unfinished line directly", serial_plain,
       concat({{filtered_out(0), run_start(1)},
               serial(partial, outcome::FailedWithMessage{"assertion failed: x"}, "partial")}),
       std::nullopt,
       R"(
running 1 test
test suite::partial_line ... FAILED

failures:

---- suite::partial_line stdout ----
partialnote: assertion failed: x

failures:
    suite::partial_line

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out

)",
       false},
      {"only time-limit failures",
       parallel_plain,
       {filtered_out(0), run_start(1), started(too_slow),
        finished(too_slow, outcome::TimeLimitExceeded{})},
       nanoseconds(0),
       R"(
running 1 test
test suite::too_slow ... FAILED (time limit exceeded)

failures (time limit exceeded):

failures (time limit exceeded):
    suite::too_slow

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       false},
  });
}

TEST(PrettyReport, SerialAndParallelLines) {
  const TestDescriptor fabric = unit("kalu21::fabric::tests::r880_mapping_is_a_permutation");
  const TestDescriptor encoders = unit(
      "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_"
      "overflow");
  const TestDescriptor slow = unit("t::slow");
  // The expected panic shows as a label between the name and the dots, also in a parallel run.
  const TestDescriptor quick = unit("t::quick").should_fail();

  // In parallel runs the lines follow the order of completion: encoders starts second but finishes
  // first and is printed first. The time-out warning is a line of its own, and the slow test still
  // gets its result line later. A run with no tests is a success, and its 1 ms rounds to 0.00s
  // with two decimals.
  check_cases({
      {"default parallel run of two tests, completion order",
       parallel_plain,
       {filtered_out(0), run_start(2), started(fabric), started(encoders),
        finished(encoders, outcome::Passed{}), finished(fabric, outcome::Passed{})},
       milliseconds(50),
       R"(
running 2 tests
test kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow ... ok
test kalu21::fabric::tests::r880_mapping_is_a_permutation ... ok

test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.05s

)",
       true},
      {"parallel: time-out warning and labels",
       parallel_plain,
       {filtered_out(3), run_start(2, 42), started(slow), started(quick), timed_out(slow),
        finished(quick, outcome::Passed{}), finished(slow, outcome::Failed{}, "boom\n")},
       seconds(61),
       R"(
running 2 tests (shuffle seed: 42)
test t::slow has been running for over 60 seconds
test t::quick - should panic ... ok
test t::slow ... FAILED

failures:

---- t::slow stdout ----
boom


failures:
    t::slow

test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 3 filtered out; finished in 61.00s

)",
       false},
      {"nothing selected",
       serial_plain,
       {filtered_out(2), run_start(0)},
       milliseconds(1),
       R"(
running 0 tests

test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in 0.00s

)",
       true},
  });
}

// A serial run shows which test is busy by writing the start of its line at once. A parallel run
// cannot do that, because lines of several tests would mix, so it writes nothing until the result.
// Both end with the same bytes.
TEST(PrettyReport, SerialHeadIsWrittenWhenTheTestStarts) {
  const TestDescriptor test = unit("t::one");
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "serial");
    Probe probe = plain_probe();
    StringSink& bytes = *probe.bytes;
    PrettyReport report(std::move(probe.sink), false, 0, parallel, std::nullopt, false);
    RunState state;
    ASSERT_TRUE(handle_event(run_start(1), state, report).ok());
    ASSERT_TRUE(handle_event(started(test), state, report).ok());
    // Looks at the sink between the two events, which the table cases cannot do because they
    // compare only the final text.
    EXPECT_EQ(bytes.data, parallel ? "\nrunning 1 test\n" : "\nrunning 1 test\ntest t::one ... ");
    ASSERT_TRUE(handle_event(finished(test, outcome::Passed{}), state, report).ok());
    EXPECT_EQ(bytes.data, "\nrunning 1 test\ntest t::one ... ok\n");
  }
}

TEST(PrettyReport, ModeLabelsAndAlignedBenchmarks) {
  const TestDescriptor must_fail = unit("m::panics").should_fail();
  // The expected message is not part of the label. This test prints the same "should panic" as the
  // one without a message.
  const TestDescriptor must_fail_with = unit("m::panics_with").should_fail("overflow");
  const TestDescriptor fails_to_compile = compile_fail(unit("m::compile_fail"));
  const TestDescriptor compiles = compile_only(unit("m::compile"));
  // Being ignored hides the mode label: the line reads "m::ignored ... ignored" with no mention of
  // the panic.
  const TestDescriptor ignored = unit("m::ignored").should_fail().ignored();
  const TestDescriptor bench_short = benchmark("b::short");
  const TestDescriptor bench_throughput = benchmark("b::throughput");
  // A benchmark run as a test is treated as a test here. It gets no padding and counts as passed,
  // not as measured.
  const TestDescriptor as_test = benchmark_as_test("b::as_test");
  const TestDescriptor broken = benchmark("b::broken");
  // With width 14, b::short has 8 characters and gets 6 spaces, and b::throughput has 13 and gets
  // one. A further space always stands before the dots.
  const Config aligned{.name_width = 14};

  // The figure after "bench:" is right-aligned in 14 columns, so 5.50 and 1,234,567.89 end at the
  // same place. The throughput part appears only when its value is not zero. A failed benchmark
  // keeps the padding of its name but counts as failed, so four benchmarks give 2 measured, 1
  // passed and 1 failed.
  check_cases({
      {"mode labels", serial_plain,
       concat({{filtered_out(0), run_start(5)},
               serial(must_fail, outcome::Passed{}),
               serial(must_fail_with, outcome::Passed{}),
               serial(fails_to_compile, outcome::Passed{}),
               serial(compiles, outcome::Passed{}),
               serial(ignored, outcome::Ignored{})}),
       milliseconds(10),
       R"(
running 5 tests
test m::panics - should panic ... ok
test m::panics_with - should panic ... ok
test m::compile_fail - compile fail ... ok
test m::compile - compile ... ok
test m::ignored ... ignored

test result: ok. 4 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.01s

)",
       true},
      {"benchmarks padded to the name width", aligned,
       concat({{filtered_out(0), run_start(4)},
               serial(bench_short, outcome::Benchmarked{{1234567.891, 1000.25, 0, 0}}),
               serial(bench_throughput, outcome::Benchmarked{{5.5, 0.25, 0, 120}}),
               serial(as_test, outcome::Passed{}),
               serial(broken, outcome::Failed{})}),
       seconds(2),
       R"(
running 4 tests
test b::short       ... bench:   1,234,567.89 ns/iter (+/- 1,000.25)
test b::throughput  ... bench:           5.50 ns/iter (+/- 0.25) = 120 MB/s
test b::as_test ... ok
test b::broken      ... FAILED

failures:

failures:
    b::broken

test result: FAILED. 1 passed; 1 failed; 0 ignored; 2 measured; 0 filtered out; finished in 2.00s

)",
       false},
  });
}

// The colour of a duration depends on the kind of test and is separate from the colour of the
// outcome word. A passing test can therefore have a green word and a red time.
TEST(PrettyReport, DurationsAndColours) {
  const TestDescriptor fast = unit("t::fast");
  const TestDescriptor slow = unit("t::slow");
  const TestDescriptor untimed = unit("t::untimed");
  const TestDescriptor warn = unit("t::warn");
  const TestDescriptor critical = unit("t::critical");
  const TestDescriptor integration_warn = with_kind(unit("i::warn"), TestKind::Integration);
  const TestDescriptor integration_below = with_kind(unit("i::below"), TestKind::Integration);
  const TestDescriptor doctest_critical = with_kind(unit("d::critical"), TestKind::DocTest);
  const TestDescriptor unspecified_below = with_kind(unit("u::below"), TestKind::Unspecified);
  const TestDescriptor unspecified_warn = with_kind(unit("u::warn"), TestKind::Unspecified);
  const TestDescriptor unspecified_critical = with_kind(unit("u::critical"), TestKind::Unspecified);
  const TestDescriptor ignored = unit("t::ignored").ignored("flaky");
  const TestDescriptor too_slow = unit("t::too_slow");
  const TestDescriptor bench = benchmark("b::x");

  // Used with and without time reporting and on a terminal sink without colour, so the differences
  // in the text come from the configuration alone. The untimed test shows that a missing duration
  // leaves no empty brackets.
  const std::vector<RunEvent> timed_script =
      concat({{filtered_out(0), run_start(3)},
              serial(fast, outcome::Passed{}, "", nanoseconds(4'200'000)),
              serial(slow, outcome::Failed{}, "", milliseconds(61'500)),
              serial(untimed, outcome::Passed{})});
  // The values sit on or just below the limits, which are inclusive. A unit test is marked from 50
  // ms and more strongly from 100 ms. An integration test is plain at 499 ms and marked at 500 ms,
  // and a doctest has the stronger mark at 1000 ms. For the unspecified kind the limits are 60 s
  // and 120 s, so 59'999 ms is still plain.
  const std::vector<RunEvent> colour_script = concat({
      {filtered_out(0), run_start(13)},
      serial(fast, outcome::Passed{}, "", milliseconds(10)),
      serial(warn, outcome::Passed{}, "", milliseconds(50)),
      serial(critical, outcome::Passed{}, "", milliseconds(100)),
      serial(integration_below, outcome::Passed{}, "", milliseconds(499)),
      serial(integration_warn, outcome::Passed{}, "", milliseconds(500)),
      serial(doctest_critical, outcome::Passed{}, "", milliseconds(1000)),
      serial(unspecified_below, outcome::Passed{}, "", milliseconds(59'999)),
      serial(unspecified_warn, outcome::Passed{}, "", seconds(60)),
      serial(unspecified_critical, outcome::Passed{}, "", seconds(120)),
      serial(slow, outcome::Failed{}),
      serial(ignored, outcome::Ignored{}),
      serial(too_slow, outcome::TimeLimitExceeded{}, "", seconds(3)),
      serial(bench, outcome::Benchmarked{{5.5, 0.25, 0, 0}}),
  });

  // Colour needs both the setting and a sink with a description, and the last two cases each take
  // one of them away. In the coloured text the space before a duration lies inside its colour,
  // while a duration below the limits has no marks at all. The 13 events of the long script add up
  // to 9 passed, 2 failed, 1 ignored and 1 measured.
  check_cases({
      {"durations with time reporting", timed, timed_script, milliseconds(61'600),
       R"(
running 3 tests
test t::fast ... ok <0.004s>
test t::slow ... FAILED <61.500s>
test t::untimed ... ok

failures:

failures:
    t::slow

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 61.60s

)",
       false},
      {"no durations without time reporting", serial_plain, timed_script, milliseconds(61'600),
       R"(
running 3 tests
test t::fast ... ok
test t::slow ... FAILED
test t::untimed ... ok

failures:

failures:
    t::slow

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 61.60s

)",
       false},
      {"coloured words, durations by the limits of each kind", colored_timed, colour_script,
       seconds(5),
       R"(
running 13 tests
test t::fast ... <2>ok</> <0.010s>
test t::warn ... <2>ok</><3> <0.050s></>
test t::critical ... <2>ok</><1> <0.100s></>
test i::below ... <2>ok</> <0.499s>
test i::warn ... <2>ok</><3> <0.500s></>
test d::critical ... <2>ok</><1> <1.000s></>
test u::below ... <2>ok</> <59.999s>
test u::warn ... <2>ok</><3> <60.000s></>
test u::critical ... <2>ok</><1> <120.000s></>
test t::slow ... <1>FAILED</>
test t::ignored ... <3>ignored, flaky</>
test t::too_slow ... <1>FAILED (time limit exceeded)</><1> <3.000s></>
test b::x ... <6>bench</>:           5.50 ns/iter (+/- 0.25)

failures:

failures:
    t::slow

failures (time limit exceeded):

failures (time limit exceeded):
    t::too_slow

test result: <1>FAILED</>. 9 passed; 2 failed; 1 ignored; 1 measured; 0 filtered out; finished in 5.00s

)",
       false},
      {"colored on a plain sink writes no control sequence",
       Config{.colored = true, .terminal = false, .time_report = TimeReportOptions{}},
       colour_script, seconds(5),
       R"(
running 13 tests
test t::fast ... ok <0.010s>
test t::warn ... ok <0.050s>
test t::critical ... ok <0.100s>
test i::below ... ok <0.499s>
test i::warn ... ok <0.500s>
test d::critical ... ok <1.000s>
test u::below ... ok <59.999s>
test u::warn ... ok <60.000s>
test u::critical ... ok <120.000s>
test t::slow ... FAILED
test t::ignored ... ignored, flaky
test t::too_slow ... FAILED (time limit exceeded) <3.000s>
test b::x ... bench:           5.50 ns/iter (+/- 0.25)

failures:

failures:
    t::slow

failures (time limit exceeded):

failures (time limit exceeded):
    t::too_slow

test result: FAILED. 9 passed; 2 failed; 1 ignored; 1 measured; 0 filtered out; finished in 5.00s

)",
       false},
      {"a terminal sink without colour writes no control sequence",
       Config{.colored = false, .terminal = true, .time_report = TimeReportOptions{}}, timed_script,
       std::nullopt,
       R"(
running 3 tests
test t::fast ... ok <0.004s>
test t::slow ... FAILED <61.500s>
test t::untimed ... ok

failures:

failures:
    t::slow

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out

)",
       false},
  });
}

TEST(PrettyReport, OutputSections) {
  const TestDescriptor a = unit("s::a");
  const TestDescriptor b = unit("s::b");
  const TestDescriptor c = unit("s::c");
  const TestDescriptor z = unit("z::last");
  const TestDescriptor upper = unit("B::upper");
  const TestDescriptor first = unit("a::first");
  // The same script runs with and without show_output. The passing test that prints nothing shows
  // that the successes list names it although it has no output block.
  const std::vector<RunEvent> script = concat({{filtered_out(0), run_start(3)},
                                               serial(a, outcome::Passed{}, "hello\n"),
                                               serial(b, outcome::Passed{}),
                                               serial(c, outcome::Failed{}, "bad\n")});

  // The name lists and the output blocks use different orders. Names are sorted by byte value, so
  // B::upper (0x42) comes before a::first (0x61), while the blocks keep the order of completion,
  // with z::last first. In the broken text 0xc3 opens a two-byte sequence but 0x28 cannot continue
  // it, so only 0xc3 becomes U+FFFD and the parenthesis stays.
  check_cases({
      {"successes with show_output", Config{.show_output = true}, script, nanoseconds(0),
       R"(
running 3 tests
test s::a ... ok
test s::b ... ok
test s::c ... FAILED

successes:

---- s::a stdout ----
hello


successes:
    s::a
    s::b

failures:

---- s::c stdout ----
bad


failures:
    s::c

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       false},
      {"no successes without show_output", serial_plain, script, nanoseconds(0),
       R"(
running 3 tests
test s::a ... ok
test s::b ... ok
test s::c ... FAILED

failures:

---- s::c stdout ----
bad


failures:
    s::c

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       false},
      {"names sorted byte-wise, blocks in completion order, invalid UTF-8 replaced",
       parallel_plain,
       {filtered_out(0), run_start(3), started(first), started(upper), started(z),
        finished(z, outcome::Failed{}, "z \xc3\x28 out\n"), finished(upper, outcome::Failed{}),
        finished(first, outcome::FailedWithMessage{"m"}, "a out\n")},
       nanoseconds(0),
       "\nrunning 3 tests\n"
       "test z::last ... FAILED\n"
       "test B::upper ... FAILED\n"
       "test a::first ... FAILED\n"
       "\nfailures:\n"
       "\n"
       "---- z::last stdout ----\n"
       "z \xef\xbf\xbd( out\n"
       "\n"
       "---- a::first stdout ----\n"
       "a out\n"
       "note: m\n"
       "\nfailures:\n"
       "    B::upper\n"
       "    a::first\n"
       "    z::last\n"
       "\ntest result: FAILED. 0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.00s\n\n",
       false},
  });
}

// The listing keeps the order of the calls and ends with the totals. The blank line before the
// totals is written only when at least one entry was listed.
TEST(PrettyReport, Listing) {
  const TestDescriptor fabric = unit("kalu21::fabric::tests::r880_mapping_is_a_permutation");
  const TestDescriptor b1 = benchmark("b::one");
  struct ListCase {
    const char* name;
    std::vector<std::pair<TestDescriptor, std::string_view>> listed;
    // The expected totals are given by hand because the report prints the tally it receives. The
    // singular is used for exactly one, so zero reads "0 benchmarks".
    std::size_t tests;
    std::size_t benchmarks;
    const char* expected;
  };
  const ListCase cases[] = {
      {"two tests",
       {{fabric, "test"}, {unit("a::b"), "test"}},
       2,
       0,
       "kalu21::fabric::tests::r880_mapping_is_a_permutation: test\n"
       "a::b: test\n"
       "\n"
       "2 tests, 0 benchmarks\n"},
      {"nothing", {}, 0, 0, "0 tests, 0 benchmarks\n"},
      {"one test, three benchmarks",
       {{fabric, "test"},
        {b1, "benchmark"},
        {benchmark("b::two"), "benchmark"},
        {benchmark("b::three"), "benchmark"}},
       1,
       3,
       "kalu21::fabric::tests::r880_mapping_is_a_permutation: test\n"
       "b::one: benchmark\n"
       "b::two: benchmark\n"
       "b::three: benchmark\n"
       "\n"
       "1 test, 3 benchmarks\n"},
      {"one benchmark", {{b1, "benchmark"}}, 0, 1, "b::one: benchmark\n\n0 tests, 1 benchmark\n"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker sink would show any control sequence. With colour, time report and show_output
    // all switched on below, the test proves that none of them affects a listing.
    Probe probe = marker_probe();
    StringSink& bytes = *probe.bytes;
    // Aligned names are not padded in a listing, whatever the width.
    PrettyReport report(std::move(probe.sink), true, 40, false, TimeReportOptions{}, true);
    // Nothing is expected from this call in the output. The text begins with the first entry, or
    // with the totals when there is none.
    ASSERT_TRUE(report.discovery_started().ok());
    for (const auto& [descriptor, kind_word] : c.listed) {
      ASSERT_TRUE(report.test_discovered(descriptor, kind_word).ok());
    }
    DiscoveryTally tally;
    tally.tests = c.tests;
    tally.benchmarks = c.benchmarks;
    ASSERT_TRUE(report.discovery_finished(tally).ok());
    EXPECT_EQ(bytes.data, c.expected);
  }
}

// Each operation has to return the error of its own write, even after earlier ones have failed.
// The report is serial on purpose: a parallel one writes nothing in test_started and would have no
// error to return there.
TEST(PrettyReport, OutputErrorsEndTheOperation) {
  PrettyReport report(std::make_unique<ConsoleSink>(std::make_unique<BrokenSink>(), std::nullopt),
                      false, 0, false, std::nullopt, false);
  const TestDescriptor test = unit("t::x");
  EXPECT_EQ(report.run_started(1, std::nullopt).error().code, EPIPE);
  EXPECT_EQ(report.test_started(test).error().code, EPIPE);
  EXPECT_EQ(report.test_timed_out(test).error().code, EPIPE);
  EXPECT_EQ(
      report.test_finished(test, outcome::Passed{}, std::nullopt, "", RunState{}).error().code,
      EPIPE);
  EXPECT_EQ(report.test_discovered(test, "test").error().code, EPIPE);
  EXPECT_EQ(report.discovery_finished(DiscoveryTally{}).error().code, EPIPE);
  // This call returns either a verdict or an error. With a broken sink it must give the error,
  // since a plain false would look like an ordinary failed run.
  const VerdictOrError verdict = report.run_finished(RunState{});
  ASSERT_TRUE(std::holds_alternative<IoError>(verdict));
  EXPECT_EQ(std::get<IoError>(verdict).code, EPIPE);
}

// Every write(2) the report makes, one string each.
class WriteLog final : public ByteSink {
 public:
  // The list belongs to the test, because the sink itself disappears into the report. It must be
  // declared before the report so that it outlives it.
  explicit WriteLog(std::vector<std::string>& writes) : writes_(writes) {}
  IoStatus write(std::string_view bytes) override {
    // One element for each call keeps the boundaries between writes, which a single joined string
    // would lose.
    writes_.emplace_back(bytes);
    // An empty status stands for success, so the report goes on as if the bytes had been written.
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  std::vector<std::string>& writes_;
};

// Without capture, tests print straight to the descriptor the report is
// written to; a result line that went out in pieces (name, coloured word,
// time) could be split by a test printing at that moment.
TEST(PrettyReport, AResultLineGoesOutInOneWrite) {
  struct LineCase {
    const char* name;
    bool parallel;
    // Both cases have the same text in total and differ only in where it is cut. A serial run
    // needs two writes because the start of the line must be visible while the test runs.
    std::vector<std::string> expected_writes;
  };
  const LineCase cases[] = {
      {"parallel: the whole line at once", true, {"test t::x ... <1>FAILED</><1> <2.000s></>\n"}},
      {"serial: the start of the line when the test starts, the rest at once", false,
       {"test t::x ... ", "<1>FAILED</><1> <2.000s></>\n"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so the writes of the parallel report do not show up in the serial
    // one.
    std::vector<std::string> writes;
    PrettyReport report(
        std::make_unique<ConsoleSink>(std::make_unique<WriteLog>(writes), marker_description()),
        true, 0, c.parallel, TimeReportOptions{}, false);
    const TestDescriptor test = unit("t::x");
    ASSERT_TRUE(report.test_started(test).ok());
    // Two seconds is far above the 100 ms limit of a unit test, so the line has a coloured word
    // and a coloured time. These are the pieces that must not be written separately.
    ASSERT_TRUE(report.test_finished(test, outcome::Failed{}, seconds(2), "", RunState{}).ok());
    // Compares the whole vector, so an additional write fails the test even if the joined text is
    // right.
    EXPECT_EQ(writes, c.expected_writes);
  }
}

}  // namespace
}  // namespace kalu_test
