// The self-test executable as a user runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// Full test names, module path included, since `--exact` and the report both use them whole. The
// rows lean on what each name contains: "fabric" occurs in this one alone and "instruction" in the
// other alone, so either word used as a filter or a skip leaves exactly one of the two.
const std::string permutation = "kalu21::fabric::tests::r880_mapping_is_a_permutation";
const std::string encoders =
    "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow";

// The expected text is built from the two names, in the order in which the listings print them
// too. `<T>` takes the place of the run time, which differs from run to run. The rows with two
// threads expect this same text as the serial one.
std::string both_pass_report(const std::string& filtered = "0") {
  return "\nrunning 2 tests\n"
         "test " + permutation + " ... ok\n"
         "test " + encoders + " ... ok\n"
         "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; " + filtered +
         " filtered out; finished in <T>\n\n";
}

// Googletest calls this while it registers the suite, before any test body runs, so a row cannot
// depend on something a test sets up. In the selection rows the counts add up to the two
// registered tests: `--exact` with the same name given twice still runs 1 and filters out 1, and a
// filter that matches nothing reports 0 and 2 and still exits with 0.
std::vector<Case> cases() {
  const auto env = base_env();
  // A rejected command line leaves standard output empty and puts one error line on standard
  // error; a failing test reports on standard output and leaves standard error empty. Both exit
  // with 101, so the stream tells them apart. In the JSON listing the end column is the start
  // column plus the length of the last name component: 8 + 29 = 37 for the permutation test and 8
  // + 65 = 73 for the encoders. Renaming a test therefore changes its end column as well as its
  // name.
  return {
      {"serial_run_of_both_tests", "kalu-target", {}, env, text(both_pass_report()), text(""), 0},
      {"parallel_run_of_both_tests", "kalu-target", {}, env_with({{"KALU_TEST_THREADS", "2"}}),
       text(both_pass_report()), text(""), 0, 0, true},
      {"test_threads_option_overrides_setting", "kalu-target", {"--test-threads", "2"},
       env_with({{"KALU_TEST_THREADS", "1"}}), text(both_pass_report()), text(""), 0, 0, true},
      {"filter_matching_nothing", "kalu-target", {"no_such_test"}, env,
       text("\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
            "2 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"substring_filter", "kalu-target", {"fabric"}, env,
       text("\nrunning 1 test\ntest " + permutation +
            " ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; "
            "1 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"exact_filter_given_twice", "kalu-target", {"--exact", encoders, encoders}, env,
       text("\nrunning 1 test\ntest " + encoders +
            " ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; "
            "1 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"exact_filter_is_not_a_substring_match", "kalu-target", {"--exact", "fabric"}, env,
       text("\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
            "2 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"skip_by_substring", "kalu-target", {"--skip", "instruction"}, env,
       text("\nrunning 1 test\ntest " + permutation +
            " ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; "
            "1 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"ignored_only_selects_nothing", "kalu-target", {"--ignored"}, env,
       text("\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
            "2 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"list_pretty", "kalu-target", {"--list"}, env,
       text(permutation + ": test\n" + encoders + ": test\n\n2 tests, 0 benchmarks\n"), text(""),
       0},
      {"list_json_keeps_the_registered_positions", "kalu-target",
       {"-Z", "unstable-options", "--list", "--format", "json"},
       env_with({{"KALU_TEST_EXPERIMENTAL", "1"}}),
       text("{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + permutation +
            "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
            "\"crates/kalu-target/src/kalu21/fabric\", \"start_line\": 159, \"start_col\": 8, "
            "\"end_line\": 159, \"end_col\": 37 }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + encoders +
            "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
            "\"crates/kalu-target/src/kalu21/instruction\", \"start_line\": 168, \"start_col\": 8, "
            "\"end_line\": 168, \"end_col\": 73 }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, "
            "\"total\": 2, \"ignored\": 0 }\n"),
       text(""), 0},
      {"list_terse", "kalu-target", {"--list", "-q"}, env,
       text(permutation + ": test\n" + encoders + ": test\n"), text(""), 0},
      {"list_nothing_selected", "kalu-target", {"--list", "nothing"}, env,
       text("0 tests, 0 benchmarks\n"), text(""), 0},
      {"repeated_flag", "kalu-target", {"--exact", "--exact"}, env, text(""),
       text("error: Option 'exact' given more than once\n"), 101},
      {"help_with_unknown_option_fails", "kalu-target", {"-h", "--bogus"}, env, text(""),
       text("error: Unrecognized option: 'bogus'\n"), 101},
      {"help_twice_fails", "kalu-target", {"-h", "-h"}, env, text(""),
       text("error: Option 'help' given more than once\n"), 101},
      {"zero_test_threads", "kalu-target", {"--test-threads", "0"}, env, text(""),
       text("error: argument for --test-threads must not be 0\n"), 101},
      {"test_threads_takes_next_argument", "kalu-target", {"--test-threads", "--list"}, env,
       text(""),
       text("error: argument for --test-threads must be a number > 0 (error: invalid digit found "
            "in string)\n"),
       101},
      {"bad_color", "kalu-target", {"--color", "sometimes"}, env, text(""),
       text("error: argument for --color must be auto, always, or never (was sometimes)\n"), 101},
      {"bad_format", "kalu-target", {"--format", "xml"}, env, text(""),
       text("error: argument for --format must be pretty, terse, json or junit (was xml)\n"), 101},
      {"both_ignore_options", "kalu-target", {"--include-ignored", "--ignored"}, env, text(""),
       text("error: the options --include-ignored and --ignored are mutually exclusive\n"), 101},
      {"missing_value", "kalu-target", {"--skip"}, env, text(""),
       text("error: Argument to option 'skip' missing\n"), 101},
      {"flag_with_value", "kalu-target", {"--list="}, env, text(""),
       text("error: Option 'list' does not take an argument\n"), 101},
      {"ld32_fault_fails_at_its_check", "kalu-target-faulty-ld32", {}, env,
       golden("faulty_ld32.out"), text(""), 101},
      {"repeated_table_fails_at_the_size_check", "kalu-target-faulty-table", {}, env,
       golden("faulty_table.out"), text(""), 101},
      {"failed_lookup_fails_at_the_extraction", "kalu-target-faulty-lookup", {}, env,
       golden("faulty_lookup.out"), text(""), 101},
  };
}

class KaluTarget : public ::testing::TestWithParam<Case> {};

TEST_P(KaluTarget, Runs) { run_case(GetParam()); }

// The row's name becomes part of the test's name, so it must be unique in the table and hold just
// letters, digits and underscores; googletest refuses to run otherwise.
INSTANTIATE_TEST_SUITE_P(Cases, KaluTarget, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e

namespace kalu_e2e {
namespace {

// The complete help, against the reviewed golden file of the help's unit
// test (rendered there for the program name "./kalu-target").
std::string golden_help_for(const std::string& program) {
  // Binary mode keeps the line ends as they are stored, because the comparison is byte for byte.
  // The path starts from a directory fixed at compile time, so the working directory of the run
  // does not matter.
  std::ifstream in(std::string(KALU_E2E_SOURCE_DIR) + "/../unit/cli/golden/help.txt",
                   std::ios::binary);
  std::ostringstream text;
  // If the file cannot be opened nothing is copied, the result is an empty string, and the
  // comparison with the printed help fails.
  text << in.rdbuf();
  std::string help = text.str();
  // The trailing space makes the match end with the whole program name, so a longer name that
  // merely starts the same way is left alone.
  const std::string brief = "Usage: ./kalu-target ";
  // Searching backwards from position 0 can match at the very start and nowhere else, which makes
  // this a prefix test. Without the prefix the text is returned unchanged, and the mismatch shows
  // up in the caller's comparison.
  if (help.rfind(brief, 0) == 0) help.replace(0, brief.size(), "Usage: " + program + " ");
  return help;
}

struct HelpCase {
  std::string name;
  std::vector<std::string> args;
};

class Help : public ::testing::TestWithParam<HelpCase> {};

// The output is compared as it comes, without `normalise`, since the help holds no run time. The
// usage line must show the program by the full path it was started with, which is why
// `request.program` is passed on as the name.
TEST_P(Help, PrintsTheWholeHelpAndNothingElse) {
  ProcessSpec request;
  request.program = bin_dir() + "/kalu-target";
  request.args = GetParam().args;
  request.env = base_env();
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, golden_help_for(request.program));
}

// Help is decided after the options are parsed but before their values are checked: `-h
// --test-threads=0` prints the help, while `-h --bogus` and a repeated `-h` are errors in the
// table above. `--h` is accepted as a long spelling of the short option, and a filter or `--list`
// beside `-h` does not change what is printed.
INSTANTIATE_TEST_SUITE_P(Cases, Help,
                         ::testing::Values(HelpCase{"long", {"--help"}}, HelpCase{"short", {"-h"}},
                                           HelpCase{"one_byte_long_name", {"--h"}},
                                           HelpCase{"wins_over_later_validation",
                                                    {"-h", "--test-threads=0"}},
                                           HelpCase{"with_filters_and_options",
                                                    {"some_filter", "--list", "-h", "-q"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
