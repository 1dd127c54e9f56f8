// The runner on fixture programs: every outcome, fail-fast, time limits,
// the terse format, the failure hook, and standard output that cannot be
// written.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// Runs the fixture programs with many options and settings and compares standard output, standard
// error and the way the process ended. cases() builds the table from the shared texts above it and
// from golden files, and the Runner suite passes each row to run_case. This environment opens the
// experimental gate for rows that also pass -Z unstable-options. It is built during static
// initialisation, so env_with must not depend on namespace-scope objects of another source file
// that may not be constructed yet.
const auto experimental = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}});

// Builds the expected progress dots of the terse format. n must not be negative: the cast would
// turn -1 into a huge size and the string constructor would throw.
std::string dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

// Without capture, a test's output goes straight to the streams: with one
// worker it lands between the test's line head and its result word, and
// failure reports go to standard error as they happen.
const std::string no_capture_out =
    "\nrunning 3 tests\ntest outcomes::fails_with_message ... FAILED\n"
    "test outcomes::passes_with_output ... hello from a passing test\nok\n"
    "test outcomes::prints_from_threads ... main part\nfrom a started thread\nok\n"
    "\nfailures:\n\nfailures:\n    outcomes::fails_with_message\n\ntest result: FAILED. "
    "2 passed; 1 failed; 0 ignored; 0 measured; 16 filtered out; finished in <T>\n\n";
// Standard error has a pipe of its own, so this text is compared apart from no_capture_out and
// says nothing about how the two streams interleave. The thread id and the column vary between
// runs and compilers and stand here as <TID> and <C>. The failure message appears unescaped, with
// its quotes, backslash and line feed as they are.
const std::string no_capture_err =
    "\nthread 'outcomes::fails_with_message' (<TID>) panicked at "
    "tests/fixtures/runner/outcomes.cpp:24:<C>:\nthe \"message\" with a \\ and\na second line\n"
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\nto stderr\n";

std::vector<Case> cases() {
  const auto env = base_env();
  const auto one_process = env_with({{"KALU_TEST_ISOLATION", "off"}});
  return {
      {"every_outcome_serially", "fixture-outcomes", {}, env, golden("outcomes_serial.out"),
       text(""), 101},
      {"every_outcome_in_parallel", "fixture-outcomes", {}, env_with({{"KALU_TEST_THREADS", "4"}}),
       golden("outcomes_parallel.out"), text(""), 101, 0, true},
      {"show_output_of_passing_tests", "fixture-outcomes",
       {"--show-output", "--exact", "outcomes::passes", "outcomes::passes_with_output",
        "outcomes::prints_from_threads", "outcomes::fails_with_check"},
       env,
       golden("outcomes_show_output.out"), text(""), 101},
      {"no_capture_prints_in_place", "fixture-outcomes",
       {"--no-capture", "--exact", "outcomes::passes_with_output", "outcomes::fails_with_message",
        "outcomes::prints_from_threads"},
       env, text(no_capture_out), text(no_capture_err), 101},
      {"no_capture_setting_even_when_empty", "fixture-outcomes",
       {"--exact", "outcomes::passes_with_output", "outcomes::fails_with_message",
        "outcomes::prints_from_threads"},
       env_with({{"KALU_TEST_NOCAPTURE", ""}}), text(no_capture_out), text(no_capture_err), 101},
      {"no_capture_setting_zero_keeps_capture", "fixture-outcomes",
       {"--exact", "outcomes::passes_with_output"}, env_with({{"KALU_TEST_NOCAPTURE", "0"}}),
       text("\nrunning 1 test\ntest outcomes::passes_with_output ... ok\n\ntest result: ok. "
            "1 passed; 0 failed; 0 ignored; 0 measured; 18 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"unsorted_registrations_run_in_name_order", "fixture-unsorted", {}, env,
       text("\nrunning 3 tests\ntest a::first ... ok\ntest m::middle ... ok\ntest z::last ... ok\n"
            "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in <T>\n\n"),
       text(""), 0},
      {"unsorted_registrations_exact_filters", "fixture-unsorted",
       {"--exact", "z::last", "a::first", "--list"}, env,
       text("a::first: test\nz::last: test\n\n2 tests, 0 benchmarks\n"), text(""), 0},
      {"include_ignored_runs_them", "fixture-outcomes",
       {"--include-ignored", "--exact", "outcomes::ignored_plain", "outcomes::ignored_with_reason"},
       env,
       text("\nrunning 2 tests\ntest outcomes::ignored_plain ... ok\n"
            "test outcomes::ignored_with_reason ... ok\n\ntest result: ok. 2 passed; 0 failed; "
            "0 ignored; 0 measured; 17 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"exclude_should_panic", "fixture-outcomes",
       {"-Z", "unstable-options", "--exclude-should-panic", "must_fail"}, experimental,
       text("\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
            "19 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"fail_fast_stops_after_the_first_failure", "fixture-outcomes",
       {"-Z", "unstable-options", "--fail-fast"}, experimental, golden("outcomes_fail_fast.out"),
       text(""), 101},
      {"fail_fast_needs_the_gate", "fixture-outcomes", {"--fail-fast"}, env, text(""),
       text("error: The \"fail-fast\" flag is accepted only by experimental builds with -Z "
            "unstable-options\n"),
       101},
      {"ensure_time_fails_a_slow_test", "fixture-outcomes",
       {"-Z", "unstable-options", "--ensure-time", "--exact", "outcomes::passes",
        "outcomes::sleeps_a_while"},
       env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_TIME_UNIT", "10,100"}}),
       text("\nrunning 2 tests\ntest outcomes::passes ... ok <D>\n"
            "test outcomes::sleeps_a_while ... FAILED (time limit exceeded) <D>\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n"
            "    outcomes::sleeps_a_while\n\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; "
            "0 measured; 17 filtered out; finished in <T>\n\n"),
       text(""), 101},
      {"report_time_only_reports", "fixture-outcomes",
       {"-Z", "unstable-options", "--report-time", "--exact", "outcomes::sleeps_a_while"},
       env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_TIME_UNIT", "10,100"}}),
       text("\nrunning 1 test\ntest outcomes::sleeps_a_while ... ok <D>\n\ntest result: ok. "
            "1 passed; 0 failed; 0 ignored; 0 measured; 18 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"malformed_time_setting", "fixture-outcomes", {"-Z", "unstable-options", "--report-time"},
       env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_TIME_UNIT", "100,50"}}), text(""),
       golden("malformed_time_setting.err"), 101},
      {"invalid_thread_count_setting", "fixture-outcomes", {},
       env_with({{"KALU_TEST_THREADS", "zero"}}), text(""), golden("invalid_thread_count.err"),
       101},
      // In one process an uncatchable failure aborts after the test's output
      // and its report; in a child it fails the test and the run goes on.
      {"terminating_test_aborts_after_its_output", "fixture-outcomes",
       {"--ignored", "--exact", "outcomes::terminates"}, one_process,
       text("\nrunning 1 test\ntest outcomes::terminates ... captured before terminating\n"),
       golden("terminates.err"), -1, SIGABRT},
      {"terminating_test_fails_in_a_child", "fixture-outcomes",
       {"--include-ignored", "--exact", "outcomes::terminates", "outcomes::passes"}, env,
       text("\nrunning 2 tests\ntest outcomes::passes ... ok\n"
            "test outcomes::terminates ... captured before terminating\nFAILED\n"
            "\nfailures:\n\nfailures:\n    outcomes::terminates\n\ntest result: FAILED. "
            "1 passed; 1 failed; 0 ignored; 0 measured; 17 filtered out; finished in <T>\n\n"),
       golden("terminates.err"), 101},
      {"terse_progress_of_200_tests", "fixture-many-200", {"-q"}, env,
       text("\nrunning 200 tests\n" + dots(87) + " 87/200\n" + dots(87) + " 174/200\n" + dots(26) +
            "\ntest result: ok. 200 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in <T>\n\n"),
       text(""), 0},
      {"terse_with_the_fourth_of_ten_failing", "fixture-many-10-fourth-fails", {"-q"}, env,
       golden("terse_fourth_fails.out"), text(""), 101},
      {"json_run", "kalu-target", {"-Z", "unstable-options", "--format", "json"}, experimental,
       golden("json_run.out"), text(""), 0},
      {"json_list", "fixture-outcomes", {"-Z", "unstable-options", "--format", "json", "--list",
                                         "ignored"},
       experimental, golden("json_list.out"), text(""), 0},
      {"junit_run", "fixture-outcomes", {"-Z", "unstable-options", "--format", "junit"},
       experimental, golden("junit_run.out"), text(""), 101},
      {"junit_list_uses_the_pretty_listing", "kalu-target",
       {"-Z", "unstable-options", "--format", "junit", "--list"}, experimental,
       text("kalu21::fabric::tests::r880_mapping_is_a_permutation: test\n"
            "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_"
            "reject_overflow: test\n\n2 tests, 0 benchmarks\n"),
       text(""), 0},
      {"shuffle_seed_option", "kalu-target", {"-Z", "unstable-options", "--shuffle-seed", "1"},
       experimental, golden("shuffle_seed_1.out"), text(""), 0},
      {"shuffle_seed_setting_gives_the_same_order", "kalu-target", {"-Z", "unstable-options"},
       env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_SHUFFLE_SEED", "1"}}),
       golden("shuffle_seed_1.out"), text(""), 0},
      {"shuffle_seed_setting_needs_the_gate", "kalu-target", {},
       env_with({{"KALU_TEST_SHUFFLE_SEED", "1"}}),
       text("\nrunning 2 tests\ntest kalu21::fabric::tests::r880_mapping_is_a_permutation ... ok\n"
            "test kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_"
            "reject_overflow ... ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; "
            "0 measured; 0 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"shuffle_seed_setting_must_be_a_number", "kalu-target", {"-Z", "unstable-options"},
       env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_SHUFFLE_SEED", "x1"}}), text(""),
       golden("shuffle_seed_not_a_number.err"), 101},
      {"json_needs_the_gate", "kalu-target", {"-q", "--format", "json"}, env, text(""),
       text("error: The \"json\" format is accepted only by experimental builds with -Z "
            "unstable-options\n"),
       101},
  };
}

// The suite name must differ from that of a fixture in any other file linked into the same
// program, because this class is local to its file.
class Runner : public ::testing::TestWithParam<Case> {};

TEST_P(Runner, Runs) { run_case(GetParam()); }

// GoogleTest calls cases() when it registers the tests, after the constants of this file are
// constructed, and ValuesIn copies the rows, so the returned vector need not outlive the call. A
// single row can be run with a filter such as --gtest_filter=Cases/Runner.Runs/json_run.
INSTANTIATE_TEST_SUITE_P(Cases, Runner, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
