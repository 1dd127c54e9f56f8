/*
 * Checks the text the report functions produce for single result lines, the failure or success
 * section and the closing summary. Line texts are compared directly as returned strings, while
 * sections and summaries go through a console sink whose bytes the test reads back. Most tests
 * walk a table of cases, each with its input and the exact expected text, so a changed space or
 * newline fails a case. Separate tests count flushes and use a sink whose writes fail, to see the
 * error come back to the caller.
 */
#include "reports/results_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_test_support.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

// One row of the line head table; `name_width` is the column width that names of aligned
// benchmarks are padded to.
struct HeadCase {
  const char* name;
  TestDescriptor descriptor;
  std::size_t name_width;
  const char* head;
};

// Takes the descriptor by value and returns the changed copy, so calls nest: a case can set this
// flag and `compile_only` together to see which label wins.
TestDescriptor compile_fail(TestDescriptor d) {
  d.expect_compile_failure = true;
  return d;
}
TestDescriptor compile_only(TestDescriptor d) {
  d.compile_only = true;
  return d;
}

// Padding goes between the name and the label. "b::short" has 8 characters, so width 12 adds 4
// spaces before " ... "; "b::x" at width 6 gets 2 spaces and then " - should panic". A name longer
// than the width is printed whole. The cases with two modes set fix the precedence: should panic,
// then compile fail, then compile.
TEST(LineHead, ShowsTheNameTheModeLabelAndPadsOnlyAlignedNames) {
  const HeadCase cases[] = {
      {"plain test", unit("a::b"), 0, "test a::b ... "},
      {"test names are never padded", unit("a::b"), 12, "test a::b ... "},
      {"aligned benchmark padded", benchmark("b::short"), 12, "test b::short     ... "},
      {"aligned benchmark at the width", benchmark("b::exactly12"), 12, "test b::exactly12 ... "},
      {"aligned benchmark longer than the width", benchmark("b::much_longer"), 4,
       "test b::much_longer ... "},
      {"benchmark run as a test is not padded", benchmark_as_test("b::short"), 12,
       "test b::short ... "},
      {"must fail", unit("a::panics").should_fail(), 0, "test a::panics - should panic ... "},
      {"must fail with a message", unit("a::panics").should_fail("overflow"), 0,
       "test a::panics - should panic ... "},
      {"compile fail", compile_fail(unit("a::c")), 0, "test a::c - compile fail ... "},
      {"compile only", compile_only(unit("a::c")), 0, "test a::c - compile ... "},
      {"must fail wins over compile fail", compile_fail(unit("a::c").should_fail()), 0,
       "test a::c - should panic ... "},
      {"compile fail wins over compile only", compile_fail(compile_only(unit("a::c"))), 0,
       "test a::c - compile fail ... "},
      {"ignored tests carry no label", unit("a::c").should_fail().ignored("later"), 0,
       "test a::c ... "},
      {"padded benchmark with a label", benchmark("b::x").should_fail(), 6,
       "test b::x   - should panic ... "},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_head_text(c.descriptor, c.name_width), c.head);
  }
}

TEST(LineHead, RunStartAndTimeOutLines) {
  EXPECT_EQ(run_start_text(0, std::nullopt), "\nrunning 0 tests\n");
  EXPECT_EQ(run_start_text(1, std::nullopt), "\nrunning 1 test\n");
  EXPECT_EQ(run_start_text(2, std::nullopt), "\nrunning 2 tests\n");
  // The largest 64-bit value must print in full as an unsigned number.
  EXPECT_EQ(run_start_text(2, 18446744073709551615u),
            "\nrunning 2 tests (shuffle seed: 18446744073709551615)\n");
  // A seed of 0 is still a seed and is printed; only an empty optional leaves the note out.
  EXPECT_EQ(run_start_text(1, 0), "\nrunning 1 test (shuffle seed: 0)\n");
  // The time-out line never pads, even for aligned names.
  EXPECT_EQ(timed_out_text(benchmark("b::x")), "test b::x has been running for over 60 seconds\n");
}

struct SectionCase {
  const char* name;
  // List order matters here: output blocks follow it, while the names below them are sorted.
  std::vector<TestResultEntry> entries;
  const char* expected;
};

// Each block is its header, the output and one more newline, so "z out\n" leaves a blank line
// before the next header and "a out" does not. Entries with empty output get no block but are
// still listed. Bytewise order puts "B" (0x42) before "a" (0x61), and "é", which starts with 0xc3,
// after "z". In the invalid UTF-8 case the lone 0xff and the cut-off pair 0xe2 0x82 each become
// one replacement character.
TEST(ResultsSection, OutputBlocksInListOrderNamesSortedBytewise) {
  const SectionCase cases[] = {
      {"no output at all",
       {{unit("b::two"), ""}, {unit("a::one"), ""}},
       "\nfailures:\n"
       "\nfailures:\n"
       "    a::one\n"
       "    b::two\n"},
      {"empty list", {}, "\nfailures:\n\nfailures:\n"},
      {"blocks keep completion order, names are sorted",
       {{unit("z::last"), "z out\n"},
        {unit("a::first"), "a out"},
        {unit("B::upper"), ""},
        {unit("\xc3\xa9t\xc3\xa9::accent"), "x"}},
       R"(
failures:

---- z::last stdout ----
z out

---- a::first stdout ----
a out
---- été::accent stdout ----
x

failures:
    B::upper
    a::first
    z::last
    été::accent
)"},
      {"invalid UTF-8 is replaced",
       {{unit("a::bytes"), "bad \xff byte \xe2\x82 end\n"}},
       "\nfailures:\n"
       "\n"
       "---- a::bytes stdout ----\n"
       "bad \xef\xbf\xbd byte \xef\xbf\xbd end\n"
       "\n"
       "\nfailures:\n"
       "    a::bytes\n"},
      {"aligned names are not padded",
       {{benchmark("b::x"), "o\n"}},
       "\nfailures:\n\n---- b::x stdout ----\no\n\n\nfailures:\n    b::x\n"},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh probe for each case keeps earlier text out of the comparison. The probe must outlive
    // the check, because its sink owns `bytes`.
    Probe probe = plain_probe();
    ASSERT_TRUE(write_results_section(*probe.sink, "failures", c.entries).ok());
    EXPECT_EQ(probe.bytes->data, c.expected);
  }
}

TEST(ResultsSection, FlushesEveryPiece) {
  Probe probe = plain_probe();
  // "b" has no output, so it adds a name to the flush count but no block.
  const std::vector<TestResultEntry> entries{{unit("a"), "x"}, {unit("b"), ""}};
  ASSERT_TRUE(write_results_section(*probe.sink, "successes", entries).ok());
  // header, "\n", block, header, two names
  EXPECT_EQ(probe.bytes->flushes, 6);
}

TEST(ResultsSection, WriteErrorEndsTheSection) {
  // The sink fails on write and succeeds on flush, so the error seen below can only come from a
  // write.
  ConsoleSink sink(std::make_unique<BrokenSink>(), std::nullopt);
  const std::vector<TestResultEntry> entries{{unit("a"), "x"}};
  const IoStatus status = write_results_section(sink, "failures", entries);
  // Stops the test here if no error came back, before `error()` is read.
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EPIPE);
}

struct SummaryCase {
  const char* name;
  RunState state;
  // Colour sequences are expected only when this and `marker_sink` are both true; either one alone
  // gives plain text.
  bool colored;
  bool marker_sink;
  const char* expected;
  // True when the state has no failed tests, even if nothing ran at all.
  bool verdict;
};

// The five counts share one type, so swapped arguments would still compile; they follow the order
// in which the summary prints them.
RunState tallies(std::size_t passed, std::size_t failed, std::size_t ignored, std::size_t measured,
                 std::size_t filtered_out, std::optional<nanoseconds> run_time) {
  RunState state;
  state.passed = passed;
  state.failed = failed;
  state.ignored = ignored;
  state.measured = measured;
  state.filtered_out = filtered_out;
  state.run_time = run_time;
  return state;
}

// The run time is shown in seconds with two decimals, so 50 ms reads 0.05s and 12,300 ms reads
// 12.30s; without one the "finished in" part is dropped. The failed case uses five different
// counts, so a mix-up between fields would show. In the coloured cases the marker sink makes
// colour 2 visible as "<2>" around "ok" and colour 1 as "<1>" around "FAILED", with "</>" as the
// reset.
TEST(Summary, CountsVerdictAndRunTime) {
  const SummaryCase cases[] = {
      {"passed with run time", tallies(2, 0, 0, 0, 0, milliseconds(50)), false, false,
       "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.05s\n\n",
       true},
      {"failed without run time", tallies(1, 3, 2, 4, 5, std::nullopt), false, false,
       "\ntest result: FAILED. 1 passed; 3 failed; 2 ignored; 4 measured; 5 filtered out\n\n",
       false},
      {"nothing ran", tallies(0, 0, 0, 0, 2, milliseconds(12'300)), false, false,
       "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; "
       "finished in 12.30s\n\n",
       true},
      {"coloured ok", tallies(1, 0, 0, 0, 0, std::nullopt), true, true,
       "\ntest result: <2>ok</>. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n",
       true},
      {"coloured FAILED", tallies(0, 1, 0, 0, 0, std::nullopt), true, true,
       "\ntest result: <1>FAILED</>. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
       "out\n\n",
       false},
      {"colored on a plain sink", tallies(0, 1, 0, 0, 0, std::nullopt), true, false,
       "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n",
       false},
      {"not colored on a terminal sink", tallies(1, 0, 0, 0, 0, std::nullopt), false, true,
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n", true},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe = c.marker_sink ? marker_probe() : plain_probe();
    const VerdictOrError verdict = write_summary(*probe.sink, c.colored, c.state);
    // Must hold before the next line, since `std::get<bool>` throws if the variant carries an
    // error.
    ASSERT_TRUE(std::holds_alternative<bool>(verdict));
    EXPECT_EQ(std::get<bool>(verdict), c.verdict);
    EXPECT_EQ(probe.bytes->data, c.expected);
  }
}

// The result holds either a verdict or an error, so a caller cannot mistake a summary that was not
// written for a passed or failed run.
TEST(Summary, WriteErrorIsReturnedInsteadOfAVerdict) {
  ConsoleSink sink(std::make_unique<BrokenSink>(), std::nullopt);
  const VerdictOrError verdict = write_summary(sink, false, RunState{});
  ASSERT_TRUE(std::holds_alternative<IoError>(verdict));
  EXPECT_EQ(std::get<IoError>(verdict).code, EPIPE);
}

}  // namespace
}  // namespace kalu_test
