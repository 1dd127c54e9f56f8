#include "reports/junit_report.hpp"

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

// Kept apart from the suite header because the report writes it when the run starts and the rest
// only when the run finishes.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Ends with the one raw line feed of the whole document.
const std::string closing = "<system-out/><system-err/></testsuite></testsuites>\n";

// Everything before the first testcase, declaration included. The errors count is fixed at 0:
// failed and timed-out tests are both counted under failures.
std::string suite(int failures, int tests, int skipped) {
  return declaration + "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
         "failures=\"" + std::to_string(failures) + "\" tests=\"" + std::to_string(tests) +
         "\" skipped=\"" + std::to_string(skipped) + "\" >";
}

// Unit names split at the last "::", so "a:::b" gives "a:" and "b", and a name without one gets
// the class "crate". Doc test names split at " - " only when that gives exactly two pieces, which
// are then trimmed; otherwise the class is "unknown" and the name stays whole. Integration tests
// keep the full name under a fixed class.
TEST(JunitNames, TakesClassAndCaseFromTheNameByKind) {
  // In the ideographic space row the literal is cut before "a" on purpose: a hex escape takes in
  // as many hex digits as follow, so "\x80a" would be read as one escape.
  const struct {
    const char* name;
    std::string_view test_name;
    TestKind kind;
    JunitNames expected;
  } cases[] = {
      {"unit: module path and function", "kalu21::fabric::tests::r880_mapping_is_a_permutation",
       TestKind::Unit, {"kalu21::fabric::tests", "r880_mapping_is_a_permutation"}},
      {"unit: one module", "tests::it", TestKind::Unit, {"tests", "it"}},
      {"unit: no separator", "lonely", TestKind::Unit, {"crate", "lonely"}},
      {"unit: empty last piece", "a::b::", TestKind::Unit, {"a::b", ""}},
      {"unit: single colons are no separator", "a:b", TestKind::Unit, {"crate", "a:b"}},
      {"unit: three colons", "a:::b", TestKind::Unit, {"a:", "b"}},
      {"integration", "tests::cli::runs", TestKind::Integration, {"integration", "tests::cli::runs"}},
      {"doc test", "src/lib.rs - add (line 5)", TestKind::DocTest, {"src/lib.rs", "add (line 5)"}},
      {"doc test: white space trimmed", " \tsrc/a.rs  -  f (line 1)\xC2\xA0", TestKind::DocTest,
       {"src/a.rs", "f (line 1)"}},
      {"doc test: ideographic space trimmed", "\xE3\x80\x80" "a - b", TestKind::DocTest, {"a", "b"}},
      {"doc test: inner white space kept", "a b - c d", TestKind::DocTest, {"a b", "c d"}},
      {"doc test: no separator", "src/lib.rs", TestKind::DocTest, {"unknown", "src/lib.rs"}},
      {"doc test: three pieces", "a - b - c", TestKind::DocTest, {"unknown", "a - b - c"}},
      {"doc test: dash without spaces", "a-b", TestKind::DocTest, {"unknown", "a-b"}},
      {"doc test: empty halves", " - ", TestKind::DocTest, {"", ""}},
      {"unspecified", "x::y", TestKind::Unspecified, {"unknown", "x::y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(junit_names(c.test_name, c.kind), c.expected);
  }
}

// Descriptors shared by the scripts below. Between them they reach each branch of the class and
// case split: with and without a separator, and each test kind.
const TestDescriptor fabric = unit("kalu21::fabric::tests::r880_mapping_is_a_permutation");
const TestDescriptor instruction = unit(
    "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow");
const TestDescriptor lonely = unit("lonely");
const TestDescriptor cli_runs = with_kind(unit("cli::runs"), TestKind::Integration);
const TestDescriptor doc_add = with_kind(unit("src/lib.rs - add (line 5)"), TestKind::DocTest);
const TestDescriptor doc_odd = with_kind(unit("src/lib.rs"), TestKind::DocTest);
const TestDescriptor loose = with_kind(unit("loose"), TestKind::Unspecified);
const TestDescriptor skipped = unit("skipped").ignored("later");
const TestDescriptor bench_x = benchmark("bench::x");

// Left open after the name attribute, so that each expected text can add its own time and then
// either close the element or give it children.
const std::string fabric_case =
    "<testcase classname=\"kalu21::fabric::tests\" name=\"r880_mapping_is_a_permutation\"";
const std::string instruction_case =
    "<testcase classname=\"kalu21::instruction::tests\" "
    "name=\"scalar_instruction_encoders_preserve_operands_and_reject_overflow\"";

// One scripted run with the exact document it must produce.
struct RunCase {
  const char* name;
  // Matters for passed tests only: a failed test shows its output even when this is false, and a
  // timed-out test shows none even when it is true.
  bool show_output;
  std::vector<RunEvent> script;
  std::string expected;
  // What the finished run must report: false as soon as one test failed or ran out of time, true
  // for ignored tests and for an empty run.
  bool verdict;
};

std::vector<RunCase> run_cases() {
  return {
      {"two passing tests without show_output",
       false,
       concat({{filtered_out(0), run_start(2)}, serial(fabric, outcome::Passed{}, "printed\n"),
               serial(instruction, outcome::Passed{})}),
       suite(0, 2, 0) + fabric_case + " time=\"0\"/>" + instruction_case + " time=\"0\"/>" +
           closing,
       true},
      {"passing output with show_output, times in seconds",
       true,
       {run_start(2), finished(fabric, outcome::Passed{}, "a\nb\n", milliseconds{1} + nanoseconds{500'000}),
        finished(instruction, outcome::Passed{}, "", seconds{2})},
       suite(0, 2, 0) + fabric_case +
           " time=\"0.0015\"><system-out><![CDATA[a]]>&#xA;<![CDATA[b]]>&#xA;<![CDATA[]]>"
           "</system-out></testcase>" +
           instruction_case + " time=\"2\"/>" + closing,
       true},
      {"class and case by kind",
       false,
       {run_start(5), finished(lonely, outcome::Passed{}), finished(cli_runs, outcome::Passed{}),
        finished(doc_add, outcome::Passed{}), finished(doc_odd, outcome::Passed{}),
        finished(loose, outcome::Passed{})},
       suite(0, 5, 0) + "<testcase classname=\"crate\" name=\"lonely\" time=\"0\"/>"
           "<testcase classname=\"integration\" name=\"cli::runs\" time=\"0\"/>"
           "<testcase classname=\"src/lib.rs\" name=\"add (line 5)\" time=\"0\"/>"
           "<testcase classname=\"unknown\" name=\"src/lib.rs\" time=\"0\"/>"
           "<testcase classname=\"unknown\" name=\"loose\" time=\"0\"/>" +
           closing,
       true},
      {"failed tests: output whatever show_output says, none when empty",
       false,
       {run_start(2), finished(fabric, outcome::Failed{}, "boom ]]> <?x?>"),
        finished(instruction, outcome::Failed{}, "", milliseconds{7})},
       suite(2, 2, 0) + fabric_case +
           " time=\"0\"><failure type=\"assert\"/><system-out>"
           "<![CDATA[boom ]]]]><![CDATA[> <]]><![CDATA[?x?>]]></system-out></testcase>" +
           instruction_case + " time=\"0.007\"><failure type=\"assert\"/></testcase>" + closing,
       false},
      {"failure message with quotes and line feeds; the handler's note is not in the output",
       false,
       {run_start(2),
        finished(lonely, outcome::FailedWithMessage{"assertion \"left == right\"\n  left: 1\n"},
                 "printed"),
        finished(fabric, outcome::FailedWithMessage{"a & <b>"})},
       suite(2, 2, 0) +
           "<testcase classname=\"crate\" name=\"lonely\" time=\"0\"><failure message=\"assertion "
           "&quot;left == right&quot;&#xA;  left: 1&#xA;\" type=\"assert\"/><system-out>"
           "<![CDATA[printed]]></system-out></testcase>" +
           fabric_case +
           " time=\"0\"><failure message=\"a &amp; &lt;b&gt;\" type=\"assert\"/></testcase>" +
           closing,
       false},
      {"time limit: no output written",
       true,
       {run_start(1), started(lonely), timed_out(lonely),
        finished(lonely, outcome::TimeLimitExceeded{}, "partial\n", seconds{61})},
       suite(1, 1, 0) +
           "<testcase classname=\"crate\" name=\"lonely\" time=\"61\"><failure type=\"timeout\"/>"
           "</testcase>" +
           closing,
       false},
      {"ignored tests write nothing but count as skipped",
       false,
       {run_start(2), finished(skipped, outcome::Ignored{}), finished(lonely, outcome::Passed{})},
       suite(0, 2, 1) + "<testcase classname=\"crate\" name=\"lonely\" time=\"0\"/>" + closing,
       true},
      {"a test that skipped itself ran: its element says why",
       false,
       {run_start(1), finished(lonely, outcome::Ignored{"no <disk>"}, "printed\n", seconds{2})},
       suite(0, 1, 1) +
           "<testcase classname=\"crate\" name=\"lonely\" time=\"2\">"
           "<skipped message=\"no &lt;disk&gt;\"/></testcase>" +
           closing,
       true},
      {"benchmarks: sum of samples in nanoseconds",
       false,
       {run_start(3), finished(bench_x, outcome::Benchmarked{{2.5, 1, 5e9, 0}}),
        finished(with_kind(benchmark("solo"), TestKind::Unit),
                 outcome::Benchmarked{{1, 0, 1234.5, 9}}),
        finished(with_kind(benchmark("src/b.rs - b (line 2)"), TestKind::DocTest),
                 outcome::Benchmarked{{1, 0, 0.25, 0}}, "", seconds{9})},
       suite(0, 3, 0) +
           "<testcase classname=\"benchmark::bench\" name=\"x\" time=\"5000000000\" />"
           "<testcase classname=\"benchmark::crate\" name=\"solo\" time=\"1234.5\" />"
           "<testcase classname=\"benchmark::src/b.rs\" name=\"b (line 2)\" time=\"0.25\" />" +
           closing,
       true},
      {"no tests",
       false,
       {filtered_out(2), run_start(0)},
       suite(0, 0, 0) + closing,
       true},
  };
}

TEST(JunitReport, WritesTheDocumentOfARun) {
  // Taken by non-const reference because the script is moved into play.
  for (auto& c : run_cases()) {
    SCOPED_TRACE(c.name);
    // The report takes over the sink, while probe.bytes still gives the test access to what was
    // written.
    Probe probe = plain_probe();
    JunitReport report(std::move(probe.sink), c.show_output);
    // The last argument differs from the one in the terminal test below, yet both expect the same
    // text, so it must leave no trace in the document.
    const Played played = play(report, *probe.bytes, std::move(c.script), seconds{1});
    EXPECT_EQ(played.text, c.expected);
    EXPECT_EQ(played.verdict, c.verdict);
  }
}

// Judges the text really written, not the expected constants, so a mistake made in both the report
// and the table would still show up if it broke the XML.
TEST(JunitReport, XmllintAcceptsEveryDocumentOfTheRunCases) {
  KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
  for (auto& c : run_cases()) {
    SCOPED_TRACE(c.name);
    Probe probe = plain_probe();
    JunitReport report(std::move(probe.sink), c.show_output);
    const Played played = play(report, *probe.bytes, std::move(c.script), std::nullopt);
    const judges::ToolResult verdict = judges::xmllint(played.text);
    EXPECT_EQ(verdict.exit_status, 0) << verdict.output << played.text;
  }
}

TEST(JunitReport, HostileNamesMessagesAndOutputStayWellFormedAndReadBack) {
  KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
  // The last "::" splits this into the class a"b&c<d>]]> and a case name holding an escape code,
  // an invalid byte and a line feed.
  const TestDescriptor hostile = unit("a\"b&c<d>]]>::case \x1b[0m <?pi?> \xFF\n\"end\"");
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string message = "expected \"<tag attr='1'>\" & got ]]>\n\x1b[31mred\x1b[0m \xC0";
  const std::string output = "out ]]> <?xml?> & \"q\" <![CDATA[\n\x1b[1m\xFE\r\nlast\x07";
  Probe probe = plain_probe();
  // Output is switched on so that the passed second test writes its output too and can be read
  // back.
  JunitReport report(std::move(probe.sink), true);
  const Played played =
      play(report, *probe.bytes,
           {run_start(2), finished(hostile, outcome::FailedWithMessage{message}, output),
            finished(hostile, outcome::Passed{}, output)},
           std::nullopt);
  // Name, message and output all contain line feeds, so finding just the final one proves that the
  // others were written as references.
  ASSERT_EQ(played.text.find('\n'), played.text.size() - 1) << "one line";
  ASSERT_EQ(played.text.find('\x1b'), std::string::npos);

  const judges::ToolResult verdict = judges::xmllint(played.text);
  // Stops here on failure, as the queries below need a document that parses.
  ASSERT_EQ(verdict.exit_status, 0) << verdict.output << played.text;

  // XPath counts from 1, so this is the failed test and testcase[2] the passed one.
  const std::string first = "/testsuites/testsuite/testcase[1]";
  EXPECT_EQ(judges::xmllint_string(played.text, first + "/@classname"), "a\"b&c<d>]]>");
  // An XML parser turns a raw line feed in an attribute into a space. Getting "\n" back therefore
  // shows that it was written as a reference. The escape code and the invalid byte each come back
  // as one U+FFFD.
  EXPECT_EQ(judges::xmllint_string(played.text, first + "/@name"),
            "case " + fffd + "[0m <?pi?> " + fffd + "\n\"end\"");
  EXPECT_EQ(judges::xmllint_string(played.text, first + "/failure/@message"),
            "expected \"<tag attr='1'>\" & got ]]>\n" + fffd + "[31mred" + fffd + "[0m " + fffd);
  // A parser reads a raw "\r\n" as a single "\n", so the carriage return survives only if it was
  // not written raw.
  const std::string read_output =
      "out ]]> <?xml?> & \"q\" <![CDATA[\n" + fffd + "[1m" + fffd + "\r\nlast" + fffd;
  EXPECT_EQ(judges::xmllint_string(played.text, first + "/system-out"), read_output);
  EXPECT_EQ(judges::xmllint_string(played.text, "/testsuites/testsuite/testcase[2]/system-out"),
            read_output);
}

TEST(JunitReport, WritesOnlyTheDeclarationUntilTheRunFinishes) {
  Probe probe = plain_probe();
  JunitReport report(std::move(probe.sink), true);
  // Stays at its defaults until just before the finish, which shows that the counts in the suite
  // header come from the state given to run_finished and not from the events.
  RunState state;
  EXPECT_TRUE(report.run_started(2, 7).ok());
  EXPECT_TRUE(report.test_started(lonely).ok());
  EXPECT_TRUE(report.test_timed_out(lonely).ok());
  EXPECT_TRUE(report.test_finished(lonely, outcome::Failed{}, seconds{1}, "x", state).ok());
  // Neither a finished test nor a time limit notice may reach the sink yet, because the counts in
  // the header are not known before the end.
  EXPECT_EQ(probe.bytes->data, declaration);

  // Nothing borrowed from the call is kept: the output buffer may be gone
  // by the time the document is written.
  {
    std::string output = "temporary";
    // Without a duration the time is written as 0.
    EXPECT_TRUE(report.test_finished(lonely, outcome::Passed{}, std::nullopt, output, state).ok());
    // Overwrites the buffer after the call returned. The expected document still holds
    // "temporary", so the report must have made its own copy.
    output.assign(output.size(), '#');
  }
  state.total = 2;
  state.failed = 1;
  state.passed = 1;
  const VerdictOrError verdict = report.run_finished(state);
  ASSERT_TRUE(std::holds_alternative<bool>(verdict));
  EXPECT_FALSE(std::get<bool>(verdict));
  EXPECT_EQ(probe.bytes->data,
            suite(1, 2, 0) +
                "<testcase classname=\"crate\" name=\"lonely\" time=\"1\"><failure type=\"assert\"/>"
                "<system-out><![CDATA[x]]></system-out></testcase>"
                "<testcase classname=\"crate\" name=\"lonely\" time=\"0\"><system-out>"
                "<![CDATA[temporary]]></system-out></testcase>" +
                closing);

  // The finished tests were handed over; a second finish has none left.
  probe.bytes->data.clear();
  // The total stays at 2, so the second document has tests="2" in its header although no testcase
  // follows.
  state.failed = 0;
  ASSERT_TRUE(std::holds_alternative<bool>(report.run_finished(state)));
  // The declaration is cut off the expected text because only the start of a run writes it.
  EXPECT_EQ(probe.bytes->data, suite(0, 2, 0).substr(declaration.size()) + closing);
}

// Even the declaration must be absent, so a report used just for discovery leaves its sink empty.
TEST(JunitReport, DiscoveryWritesNothing) {
  Probe probe = plain_probe();
  JunitReport report(std::move(probe.sink), false);
  EXPECT_TRUE(report.discovery_started().ok());
  EXPECT_TRUE(report.test_discovered(lonely, "test").ok());
  EXPECT_TRUE(report.discovery_finished(DiscoveryTally{}).ok());
  EXPECT_EQ(probe.bytes->data, "");
}

TEST(JunitReport, WritesNoControlSequenceOnATerminalSink) {
  for (auto& c : run_cases()) {
    SCOPED_TRACE(c.name);
    Probe probe = marker_probe();
    JunitReport report(std::move(probe.sink), c.show_output);
    EXPECT_EQ(play(report, *probe.bytes, std::move(c.script), std::nullopt).text, c.expected);
  }
}

// A failed write must come back from the call that made it, with its error code intact. At the
// finish the error takes the place of the verdict, so a broken pipe cannot pass for a result.
TEST(JunitReport, ReturnsTheOutputErrorOfAFailedWrite) {
  JunitReport report(std::make_unique<ConsoleSink>(std::make_unique<BrokenSink>(), std::nullopt),
                     false);
  const IoStatus started_status = report.run_started(1, std::nullopt);
  ASSERT_FALSE(started_status.ok());
  EXPECT_EQ(started_status.error().code, EPIPE);
  const VerdictOrError finished_status = report.run_finished(RunState{});
  ASSERT_TRUE(std::holds_alternative<IoError>(finished_status));
  EXPECT_EQ(std::get<IoError>(finished_status).code, EPIPE);
}

TEST(XmlJudge, RejectsDocumentsThatAreNotWellFormed) {
  KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
  // One document for each mistake the report has to avoid: a bare quote in an attribute, a bare
  // ampersand, "]]>" in plain text, a control character and a byte that is not UTF-8.
  const std::string bad[] = {
      "<a b=\"x\"y\"/>", "<a>&</a>", "<a><![CDATA[x]]>]]></a>", "<a>\x1b</a>", "<a>\xFF</a>",
  };
  for (const auto& document : bad) {
    SCOPED_TRACE(document);
    EXPECT_NE(judges::xmllint(document).exit_status, 0);
  }
  // The counter-check: without an accepted document, a judge that rejects everything would pass
  // the loop above.
  EXPECT_EQ(judges::xmllint("<a b=\"&quot;\"><![CDATA[<]]></a>").exit_status, 0);
}

}  // namespace
}  // namespace kalu_test
