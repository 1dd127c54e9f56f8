#include "reports/junit_file_report.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "external_judges.hpp"
#include "reports/report_fan_out.hpp"
#include "report_test_support.hpp"
#include "required_tool.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;
namespace fs = std::filesystem;

TEST(FailureText, TakesTheMessageLineBelowTheFirstReport) {
  const std::string report =
      "thread 'a::b' (7) panicked at a.cpp:3:5:\nassertion `left == right` failed\n  left: 1\n";
  const struct {
    const char* name;
    TestOutcome outcome;
    std::string output;
    FailureText expected;
  } cases[] = {
      {"a report after printed lines", outcome::Failed{}, "printed\n\n" + report,
       {"assertion `left == right` failed", report}},
      {"the first of two reports", outcome::Failed{},
       report + "\nthread 'helper' (8) panicked at b.cpp:1:1:\nsecond\n",
       {"assertion `left == right` failed",
        report + "\nthread 'helper' (8) panicked at b.cpp:1:1:\nsecond\n"}},
      {"printed text that only looks like a report", outcome::Failed{},
       "said ) panicked at x\n" + report, {"assertion `left == right` failed", report}},
      {"a report without a message line", outcome::Failed{},
       "thread 'a' (1) panicked at a.cpp:1:1:",
       {"thread 'a' (1) panicked at a.cpp:1:1:", "thread 'a' (1) panicked at a.cpp:1:1:"}},
      {"no report", outcome::Failed{}, "just output\n", {"test failed", "test failed"}},
      {"a note without a report", outcome::FailedWithMessage{"test did not panic as expected at a.cpp:1:2"},
       "no newline",
       {"test did not panic as expected at a.cpp:1:2",
        "note: test did not panic as expected at a.cpp:1:2"}},
      {"a note after a report", outcome::FailedWithMessage{"panic did not contain expected string\n      panic message: \"x\""},
       report,
       {"assertion `left == right` failed",
        report + "note: panic did not contain expected string\n      panic message: \"x\""}},
      {"time limit", outcome::TimeLimitExceeded{}, "",
       {"time limit exceeded", "time limit exceeded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_text(c.outcome, c.output), c.expected);
  }
}

// Every call is a millisecond after the one before, so times are exact: a
// test's start and result are one call apart, and the suite's time counts
// every call after the run's start (a test's start and result, every publish).
std::int64_t steady_calls = 0;
std::chrono::steady_clock::time_point ticking_steady() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(++steady_calls));
}
std::chrono::system_clock::time_point fixed_wall() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797450694));
}

class JunitFileReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    steady_calls = 0;
    std::string pattern = (fs::temp_directory_path() / "kalu-junit-file-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::unique_ptr<JunitFileReport> writer(std::string suite = "port_tests") {
    auto created = ReportFile::create(path().string());
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ReportFile>>(created));
    return std::make_unique<JunitFileReport>(
        std::get<std::unique_ptr<ReportFile>>(std::move(created)), std::move(suite),
        ReportClocks{&ticking_steady, &fixed_wall});
  }
  fs::path path() const { return dir_ / "report.xml"; }
  std::string content() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

const TestDescriptor passes = unit("port::passes");
const TestDescriptor fails = unit("port::fails");
const TestDescriptor skipped = [] {
  TestDescriptor d = unit("port::skipped");
  d.ignore = true;
  d.ignore_message = "needs <the> card";
  return d;
}();
const TestDescriptor skipped_plain = [] {
  TestDescriptor d = unit("port::skipped_plain");
  d.ignore = true;
  return d;
}();
const TestDescriptor slow = unit("slow");
const TestDescriptor speed = benchmark("port::speed");

TEST_F(JunitFileReportTest, EveryOutcomeWithTimesOutputAndMessages) {
  auto report = writer();
  StringSink unused;
  const Played played = play(
      *report, unused,
      concat({{filtered_out(2), run_start(6)},
              serial(passes, outcome::Passed{}, "hello\n"),
              serial(fails, outcome::Failed{},
                     "before\n\nthread 'port::fails' (9) panicked at p.cpp:4:2:\nboom ]]> x\n"),
              serial(skipped, outcome::Ignored{}),
              serial(skipped_plain, outcome::Ignored{}),
              serial(slow, outcome::TimeLimitExceeded{}, "", milliseconds(1500)),
              serial(speed, outcome::Benchmarked{BenchSamples{1000, 20, 2.5e9, 0}})}),
      std::nullopt);
  EXPECT_EQ(played.verdict, false);
  EXPECT_EQ(content(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"port_tests\" tests=\"6\" failures=\"2\" errors=\"0\" "
            "time=\"0.019\">\n"
            "<testsuite name=\"port_tests\" tests=\"6\" failures=\"2\" errors=\"0\" skipped=\"2\" "
            "time=\"0.019\" timestamp=\"2026-12-16T19:51:34\">\n"
            "<testcase classname=\"port\" name=\"passes\" time=\"0.001\">"
            "<system-out><![CDATA[hello]]>&#xA;<![CDATA[]]></system-out></testcase>\n"
            "<testcase classname=\"port\" name=\"fails\" time=\"0.001\">"
            "<failure message=\"boom ]]&gt; x\" type=\"assert\">"
            "<![CDATA[thread 'port::fails' (9) panicked at p.cpp:4:2:]]>&#xA;"
            "<![CDATA[boom ]]]]><![CDATA[> x]]>&#xA;<![CDATA[]]></failure>"
            "<system-out><![CDATA[before]]>&#xA;&#xA;"
            "<![CDATA[thread 'port::fails' (9) panicked at p.cpp:4:2:]]>&#xA;"
            "<![CDATA[boom ]]]]><![CDATA[> x]]>&#xA;<![CDATA[]]></system-out></testcase>\n"
            "<testcase classname=\"port\" name=\"skipped\" time=\"0.001\">"
            "<skipped><![CDATA[needs <the> card]]></skipped></testcase>\n"
            "<testcase classname=\"port\" name=\"skipped_plain\" time=\"0.001\"><skipped/>"
            "</testcase>\n"
            "<testcase classname=\"crate\" name=\"slow\" time=\"1.5\">"
            "<failure message=\"time limit exceeded\" type=\"timeout\">"
            "<![CDATA[time limit exceeded]]></failure></testcase>\n"
            "<testcase classname=\"port\" name=\"speed\" time=\"2.5\">"
            "<system-out><![CDATA[      1,000.00 ns/iter (+/- 20.00)]]>&#xA;<![CDATA[]]></system-out>"
            "</testcase>\n"
            "</testsuite>\n</testsuites>\n");
}

// An interruption between two tests: the document of the tests that had
// finished, with their totals; the run's own finish then changes nothing.
TEST_F(JunitFileReportTest, InterruptedRunLeavesWhatHadFinished) {
  auto report = writer("p");
  RunState state;
  for (RunEvent& e : concat({{filtered_out(0), run_start(3)},
                             serial(passes, outcome::Passed{}),
                             serial(fails, outcome::Failed{}),
                             {started(skipped)}})) {
    ASSERT_TRUE(handle_event(std::move(e), state, *report).ok());
  }
  finish_report_files_now();
  const std::string interrupted = content();
  EXPECT_EQ(interrupted,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"p\" tests=\"2\" failures=\"1\" errors=\"0\" "
            "time=\"0.007\">\n"
            "<testsuite name=\"p\" tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"0\" "
            "time=\"0.007\" timestamp=\"2026-12-16T19:51:34\">\n"
            "<testcase classname=\"port\" name=\"passes\" time=\"0.001\"></testcase>\n"
            "<testcase classname=\"port\" name=\"fails\" time=\"0.001\">"
            "<failure message=\"test failed\" type=\"assert\"><![CDATA[test failed]]></failure>"
            "</testcase>\n"
            "</testsuite>\n</testsuites>\n");
  ASSERT_TRUE(handle_event(finished(skipped, outcome::Ignored{}), state, *report).ok());
  (void)report->run_finished(state);
  EXPECT_EQ(content(), interrupted);
}

// Names in GoogleTest's form are split where GoogleTest's own report splits
// them; a name with "::" keeps the console document's split, a '.' in it
// included, and a name with neither keeps its class "crate".
TEST_F(JunitFileReportTest, NamesInGoogleTestsFormKeepItsClassAndCaseNames) {
  const struct {
    const char* name;
    const char* element;
  } cases[] = {
      {"Suite.Name", "<testcase classname=\"Suite\" name=\"Name\""},
      {"Prefix/Suite.Name/Param", "<testcase classname=\"Prefix/Suite\" name=\"Name/Param\""},
      {"Suite/0.Name", "<testcase classname=\"Suite/0\" name=\"Name\""},
      {"port::v1.2::reads", "<testcase classname=\"port::v1.2\" name=\"reads\""},
      {"slow", "<testcase classname=\"crate\" name=\"slow\""},
      {"ends_with.", "<testcase classname=\"crate\" name=\"ends_with.\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = writer();
    StringSink unused;
    (void)play(*report, unused,
               concat({{filtered_out(0), run_start(1)}, serial(unit(c.name), outcome::Passed{})}),
               std::nullopt);
    EXPECT_NE(content().find(c.element), std::string::npos) << content();
  }
}

TEST_F(JunitFileReportTest, AnEmptyRunIsAWholeDocument) {
  KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
  auto report = writer("a \"quoted\" & <odd> name");
  StringSink unused;
  EXPECT_EQ(play(*report, unused, {filtered_out(1), run_start(0)}, std::nullopt).verdict, true);
  const judges::ToolResult parsed = judges::run_tool("xmllint --noout -", content());
  EXPECT_EQ(parsed.exit_status, 0) << parsed.output << content();
  EXPECT_NE(content().find("name=\"a &quot;quoted&quot; &amp; &lt;odd&gt; name\" tests=\"0\""),
            std::string::npos)
      << content();
}

// A writer that records what it is told and can be made to fail.
class Recorder final : public ReportWriter {
 public:
  Recorder(std::vector<std::string>& log, std::string name, bool broken, bool verdict)
      : log_(log), name_(std::move(name)), broken_(broken), verdict_(verdict) {}
  IoStatus note(std::string what) {
    log_.push_back(name_ + " " + what);
    if (broken_) return IoError::from_errno(EPIPE);
    return {};
  }
  IoStatus discovery_started() override { return note("discovery_started"); }
  IoStatus test_discovered(const TestDescriptor& d, std::string_view) override {
    return note("discovered " + std::string(d.name));
  }
  IoStatus discovery_finished(const DiscoveryTally&) override { return note("discovery_finished"); }
  IoStatus run_started(std::size_t n, std::optional<std::uint64_t>) override {
    return note("run_started " + std::to_string(n));
  }
  IoStatus test_started(const TestDescriptor& d) override {
    return note("started " + std::string(d.name));
  }
  IoStatus test_timed_out(const TestDescriptor& d) override {
    return note("timed_out " + std::string(d.name));
  }
  IoStatus test_finished(const TestDescriptor& d, const TestOutcome&,
                         std::optional<std::chrono::nanoseconds>, std::string_view output,
                         const RunState&) override {
    return note("finished " + std::string(d.name) + " " + std::string(output));
  }
  VerdictOrError run_finished(const RunState&) override {
    if (IoStatus s = note("run_finished"); !s.ok()) return s.error();
    return verdict_;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool broken_;
  bool verdict_;
};

TEST(ReportFanOut, EveryWriterGetsEveryEventEvenAfterAnotherFailed) {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<ReportWriter>> writers;
  writers.push_back(std::make_unique<Recorder>(log, "console", true, true));
  writers.push_back(std::make_unique<Recorder>(log, "file", false, false));
  ReportFanOut fan_out(std::move(writers));
  RunState state;
  const IoStatus started = fan_out.run_started(2, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, EPIPE);
  (void)fan_out.test_started(passes);
  (void)fan_out.test_timed_out(passes);
  (void)fan_out.test_finished(passes, outcome::Passed{}, std::nullopt, "out", state);
  const VerdictOrError verdict = fan_out.run_finished(state);
  ASSERT_TRUE(std::holds_alternative<IoError>(verdict));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "console run_started 2", "file run_started 2",
                     "console started port::passes", "file started port::passes",
                     "console timed_out port::passes", "file timed_out port::passes",
                     "console finished port::passes out", "file finished port::passes out",
                     "console run_finished", "file run_finished"}));
}

TEST(ReportFanOut, TheFirstWriterGivesTheVerdictTheFirstErrorWins) {
  const struct {
    const char* name;
    bool first_broken, first_verdict, second_broken, second_verdict;
    std::optional<bool> expected;  // nothing: an error
  } cases[] = {
      {"first passes, second fails", false, true, false, false, true},
      {"first fails, second passes", false, false, false, true, false},
      {"second broken", false, true, true, true, std::nullopt},
      {"first broken", true, true, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<ReportWriter>> writers;
    writers.push_back(std::make_unique<Recorder>(log, "a", c.first_broken, c.first_verdict));
    writers.push_back(std::make_unique<Recorder>(log, "b", c.second_broken, c.second_verdict));
    ReportFanOut fan_out(std::move(writers));
    const VerdictOrError verdict = fan_out.run_finished(RunState{});
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<bool>(verdict));
      EXPECT_EQ(std::get<bool>(verdict), *c.expected);
    } else {
      EXPECT_TRUE(std::holds_alternative<IoError>(verdict));
    }
    EXPECT_EQ(log.size(), 2u);
  }
}

}  // namespace
}  // namespace kalu_test
