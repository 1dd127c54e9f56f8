/*
 * Checks what reaches standard output when a writer is built from run options, and what list_mode
 * prints and logs. Most tests put a temporary file behind descriptor 1, run the code, then restore
 * the descriptor and compare the bytes. The redirect has to exist before the code under test runs,
 * and it has to be finished before any assertion, because GoogleTest reports its failures on
 * standard output too. Fake environments decide whether a terminal description is found, so the
 * colour results do not depend on the terminal of the person running the tests.
 */
#include "reports/make_report_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "entry/list_mode.hpp"
#include "events/report_writer.hpp"
#include "report_test_support.hpp"
#include "reports/json_report.hpp"
#include "reports/junit_report.hpp"
#include "reports/pretty_report.hpp"
#include "reports/terse_report.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

// Points descriptor 1 at a temporary file (or another file) until
// finish(), which gives back what was written there.
class StdoutRedirect {
 public:
  // A null target selects a fresh temporary file that finish() can read back. A given target is
  // opened for writing only, as with /dev/full, where only the failure of the writes matters.
  explicit StdoutRedirect(const char* target = nullptr) {
    // Text still in the stdio buffer belongs to the old standard output. Without this flush it
    // could come out later, in the middle of the captured bytes.
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (target != nullptr) {
      file_ = ::open(target, O_WRONLY | O_CLOEXEC);
    } else {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "kalu-stdout-XXXXXX").string();
      // The file is unlinked right after it is created. It stays usable through the descriptor and
      // leaves no name behind, even when a test stops early.
      file_ = ::mkstemp(pattern.data());
      ::unlink(pattern.c_str());
    }
    ::dup2(file_, 1);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;
  ~StdoutRedirect() { restore(); }

  // Restores descriptor 1 first, so the caller can assert as soon as this returns. A write-only
  // target cannot be read, so the first pread fails and the result is empty.
  std::string finish() {
    restore();
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      // The duplicated descriptors share one file offset, which the writes have left at the end.
      // pread takes its own position, so reading starts at byte 0 without a seek.
      const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  void restore() {
    // A negative saved_ means that descriptor 1 is already back in place. This makes the call from
    // the destructor harmless after finish().
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

  int saved_ = -1;
  int file_ = -1;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalu-list-XXXXXX").string();
    // On failure path_ stays empty. The destructor then removes nothing, and the test that uses
    // the directory checks for the empty path first.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// An environment whose terminal description is the built-in one (ESC [ 3n m
// and ESC [ 0 m), found without any terminfo file.
FakeEnvironment described_terminal() {
  return FakeEnvironment{{"TERM", "kalu-no-such-terminal"},
                         {"TERMINFO_DIRS", "/nonexistent-kalu-terminfo"},
                         {"MSYSCON", "mintty.exe"}};
}
// No terminal description at all.
FakeEnvironment no_terminal() { return FakeEnvironment{}; }

struct ColorDecision {
  ColorMode mode;
  bool no_capture;
  bool terminal;
  bool colored;
};

// Always and Never ignore the other two inputs. Auto gives colour only when the output is a
// terminal and no_capture is off, so a terminal with no_capture set stays plain.
TEST(UseColor, AlwaysNeverAndAuto) {
  const ColorDecision cases[] = {
      {ColorMode::Always, false, false, true}, {ColorMode::Always, true, false, true},
      {ColorMode::Always, true, true, true},   {ColorMode::Never, false, true, false},
      {ColorMode::Never, true, false, false},  {ColorMode::Auto, false, true, true},
      {ColorMode::Auto, true, true, false},    {ColorMode::Auto, false, false, false},
      {ColorMode::Auto, true, false, false},
  };
  for (const ColorDecision& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << ", no_capture "
                                    << c.no_capture << ", terminal " << c.terminal);
    EXPECT_EQ(use_color(c.mode, c.no_capture, c.terminal), c.colored);
  }
}

// Plays `events` through the writer built for `options`, with standard
// output redirected to a file (never a terminal); gives back what reached
// it and the verdict (empty when an operation failed).
Played run_on_stdout(const RunOptions& options, std::size_t name_width, bool parallel,
                     const Environment& env, std::vector<RunEvent> events) {
  // The redirect comes before the writer, so whatever the writer finds out about descriptor 1 when
  // it is built concerns the file and not the real terminal.
  StdoutRedirect redirect;
  std::unique_ptr<ReportWriter> writer = make_report_writer(options, name_width, parallel, env);
  RunState state;
  std::optional<bool> verdict;
  bool ok = true;
  // The && skips the remaining events after the first failure. In that case run_finished is not
  // called either and the verdict stays empty.
  for (RunEvent& e : events) ok = ok && handle_event(std::move(e), state, *writer).ok();
  if (ok) {
    const VerdictOrError finished = writer->run_finished(state);
    if (const bool* passed = std::get_if<bool>(&finished)) verdict = *passed;
  }
  // The writer is still alive when the file is read, so text that it wrote only in its destructor
  // would be missing from the result.
  return {redirect.finish(), verdict};
}

std::string one_passing_test(const RunOptions& options, const Environment& env) {
  const TestDescriptor test = unit("t::x");
  const Played played = run_on_stdout(
      options, 0, false, env, {run_start(1), started(test), finished(test, outcome::Passed{})});
  // An operation that failed leaves the verdict empty, so this comparison catches write errors as
  // well as a wrong verdict.
  EXPECT_EQ(played.verdict, std::optional<bool>(true));
  return played.text;
}

// Colour needs both a setting that allows it and a terminal description. Always overrides the
// redirected output but cannot make up for a missing description, while Auto stays plain because a
// file is not a terminal.
TEST(MakeReportWriter, ColourNeedsTheSettingAndATerminalDescription) {
  const std::string plain =
      "\nrunning 1 test\ntest t::x ... ok\n"
      "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n";
  const std::string coloured =
      "\nrunning 1 test\ntest t::x ... \x1b[32mok\x1b[0m\n"
      "\ntest result: \x1b[32mok\x1b[0m. 1 passed; 0 failed; 0 ignored; 0 measured; "
      "0 filtered out\n\n";
  struct Case {
    const char* name;
    ColorMode mode;
    bool described;
    // Refers to one of the two strings above, which outlive the table.
    const std::string& expected;
  };
  const Case cases[] = {
      {"always, with a description, output redirected", ColorMode::Always, true, coloured},
      {"always, without a description", ColorMode::Always, false, plain},
      {"auto, output is not a terminal", ColorMode::Auto, true, plain},
      {"never", ColorMode::Never, true, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.color = c.mode;
    const FakeEnvironment env = c.described ? described_terminal() : no_terminal();
    EXPECT_EQ(one_passing_test(options, env), c.expected);
  }
}

// The temporary writer lives until the end of each full expression, so the cast looks at a live
// object. Only its dynamic type is checked and nothing is played through it.
TEST(MakeReportWriter, FormatPicksTheWriter) {
  const FakeEnvironment env = no_terminal();
  RunOptions options;
  options.format = ReportFormat::Pretty;
  EXPECT_NE(dynamic_cast<PrettyReport*>(make_report_writer(options, 0, true, env).get()), nullptr);
  options.format = ReportFormat::Terse;
  EXPECT_NE(dynamic_cast<TerseReport*>(make_report_writer(options, 0, true, env).get()), nullptr);
  options.format = ReportFormat::Json;
  EXPECT_NE(dynamic_cast<JsonReport*>(make_report_writer(options, 0, true, env).get()), nullptr);
  options.format = ReportFormat::Junit;
  EXPECT_NE(dynamic_cast<JunitReport*>(make_report_writer(options, 0, true, env).get()), nullptr);
}

// Each option leaves its own trace in the output. Width 6 pads b::x with two spaces, the time
// report adds <0.003s>, and show_output adds the successes sections. Parallel mode lets t::y
// finish first without the start of the benchmark's line already standing in front of it.
TEST(MakeReportWriter, PassesWidthParallelTimeReportAndShowOutput) {
  const TestDescriptor bench = benchmark("b::x");
  const TestDescriptor test = unit("t::y");
  RunOptions options;
  options.color = ColorMode::Never;
  options.show_output = true;
  options.time_report = TimeReportOptions{};
  // A description is available here, so the plain text is due to ColorMode::Never alone.
  const FakeEnvironment env = described_terminal();

  const Played played = run_on_stdout(options, 6, true, env,
                                      {run_start(2), started(bench), started(test),
                                       finished(test, outcome::Passed{}, "out\n", milliseconds(3)),
                                       finished(bench, outcome::Benchmarked{{5.5, 0.25, 0, 0}})});
  EXPECT_EQ(played.verdict, std::optional<bool>(true));
  EXPECT_EQ(played.text, R"(
running 2 tests
test t::y ... ok <0.003s>
test b::x   ... bench:           5.50 ns/iter (+/- 0.25)

successes:

---- t::y stdout ----
out


successes:
    t::y

test result: ok. 1 passed; 0 failed; 0 ignored; 1 measured; 0 filtered out

)");
}

constexpr std::string_view fabric_name = "kalu21::fabric::tests::r880_mapping_is_a_permutation";
constexpr std::string_view encoder_name =
    "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow";

struct ListCase {
  const char* name;
  RunOptions options;
  std::vector<TestDescriptor> registrations;
  std::string expected;
  std::string log;  // expected log file, when options.logfile is set
};

RunOptions listing(ReportFormat format) {
  RunOptions options;
  options.list = true;
  options.format = format;
  options.color = ColorMode::Always;  // never used by a listing
  return options;
}
// Takes the options by value and returns the changed copy, so these helpers can be nested around
// listing() inside the case table.
RunOptions with_filters(RunOptions options, std::vector<std::string> filters, bool exact) {
  options.filters = std::move(filters);
  options.exact = exact;
  return options;
}
RunOptions with_ignored(RunOptions options, IgnoredSelection ignored) {
  options.ignored = ignored;
  return options;
}

TEST(ListTests, ListingInEveryFormat) {
  const std::vector<TestDescriptor> builtin{unit(fabric_name), unit(encoder_name)};
  const std::vector<TestDescriptor> mixed{benchmark("b::a"), benchmark("b::b"), benchmark("b::c"),
                                          unit("t::one")};
  const std::vector<TestDescriptor> with_ignored_test{unit("a::ignored").ignored("slow"),
                                                      unit("a::runs")};
  // The terse listing is exactly these lines. The pretty one adds a blank line and the totals.
  const std::string builtin_lines =
      std::string(fabric_name) + ": test\n" + std::string(encoder_name) + ": test\n";
  const std::string json_ignored =
      R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "a::ignored", "ignore": IGNORE, "ignore_message": "slow", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 }
{ "type": "test", "event": "discovered", "name": "a::runs", "ignore": false, "ignore_message": "", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": COUNT }
)";
  // Fills the two upper-case placeholders. The search is case-sensitive, so the lower-case
  // "ignore" keys are not touched, and 6 and 5 are the lengths of the placeholder words.
  auto json_with = [&](std::string_view ignore, std::string_view count) {
    std::string text = json_ignored;
    text.replace(text.find("IGNORE"), 6, ignore);
    text.replace(text.find("COUNT"), 5, count);
    return text;
  };

  // With nothing selected the pretty listing drops the blank line before the totals, and the terse
  // one prints nothing at all. Filters select but do not reorder: {"t::one", "b::b", "t::one"}
  // lists b::b first, as registered, and t::one once despite the duplicate. Including ignored
  // tests changes both the ignore flag of the entry and the ignored total.
  const ListCase cases[] = {
      {"pretty", listing(ReportFormat::Pretty), builtin,
       builtin_lines + "\n2 tests, 0 benchmarks\n", ""},
      {"junit lists like pretty", listing(ReportFormat::Junit), builtin,
       builtin_lines + "\n2 tests, 0 benchmarks\n", ""},
      {"terse", listing(ReportFormat::Terse), builtin, builtin_lines, ""},
      {"nothing selected", with_filters(listing(ReportFormat::Pretty), {"no-such-test"}, false),
       builtin, "0 tests, 0 benchmarks\n", ""},
      {"terse, nothing selected",
       with_filters(listing(ReportFormat::Terse), {"no-such-test"}, false), builtin, "", ""},
      {"benchmarks", listing(ReportFormat::Pretty), mixed,
       "b::a: benchmark\nb::b: benchmark\nb::c: benchmark\nt::one: test\n"
       "\n1 test, 3 benchmarks\n",
       ""},
      {"exact filters keep the list order",
       with_filters(listing(ReportFormat::Pretty), {"t::one", "b::b", "t::one"}, true), mixed,
       "b::b: benchmark\nt::one: test\n\n1 test, 1 benchmark\n", ""},
      {"ignored tests stay ignored", listing(ReportFormat::Json), with_ignored_test,
       json_with("true", "1"), ""},
      {"included ignored tests count as not ignored",
       with_ignored(listing(ReportFormat::Json), IgnoredSelection::Include), with_ignored_test,
       json_with("false", "0"), ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The listing asks for colour and a description is available, so these cases also show that a
    // listing stays free of control sequences.
    const FakeEnvironment env = described_terminal();
    StdoutRedirect redirect;
    const IoStatus status = list_mode(c.options, c.registrations, env);
    // Ends the redirect before the assertions, whose messages would otherwise go into the
    // temporary file.
    const std::string out = redirect.finish();
    ASSERT_TRUE(status.ok()) << status.error().debug_string();
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ListTests, LogFileGetsOneLinePerListedEntry) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<TestDescriptor> mixed{benchmark("b::a"), unit("t::one"), unit("t::two")};
  struct Case {
    const char* name;
    ReportFormat format;
    // Matched as part of a name: t::o is found in t::one but not in t::two, so only the former is
    // missing from the log.
    std::vector<std::string> skip;
    const char* log;
  };
  const Case cases[] = {
      {"pretty", ReportFormat::Pretty, {}, "benchmark b::a\ntest t::one\ntest t::two\n"},
      {"json", ReportFormat::Json, {}, "benchmark b::a\ntest t::one\ntest t::two\n"},
      {"skipped entries are not logged",
       ReportFormat::Terse,
       {"t::o"},
       "benchmark b::a\ntest t::two\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path log = dir.path() / "list.log";
    {
      // The leftover line must be gone afterwards, so the log has to be emptied when it is opened
      // and not appended to. The inner scope closes the stream before list_mode opens the same
      // path.
      std::ofstream stale(log);
      stale << "left over from an earlier run\n";
    }
    RunOptions options = listing(c.format);
    options.logfile = log.string();
    options.skip = c.skip;
    StdoutRedirect redirect;
    const IoStatus status = list_mode(options, mixed, no_terminal());
    redirect.finish();
    ASSERT_TRUE(status.ok()) << status.error().debug_string();
    EXPECT_EQ(read_file(log), c.log);
  }
}

// The log has to be opened before the first line is printed. Otherwise a failed run would leave
// part of a listing on standard output.
TEST(ListTests, LogFileThatCannotBeCreatedStopsBeforeAnyOutput) {
  RunOptions options = listing(ReportFormat::Pretty);
  options.logfile = "/nonexistent-kalu-directory/list.log";
  StdoutRedirect redirect;
  const IoStatus status =
      list_mode(options, std::vector<TestDescriptor>{unit("a")}, no_terminal());
  const std::string out = redirect.finish();
  ASSERT_FALSE(status.ok());
  // The directory in the path does not exist, so creating the file fails with ENOENT.
  EXPECT_EQ(status.error().code, ENOENT);
  EXPECT_EQ(out, "");
}

TEST(ListTests, OutputErrorIsReturned) {
  // Each write to this device fails with ENOSPC, and list_mode must return that code instead of
  // reporting success.
  StdoutRedirect redirect("/dev/full");
  const IoStatus status = list_mode(listing(ReportFormat::Pretty),
                                     std::vector<TestDescriptor>{unit("a")}, no_terminal());
  redirect.finish();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ENOSPC);
}

}  // namespace
}  // namespace kalu_test
