/*
 * Plays scripted events into a JsonReport and checks its lines in two ways: byte by byte against
 * expected text, and by letting python3's json module decode them. One table of runs feeds three
 * tests: the exact comparison, the python3 parse, and a repeat on a terminal sink that must give
 * the same text. Further tests cover the discovery calls, the flush after each line and a sink
 * whose writes fail. The last one tests the judge itself, since a judge that accepts bad lines
 * would prove nothing.
 */
#include "reports/json_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "external_judges.hpp"
#include "required_tool.hpp"
#include "report_test_support.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;
using namespace std::string_literals;

const TestDescriptor fabric = unit("kalu21::fabric::tests::r880_mapping_is_a_permutation");
const TestDescriptor instruction = unit(
    "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow");
const TestDescriptor plain = unit("plain");
const TestDescriptor skipped = unit("skipped").ignored();
// The quotes in the reason make the ignored-test case cover escaping of the message as well.
const TestDescriptor skipped_why = unit("skipped_why").ignored("needs \"hardware\"");
const TestDescriptor bench_x = benchmark("bench::x");

// The head of a line of `fabric` / `instruction`, to keep the tables short.
const std::string fabric_name = "\"name\": \"kalu21::fabric::tests::r880_mapping_is_a_permutation\"";
// This must repeat the name in `instruction` character for character, because the expected lines
// are put together from it and not from the descriptor.
const std::string instruction_name =
    "\"name\": \"kalu21::instruction::tests::"
    "scalar_instruction_encoders_preserve_operands_and_reject_overflow\"";

// One run and the complete text it must give, closing suite line included. A new field or a
// changed field order in the report therefore shows up in nearly every case.
struct RunCase {
  const char* name;
  // This decides only about passing tests. A failed test's output is written either way, and empty
  // output gives no "stdout" field at all.
  bool show_output;
  std::vector<RunEvent> script;
  // With nothing here the closing suite line has no "exec_time". The times of single tests are
  // separate and come with their finished events.
  std::optional<nanoseconds> run_time;
  std::string expected;
  // False as soon as one test failed or ran over its time limit. Runs with only ignored tests, or
  // with no tests, still give true.
  bool verdict;
};

// Builds the table anew on each call, because the callers move the scripts out of it. The times
// show the number format: 1 ms and 500000 ns become 0.0015, two seconds become 2 without a
// fraction, and one nanosecond becomes 0.000000001 rather than a number with an exponent. Of the
// four benchmark numbers the first two are always written, the third never, and the fourth only
// when it is not zero.
std::vector<RunCase> run_cases() {
  return {
      {"two tests with one worker: six lines",
       false,
       concat({{filtered_out(0), run_start(2)},
               serial(fabric, outcome::Passed{}, "", milliseconds{1} + nanoseconds{500'000}),
               serial(instruction, outcome::Passed{}, "", seconds{2})}),
       milliseconds{250},
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", " + fabric_name + " }\n"
       "{ \"type\": \"test\", " + fabric_name + ", \"event\": \"ok\", \"exec_time\": 0.0015 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", " + instruction_name + " }\n"
       "{ \"type\": \"test\", " + instruction_name + ", \"event\": \"ok\", \"exec_time\": 2 }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0.25 }\n",
       true},
      {"several workers: started lines first, results in completion order",
       false,
       {filtered_out(3), run_start(2), started(fabric), started(instruction),
        finished(instruction, outcome::Passed{}), finished(fabric, outcome::Passed{})},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", " + fabric_name + " }\n"
       "{ \"type\": \"test\", \"event\": \"started\", " + instruction_name + " }\n"
       "{ \"type\": \"test\", " + instruction_name + ", \"event\": \"ok\" }\n"
       "{ \"type\": \"test\", " + fabric_name + ", \"event\": \"ok\" }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 3 }\n",
       true},
      {"passing test's output is not shown without show_output",
       false,
       concat({{run_start(1)}, serial(plain, outcome::Passed{}, "hello\n")}),
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"plain\" }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"ok\" }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       true},
      {"passing test's output is shown with show_output, after the time",
       true,
       {run_start(2), finished(plain, outcome::Passed{}, "hello\n", milliseconds{3}),
        finished(fabric, outcome::Passed{}, "")},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"ok\", \"exec_time\": 0.003, "
       "\"stdout\": \"hello\\n\" }\n"
       "{ \"type\": \"test\", " + fabric_name + ", \"event\": \"ok\" }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       true},
      {"failing test: output always shown, none when empty",
       false,
       {run_start(2), finished(plain, outcome::Failed{}, "boom\n"),
        finished(fabric, outcome::Failed{}, "")},
       nanoseconds{1},
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"failed\", \"stdout\": \"boom\\n\" }\n"
       "{ \"type\": \"test\", " + fabric_name + ", \"event\": \"failed\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 2, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0.000000001 }\n",
       false},
      {"failure message with quotes, backslash and line feed is escaped",
       false,
       {run_start(1),
        finished(plain, outcome::FailedWithMessage{"left \"1\"\nright C:\\x"}, "", seconds{1})},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"failed\", \"exec_time\": 1, "
       "\"message\": \"left \\\"1\\\"\\nright C:\\\\x\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       false},
      {"message after the output; the note the handler appends is not in it",
       false,
       {run_start(1), finished(plain, outcome::FailedWithMessage{"bad"}, "printed")},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"failed\", \"stdout\": \"printed\", "
       "\"message\": \"bad\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       false},
      {"ignored tests: message only when there is one",
       false,
       {run_start(2), finished(skipped, outcome::Ignored{}),
        finished(skipped_why, outcome::Ignored{})},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"name\": \"skipped\", \"event\": \"ignored\" }\n"
       "{ \"type\": \"test\", \"name\": \"skipped_why\", \"event\": \"ignored\", "
       "\"message\": \"needs \\\"hardware\\\"\" }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 2, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       true},
      {"time limit: output, then the reason",
       false,
       {run_start(2), started(plain), timed_out(plain),
        finished(plain, outcome::TimeLimitExceeded{}, "partial", seconds{61}),
        finished(fabric, outcome::TimeLimitExceeded{}, "")},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"plain\" }\n"
       "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"plain\" }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"failed\", \"exec_time\": 61, "
       "\"stdout\": \"partial\", \"reason\": \"time limit exceeded\" }\n"
       "{ \"type\": \"test\", " + fabric_name + ", \"event\": \"failed\", "
       "\"reason\": \"time limit exceeded\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 2, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       false},
      {"shuffle seed and benchmarks, throughput only when not zero",
       false,
       {run_start(2, 18446744073709551615ULL),
        finished(bench_x, outcome::Benchmarked{{1234567.891, 100.5, 5e9, 0}}),
        finished(bench_x, outcome::Benchmarked{{2, 0, 20, 512}})},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2, "
       "\"shuffle_seed\": 18446744073709551615 }\n"
       "{ \"type\": \"bench\", \"name\": \"bench::x\", \"median\": 1234567.891, "
       "\"deviation\": 100.5 }\n"
       "{ \"type\": \"bench\", \"name\": \"bench::x\", \"median\": 2, \"deviation\": 0, "
       "\"mib_per_second\": 512 }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 0, "
       "\"measured\": 2, \"filtered_out\": 0 }\n",
       true},
      {"shuffle seed zero is still written",
       false,
       {run_start(0, 0)},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0, \"shuffle_seed\": 0 }\n"
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       true},
      {"output with colour codes and invalid utf-8",
       false,
       {run_start(1), finished(plain, outcome::Failed{}, "\x1b[31mred\x1b[0m \xFF\t\"\\\n")},
       std::nullopt,
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"name\": \"plain\", \"event\": \"failed\", "
       "\"stdout\": \"\\u001b[31mred\\u001b[0m \xEF\xBF\xBD\\t\\\"\\\\\\n\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
       "\"measured\": 0, \"filtered_out\": 0 }\n",
       false},
  };
}

TEST(JsonReport, WritesTheEventLinesOfARun) {
  for (auto& c : run_cases()) {
    SCOPED_TRACE(c.name);
    Probe probe = plain_probe();
    // The report takes over the sink, but probe.bytes stays usable afterwards and is where play
    // finds the text.
    JsonReport report(std::move(probe.sink), c.show_output);
    const Played played = play(report, *probe.bytes, std::move(c.script), c.run_time);
    EXPECT_EQ(played.text, c.expected);
    EXPECT_EQ(played.verdict, c.verdict);
  }
}

TEST(JsonReport, Python3ParsesEveryLineOfTheRunCases) {
  KALU_REQUIRE_TOOL("python3", "python3");
  // The texts of all runs are joined so that python3 starts only once. This works because each run
  // ends with a line feed, so the next one begins on a new line.
  std::string all;
  for (auto& c : run_cases()) {
    Probe probe = plain_probe();
    JsonReport report(std::move(probe.sink), c.show_output);
    all += play(report, *probe.bytes, std::move(c.script), c.run_time).text;
  }
  const auto verdict = judges::python_json(all);
  ASSERT_TRUE(verdict.parsed) << verdict.complaint;
  // One object per line feed shows that no raw line feed got into a string: it would have split
  // one line into two broken ones.
  EXPECT_EQ(verdict.objects.size(), static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')));
}

TEST(JsonReport, Python3DecodesNamesOutputAndMessagesToTheOriginalText) {
  KALU_REQUIRE_TOOL("python3", "python3");
  // Holds the characters that need care in a name: quotes, a backslash, a tab, and an é of two
  // bytes that must come through unchanged.
  const TestDescriptor odd = unit("odd::\"name\" with \\ and\ttab and caf\xC3\xA9");
  // Mixes a carriage return, ESC, DEL, a euro sign of three bytes and the control byte 0x01. All
  // of it is valid UTF-8, so decoding must give back exactly these bytes, with nothing replaced.
  const std::string output = "line 1\r\nline \"2\" \\ \x1b[0m \x7f \xE2\x82\xAC\x01\n";
  const std::string message = "assertion failed: left == right\n  left: \"a\\b\"";
  Probe probe = plain_probe();
  JsonReport report(std::move(probe.sink), false);
  const Played played =
      play(report, *probe.bytes,
           {run_start(2), started(odd), finished(odd, outcome::FailedWithMessage{message}, output),
            finished(plain, outcome::Failed{}, "bad \xC0\xAF byte")},
           std::nullopt);
  const auto verdict = judges::python_json(played.text);
  ASSERT_TRUE(verdict.parsed) << verdict.complaint << played.text;
  // The lines are the suite start, the start and result of `odd`, the result of `plain`, and the
  // suite end. The indexes below rely on that order, and at() throws if a key is absent.
  ASSERT_EQ(verdict.objects.size(), 5u);
  EXPECT_EQ(verdict.objects[1].at("name"), odd.name);
  EXPECT_EQ(verdict.objects[2].at("name"), odd.name);
  EXPECT_EQ(verdict.objects[2].at("stdout"), output);
  EXPECT_EQ(verdict.objects[2].at("message"), message);
  // Neither 0xC0 nor a lone 0xAF can be part of valid UTF-8 here. Each is replaced by its own
  // U+FFFD, the bytes EF BF BD, so two bad bytes give two replacements and not one.
  EXPECT_EQ(verdict.objects[3].at("stdout"), "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  // The judge returns values that are not text in their JSON form, hence the string "2" for a
  // number.
  EXPECT_EQ(verdict.objects[4].at("failed"), "2");
}

TEST(JsonReport, WritesTheDiscoveryLines) {
  // The four numbers are start line, start column, end line and end column, in the order in which
  // the line writes them.
  const TestDescriptor listed = unit("a::b").at("src/a.cpp", 3, 5, 3, 9);
  // Puts a character that needs escaping in each text field of the line: quotes in the name, a
  // line feed in the reason, a backslash in the path.
  const TestDescriptor listed_bench =
      benchmark("bench::\"x\"").ignored("slow\none").at("bench\\b.cpp", 10, 1, 12, 20);
  Probe probe = plain_probe();
  JsonReport report(std::move(probe.sink), false);
  // The tally is filled by hand, as the report takes the closing counts from it. "total" is tests
  // plus benchmarks, 1 + 1 = 2; the ignored one is already among them and is not added again.
  DiscoveryTally tally;
  tally.tests = 1;
  tally.benchmarks = 1;
  tally.ignored = 1;
  EXPECT_TRUE(report.discovery_started().ok());
  // The second argument becomes the "type" of the line, which is how a benchmark is told from a
  // test.
  EXPECT_TRUE(report.test_discovered(listed, "test").ok());
  EXPECT_TRUE(report.test_discovered(listed_bench, "benchmark").ok());
  EXPECT_TRUE(report.discovery_finished(tally).ok());
  EXPECT_EQ(probe.bytes->data,
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"a::b\", "
            "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"src/a.cpp\", "
            "\"start_line\": 3, \"start_col\": 5, \"end_line\": 3, \"end_col\": 9 }\n"
            "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"bench::\\\"x\\\"\", "
            "\"ignore\": true, \"ignore_message\": \"slow\\none\", "
            "\"source_path\": \"bench\\\\b.cpp\", "
            "\"start_line\": 10, \"start_col\": 1, \"end_line\": 12, \"end_col\": 20 }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, "
            "\"total\": 2, \"ignored\": 1 }\n");

  // The tool is asked for only now, so the byte comparison above is made even where python3 is not
  // installed.
  KALU_REQUIRE_TOOL("python3", "python3");
  const auto verdict = judges::python_json(probe.bytes->data);
  ASSERT_TRUE(verdict.parsed) << verdict.complaint;
  ASSERT_EQ(verdict.objects.size(), 4u);
  EXPECT_EQ(verdict.objects[2].at("name"), "bench::\"x\"");
  EXPECT_EQ(verdict.objects[2].at("ignore_message"), "slow\none");
}

// Keeps every write apart, to see how the lines reach the sink.
class RecordingSink final : public ByteSink {
 public:
  // Only a reference is kept, so the vector must outlive the sink and the report that owns it. The
  // test declares the log first for that reason.
  explicit RecordingSink(std::vector<std::string>& log) : log_(log) {}
  IoStatus write(std::string_view bytes) override {
    // The bytes are copied, because the view need not stay valid after the call returns.
    log_.emplace_back(bytes);
    return {};
  }
  IoStatus flush() override {
    // A marker in the same log keeps the order of writes and flushes. It cannot be taken for a
    // report line, as those begin with a brace.
    log_.emplace_back("<flush>");
    return {};
  }

 private:
  std::vector<std::string>& log_;
};

TEST(JsonReport, WritesEachLineWholeAndFlushesAfterIt) {
  std::vector<std::string> log;
  auto sink = std::make_unique<ConsoleSink>(std::make_unique<RecordingSink>(log), std::nullopt);
  // Output is shown so that the passing test's "a\nb\n" lands in its line, where both line feeds
  // have to be escaped.
  JsonReport report(std::move(sink), true);
  // play wants a StringSink to read from, but here the bytes go to the log, so its result is not
  // looked at.
  StringSink unused;
  play(report, unused,
       {run_start(2), started(plain), finished(plain, outcome::Passed{}, "a\nb\n"),
        finished(skipped, outcome::Ignored{})},
       seconds{1});
  ASSERT_EQ(log.size(), 10u);  // five lines, each a write and a flush
  // Even entries are lines and odd ones flushes. The size asserted above keeps log[i + 1] within
  // the vector.
  for (std::size_t i = 0; i < log.size(); i += 2) {
    SCOPED_TRACE(log[i]);
    EXPECT_TRUE(log[i].starts_with("{ ") && log[i].ends_with(" }\n"));
    // The only line feed is the one that ends the line. A reader that splits on line feeds thus
    // gets whole objects.
    EXPECT_EQ(std::count(log[i].begin(), log[i].end(), '\n'), 1);
    EXPECT_EQ(log[i + 1], "<flush>");
  }
}

// The marker sink could send colours and resets, and they would be visible as "<1>" or "</>".
// Getting the same text as on the plain sink proves that the report asks for none, which would
// spoil the JSON.
TEST(JsonReport, WritesNoControlSequenceOnATerminalSink) {
  for (auto& c : run_cases()) {
    SCOPED_TRACE(c.name);
    Probe probe = marker_probe();
    JsonReport report(std::move(probe.sink), c.show_output);
    EXPECT_EQ(play(report, *probe.bytes, std::move(c.script), c.run_time).text, c.expected);
  }
}

TEST(JsonReport, ReturnsTheOutputErrorOfAFailedWrite) {
  JsonReport report(std::make_unique<ConsoleSink>(std::make_unique<BrokenSink>(), std::nullopt),
                    false);
  // The methods are called directly so that each returned status can be checked by itself. The
  // code must be the sink's own errno, passed on unchanged.
  const IoStatus started_status = report.test_started(plain);
  ASSERT_FALSE(started_status.ok());
  EXPECT_EQ(started_status.error().code, EPIPE);
  EXPECT_FALSE(report.discovery_started().ok());
  // The end of a run returns either a verdict or an error. When the closing line cannot be written
  // the error has to win, even though this empty state holds no failed test.
  const VerdictOrError finished_status = report.run_finished(RunState{});
  ASSERT_TRUE(std::holds_alternative<IoError>(finished_status));
  EXPECT_EQ(std::get<IoError>(finished_status).code, EPIPE);
}

TEST(JsonJudge, RejectsWhatIsNotStrictJsonLines) {
  KALU_REQUIRE_TOOL("python3", "python3");
  // In order: a NaN constant, a raw control character, an array instead of an object, a byte that
  // is not UTF-8, a missing final line feed, a repeated key, and two objects on one line. Python's
  // json module by itself accepts NaN and repeated keys, so those two entries test the hooks in
  // the judge's script.
  const std::string bad[] = {
      "{ \"a\": NaN }\n",         "{ \"a\": \"\x01\" }\n", "[1]\n",
      "{ \"a\": \"\xFF\" }\n",     "{ \"a\": 1 }",         "{ \"a\": 1, \"a\": 2 }\n",
      "{ \"a\": 1 }{ \"b\": 2 }\n",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(judges::python_json(text).parsed);
  }
  // The counterpart: two good lines pass, and a control character is fine once it is escaped.
  // Without this, a judge that rejected everything would pass the loop above.
  EXPECT_TRUE(judges::python_json("{ \"a\": 1 }\n{ \"b\": \"\\u001b\" }\n").parsed);
}

}  // namespace
}  // namespace kalu_test
