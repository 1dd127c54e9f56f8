// Surroundings that must not decide a run: terminal descriptions with
// padding delays or strings that cannot be expanded, and a standard output
// that is non-blocking and read slowly. Each run passes and its whole report
// arrives, exit status 0.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../fixtures/hostile_output/large_report_lines.hpp"
#include "../unit/reports/terminfo_tools.hpp"
#include "cases.hpp"
#include "required_tool.hpp"

namespace kalu_e2e {
namespace {

namespace terminfo = kalu_test::terminfo_testing;

const std::string permutation = "kalu21::fabric::tests::r880_mapping_is_a_permutation";
const std::string encoders =
    "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow";

// The default report of the two built-in tests, each "ok" framed by
// `before` and `after`.
std::string built_in_report(const std::string& before, const std::string& after) {
  const std::string ok = before + "ok" + after;
  return "\nrunning 2 tests\ntest " + permutation + " ... " + ok + "\ntest " + encoders + " ... " +
         ok + "\n\ntest result: " + ok +
         ". 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>\n\n";
}

struct HostileTerminal {
  std::string name;
  std::string term;
  // terminfo source compiled into a private database; empty: the host's
  // own database.
  std::string source;
  std::map<std::string, std::string> extra_env;
  std::string green;  // what comes before each "ok"
  std::string reset;  // what comes after it
};

void PrintTo(const HostileTerminal& c, std::ostream* os) { *os << c.name; }

class HostileTerminalEntry : public ::testing::TestWithParam<HostileTerminal> {};

TEST_P(HostileTerminalEntry, NeverDecidesTheRun) {
  const HostileTerminal& c = GetParam();
  ProcessSpec request;
  request.program = bin_dir() + "/kalu-target";
  request.args = {"--color", "always"};
  request.env = base_env();
  request.env["TERM"] = c.term;
  for (const auto& [name, value] : c.extra_env) request.env[name] = value;
  terminfo::TempDir database;
  if (c.source.empty()) {
    // The issue's own reproducers live in the host's database.
    KALU_REQUIRE_TOOL("infocmp", "ncurses-bin");
    KALU_REQUIRE_INSTALLED(terminfo::run_tool({"infocmp", c.term}).exit_status == 0,
                           "the terminfo entry " + c.term, "ncurses-term");
  } else {
    KALU_REQUIRE_TOOL("tic", "ncurses-bin");
    ASSERT_TRUE(terminfo::compile_entries(database.path(), c.source, false));
    request.env["TERMINFO"] = database.str();
  }
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(normalise(r.out), built_in_report(c.green, c.reset));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTerminalEntry,
    ::testing::Values(
        // No colours, and a reset that ends in a delay of 2 ms: the delay is
        // never sent.
        HostileTerminal{"vt100_reset_with_padding", "vt100", "", {}, "", "\x1b[m\x0f"},
        // Its reset ends in ESC '%'. It takes no parameters, so the '%' is
        // no code but a byte for the terminal, sent as tput sends it.
        HostileTerminal{"tvi9065_reset_ending_in_percent", "tvi9065", "", {}, "", "\x1bG0\x1b%"},
        HostileTerminal{"delays_of_every_form",
                        "kt-delays",
                        "kt-delays|delays everywhere,\n"
                        "\tcolors#8, setaf=$<1.5>\\E[3%p1%dm$<5*>, setab=\\E[4%p1%dm,\n"
                        "\tsgr0=\\E[m$<2/>$<.5*/>,\n",
                        {},
                        "\x1b[32m",
                        "\x1b[m"},
        HostileTerminal{"colour_string_that_does_not_expand",
                        "kt-bad-setaf",
                        "kt-bad-setaf|broken colour,\n"
                        "\tcolors#8, setaf=\\E[3%p1%dm%, setab=\\E[4%p1%dm, sgr0=\\E[m,\n",
                        {},
                        "",
                        ""},
        HostileTerminal{"reset_that_does_not_expand",
                        "kt-bad-sgr",
                        "kt-bad-sgr|broken reset,\n"
                        "\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,\n"
                        "\tsgr=\\E[0%?%p1%t;7%;m%z, op=\\E[39;49m,\n",
                        {},
                        "",
                        ""},
        // An unusable entry counts as absent, so the built-in description
        // for mintty applies as it would without one.
        HostileTerminal{"unusable_entry_under_mintty",
                        "kt-bad-colour",
                        "kt-bad-colour|broken colour,\n"
                        "\tcolors#8, setaf=\\E[3%p1%z, setab=\\E[4%p1%dm, sgr0=\\E[m,\n",
                        {{"MSYSCON", "mintty.exe"}},
                        "\x1b[32m",
                        "\x1b[0m"}),
    [](const auto& info) { return info.param.name; });

// What tput sends for vt100's reset is what the report uses.
TEST(HostileTerminalEntry, Vt100ResetIsWhatTputSends) {
  KALU_REQUIRE_TOOL("tput", "ncurses-bin");
  const auto tput = terminfo::run_tool({"tput", "sgr0"}, {"TERM=vt100"});
  ASSERT_EQ(tput.exit_status, 0);
  EXPECT_EQ(tput.out, "\x1b[m\x0f");
}

struct SlowReaderCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

void PrintTo(const SlowReaderCase& c, std::ostream* os) { *os << c.name; }

// The successes section (the large output included) and the summary, the
// same in both formats.
std::string large_report_successes() {
  return "successes:\n\n"
         "---- large::b_prints_256_kib stdout ----\n" +
         large_report::all_lines() +
         "\n"
         "\nsuccesses:\n"
         "    large::a_passes\n"
         "    large::b_prints_256_kib\n"
         "    large::c_passes\n"
         "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
         "finished in <T>\n\n";
}

std::string large_report_pretty() {
  return "\nrunning 3 tests\n"
         "test large::a_passes ... ok\n"
         "test large::b_prints_256_kib ... ok\n"
         "test large::c_passes ... ok\n"
         "\n" +
         large_report_successes();
}

std::string large_report_terse() { return "\nrunning 3 tests\n...\n" + large_report_successes(); }

// Without capture the test's own lines go to standard output as they are
// printed, between its line head and its result word.
std::string large_report_uncaptured() {
  return "\nrunning 3 tests\n"
         "test large::a_passes ... ok\n"
         "test large::b_prints_256_kib ... " +
         large_report::all_lines() +
         "ok\n"
         "test large::c_passes ... ok\n"
         "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
         "finished in <T>\n\n";
}

class NonBlockingStdout : public ::testing::TestWithParam<SlowReaderCase> {};

// The parent shares a non-blocking pipe and reads it slowly: the runner
// finds it full after 64 KiB and must wait, not fail.
TEST_P(NonBlockingStdout, WholeReportArrives) {
  const SlowReaderCase& c = GetParam();
  ProcessSpec request;
  request.program = bin_dir() + "/fixture-large-report";
  request.args = c.args;
  request.env = base_env();
  request.stdout_mode = ProcessSpec::Stdout::SlowNonBlockingPipe;
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  const std::string out = normalise(r.out);
  EXPECT_EQ(out.size(), c.out.size());
  EXPECT_TRUE(out == c.out) << "the report differs; its end: "
                            << out.substr(out.size() > 400 ? out.size() - 400 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonBlockingStdout,
    ::testing::Values(SlowReaderCase{"pretty", {"--show-output"}, large_report_pretty()},
                      SlowReaderCase{"terse",
                                     {"--show-output", "--format", "terse"},
                                     large_report_terse()},
                      SlowReaderCase{"uncaptured", {"--nocapture"}, large_report_uncaptured()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
