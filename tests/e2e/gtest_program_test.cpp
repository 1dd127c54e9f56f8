// The compatible front's program side: its flags (and their environment
// forms) beside the runner's options, the list by suites, repeats, shuffles
// and the report file; a main of the program's own with listeners and the
// results read after RUN_ALL_TESTS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

const std::string program = "fixture-gtest-program";
const std::string listeners = "fixture-gtest-listeners";

std::string run_of(const std::string& tests, const std::string& result) {
  return "\nrunning " + tests + "\n" + result + "\n";
}

const std::string words_run = run_of(
    "2 tests", "test Words.Join ... ok\ntest Words.Split ... ok\n\ntest result: ok. 2 passed; "
               "0 failed; 0 ignored; 0 measured; 5 filtered out; finished in <T>\n");

const std::string flag_list =
    "--gtest_filter, --gtest_list_tests, --gtest_also_run_disabled_tests, --gtest_shuffle, "
    "--gtest_random_seed, --gtest_repeat, --gtest_output, --gtest_brief, --gtest_fail_fast, "
    "--gtest_break_on_failure and --gtest_color\n";

const std::string shuffled_seven =
    "\nrunning 6 tests (shuffle seed: 7)\n"
    "test Arithmetic.Adds ... ok\ntest Arithmetic.Subtracts ... ok\n"
    "test DISABLED_Later.Waits ... ignored\ntest Arithmetic.DISABLED_Divides ... ignored\n"
    "test Words.Join ... ok\ntest Words.Split ... ok\n"
    "\ntest result: ok. 4 passed; 0 failed; 2 ignored; 0 measured; 1 filtered out; finished in "
    "<T>\n\n";

std::vector<Case> cases() {
  const auto env = base_env();
  return {
      // Failing tests end the ready-made main with 1, as its return value.
      {"gtest_main_runs_every_test", program, {}, env, golden("gtest_program_serial.out"),
       text(""), 1},
      {"gtest_list_tests_by_suite_with_disabled_tests", program, {"--gtest_list_tests"}, env,
       text("Arithmetic.\n  Adds\n  DISABLED_Divides\n  Overflows\n  Subtracts\n"
            "DISABLED_Later.\n  Waits\nWords.\n  Join\n  Split\n"),
       text(""), 0},
      {"gtest_list_tests_honours_the_filter", program,
       {"--gtest_list_tests", "--gtest_filter=*s-Arithmetic.O*:*.DISABLED_*"}, env,
       text("Arithmetic.\n  Adds\n  Subtracts\nDISABLED_Later.\n  Waits\n"), text(""), 0},
      {"gtest_filter_wildcards_and_negative_patterns", program,
       {"--gtest_filter=Arith*:Words.J?in-*Overflows:*Subtracts"}, env,
       text(run_of("3 tests",
                   "test Arithmetic.Adds ... ok\ntest Arithmetic.DISABLED_Divides ... ignored\n"
                   "test Words.Join ... ok\n\ntest result: ok. 2 passed; 0 failed; 1 ignored; "
                   "0 measured; 4 filtered out; finished in <T>\n")),
       text(""), 0},
      // A pattern covers the whole name: "Words" alone matches no test.
      {"gtest_filter_matches_whole_names", program, {"--gtest_filter=Words:Word?.Jo"}, env,
       text(run_of("0 tests", "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
                              "7 filtered out; finished in <T>\n")),
       text(""), 0},
      {"gtest_filter_from_the_environment", program, {},
       env_with({{"GTEST_FILTER", "Words.*"}}), text(words_run), text(""), 0},
      {"gtest_filter_flag_wins_over_the_environment", program, {"--gtest_filter=Words.*"},
       env_with({{"GTEST_FILTER", "Arithmetic.*"}}), text(words_run), text(""), 0},
      // The runner's own options work beside the front's flags.
      {"gtest_filter_beside_the_runners_skip", program,
       {"--gtest_filter=Words.*:Arithmetic.Adds", "--skip", "Split", "--skip", "Adds"}, env,
       text(run_of("1 test", "test Words.Join ... ok\n\ntest result: ok. 1 passed; 0 failed; "
                             "0 ignored; 0 measured; 6 filtered out; finished in <T>\n")),
       text(""), 0},
      {"gtest_also_run_disabled_tests", program,
       {"--gtest_also_run_disabled_tests", "--gtest_filter=*.DISABLED_*:DISABLED_*"}, env,
       golden("gtest_program_disabled.out"), text(""), 1},
      {"gtest_also_run_disabled_tests_from_the_environment", program,
       {"--gtest_filter=*.DISABLED_*:DISABLED_*"},
       env_with({{"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}}), golden("gtest_program_disabled.out"),
       text(""), 1},
      {"gtest_repeat_runs_the_whole_run_again", program, {"--gtest_repeat=3", "--gtest_filter=Words.*"},
       env, text(words_run + words_run + words_run), text(""), 0},
      {"gtest_shuffle_with_a_seed", program,
       {"--gtest_shuffle", "--gtest_random_seed=7", "--gtest_filter=-*Overflows"}, env,
       text(shuffled_seven), text(""), 0},
      {"gtest_shuffle_with_a_seed_from_the_environment", program, {"--gtest_filter=-*Overflows"},
       env_with({{"GTEST_SHUFFLE", "1"}, {"GTEST_RANDOM_SEED", "7"}}), text(shuffled_seven),
       text(""), 0},
      {"gtest_brief_prints_a_character_per_test", program, {"--gtest_brief", "--gtest_filter=Words.*"},
       env,
       text("\nrunning 2 tests\n..\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
            "5 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"gtest_fail_fast_stops_after_the_first_failure", program,
       {"--gtest_fail_fast", "--gtest_filter=Arithmetic.*"}, env,
       golden("gtest_program_fail_fast.out"), text(""), 1},
      {"gtest_sharding_from_the_environment", program, {"--gtest_filter=Words.*:Arithmetic.Adds"},
       env_with({{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}}),
       text(run_of("1 test", "test Words.Join ... ok\n\ntest result: ok. 1 passed; 0 failed; "
                             "0 ignored; 0 measured; 6 filtered out; finished in <T>\n")),
       text(""), 0},
      {"gtest_bad_sharding_is_an_error", program, {},
       env_with({{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}}), text(""),
       text("error: invalid sharding: GTEST_TOTAL_SHARDS=`2` and GTEST_SHARD_INDEX=`2` must be "
            "whole numbers with 0 <= index < total\n"),
       101},
      {"gtest_unknown_flag_is_an_error", program, {"--gtest_print_time=0"}, env, text(""),
       text("error: unknown flag `--gtest_print_time`; the flags of this kind that this program "
            "accepts are " + flag_list),
       101},
      {"gtest_unknown_flag_with_one_dash_is_an_error", program, {"-gtest_catch_exceptions"}, env,
       text(""),
       text("error: unknown flag `-gtest_catch_exceptions`; the flags of this kind that this "
            "program accepts are " + flag_list),
       101},
      {"gtest_bad_number_is_an_error", program, {"--gtest_repeat=twice"}, env, text(""),
       text("error: invalid value `twice` for `--gtest_repeat`: expected a whole number\n"), 101},
      {"gtest_bad_truth_value_is_an_error", program, {"--gtest_shuffle=maybe"}, env, text(""),
       text("error: invalid value `maybe` for `--gtest_shuffle`: expected true or false (1 or "
            "0)\n"),
       101},
      {"gtest_bad_value_from_the_environment_is_an_error", program, {},
       env_with({{"GTEST_REPEAT", "x"}}), text(""),
       text("error: invalid value `x` for `GTEST_REPEAT`: expected a whole number\n"), 101},
      {"gtest_output_other_than_xml_is_an_error", program, {"--gtest_output=json:out.json"}, env,
       text(""),
       text("error: invalid value `json:out.json` for `--gtest_output`: expected `xml` or "
            "`xml:PATH` (the only report this program writes)\n"),
       101},
      // The ready-made main owns the whole command line: an option that
      // neither it nor the runner knows is an error.
      {"gtest_main_refuses_unknown_options", program, {"--terse_output"}, env, text(""),
       text("error: Unrecognized option: 'terse_output'\n"), 101},
      // A main of the program's own keeps its options for itself.
      {"own_main_reads_the_results_after_the_run", listeners, {"--not_for_the_runner"}, env,
       golden("gtest_listeners_results.out"), text(""), 1},
      {"listener_sees_each_event_of_a_test", listeners, {"--print_events"}, env,
       golden("gtest_listeners_events.out"), text(""), 1},
      // With the default printer released the tests' output is not captured
      // and they run one at a time: the listener's lines come in order.
      {"listener_replaces_the_default_printer", listeners, {"--terse"}, env,
       golden("gtest_listeners_terse.out"), golden("gtest_listeners_terse.err"), 1},
      // A check failing in a listener's end event fails the test it watched.
      {"listener_fails_a_test_from_its_end_event", listeners, {"--count_objects"}, env,
       golden("gtest_listeners_count.out"), text(""), 1},
      {"listener_with_the_front_s_filter", listeners,
       {"--gtest_filter=Objects.*", "--count_objects"}, env,
       golden("gtest_listeners_count_filtered.out"), text(""), 1},
      {"listener_in_the_runners_own_process", listeners, {"--count_objects"},
       env_with({{"KALU_TEST_ISOLATION", "off"}}), golden("gtest_listeners_count.out"), text(""),
       1},
      // In the runner's own process the verdict of a finished test is
      // written while workers run other tests, whose listeners read the
      // counts: under ThreadSanitizer an unguarded result fails this case.
      // Five rounds give the race five chances to show.
      {"listener_reads_the_counts_while_workers_run", listeners,
       {"--watch_counts", "--test-threads", "2", "--gtest_repeat=5"},
       env_with({{"KALU_TEST_ISOLATION", "off"}}), golden("gtest_listeners_watch_counts.out"),
       text(""), 1, 0, true},
  };
}

class GtestProgram : public ::testing::TestWithParam<Case> {};

TEST_P(GtestProgram, Runs) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, GtestProgram, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Each test in a child of its own: the listener, copied into every child,
// still fails the test that leaves objects behind and only that one. (The
// report names each failed test's kept temporary directory, a new path
// every run, so the lines are looked for instead of compared whole.)
TEST(GtestListeners, InAProcessPerTest) {
  ProcessSpec per_test_run;
  per_test_run.program = bin_dir() + "/" + listeners;
  per_test_run.args = {"--count_objects"};
  per_test_run.env = env_with({{"KALU_TEST_ISOLATION", "test"}});
  const ProcessResult r = run_process(per_test_run);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  for (const std::string line :
       {"test Objects.Balanced ... ok\n", "test Objects.Leaks ... FAILED\n",
        "1 object(s) left behind\n", "test Reports.Succeeds ... ok\n",
        "2 suites, 4 tests: 2 passed, 2 failed\n", "  Objects.Leaks failed\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --gtest_output=xml:DIR/ makes DIR and writes DIR/<program>.xml; the
// release of the default XML generator drops the file.
TEST(GtestOutput, XmlIntoAFolderNamedAfterTheProgram) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kalu-e2e-gtest-output-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ProcessSpec into_folder;
  into_folder.program = bin_dir() + "/" + program;
  into_folder.args = {"--gtest_output=xml:" + (dir / "reports").string() + "/"};
  into_folder.env = base_env();
  const ProcessResult r = run_process(into_folder);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string report = read_file(dir / "reports" / (program + ".xml"));
  EXPECT_NE(report.find("<testsuites name=\"fixture-gtest-program\" tests=\"7\" failures=\"1\""),
            std::string::npos)
      << report;
  // Class and case names as GoogleTest's own report has them.
  EXPECT_NE(report.find("<testcase classname=\"Arithmetic\" name=\"Overflows\""),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("the product is off by one"), std::string::npos) << report;

  ProcessSpec named = into_folder;
  named.args = {"--gtest_output=xml:" + (dir / "named.xml").string(), "--gtest_filter=Words.*"};
  const ProcessResult plain = run_process(named);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(read_file(dir / "named.xml").find("tests=\"2\" failures=\"0\""), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kalu_e2e
