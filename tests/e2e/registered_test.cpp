// Self-registered tests (KALU_TEST and friends): one list sorted across
// files, table rows as tests of their own for filters, --exact and the
// listings, and the names the entry refuses before anything runs.
#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// Runs the fixture programs whose tests register themselves and checks their reports, listings and
// refusals. cases() builds a table in which a row names a program, its arguments and environment,
// and the expected output, error text and exit code. The Registered suite hands one row at a time
// to run_case, so each row passes or fails as a test of its own. Rows that expect a refusal want
// empty standard output, the message on standard error and exit code 101.
const std::string duplicate_error =
    "error: the test name \"dup::alpha\" is used twice: "
    "tests/fixtures/registered/duplicate_a.cpp:6:<C> and "
    "tests/fixtures/registered/duplicate_b.cpp:7:<C> (and 1 more name used more than once)\n";

// The counts in the expected texts depend on the fixtures: fixture-registered holds 24 tests, so
// one exact name leaves 23 filtered out, and adding a test there changes that number. The filter
// "lengths::0" matches rows 00 to 09 and --skip "::05" removes one, which gives 9 tests.
std::vector<Case> cases() {
  const auto env = base_env();
  // Used by the JSON listing, together with -Z unstable-options. That row asks for
  // h::doubles::wrong before f::sums but expects them in name order, and counts 1 test and 1
  // benchmark as a total of 2.
  const auto experimental = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}});
  return {
      {"registered_tests_run_sorted_across_files", "fixture-registered", {}, env,
       golden("registered_serial.out"), text(""), 101},
      {"registered_tests_in_parallel", "fixture-registered", {},
       env_with({{"KALU_TEST_THREADS", "4"}}), golden("registered_parallel.out"), text(""), 101,
       0, true},
      {"registered_listing", "fixture-registered", {"--list"}, env, golden("registered_list.out"),
       text(""), 0},
      {"table_row_by_exact_name", "fixture-registered", {"--exact", "h::doubles::negative"}, env,
       text("\nrunning 1 test\ntest h::doubles::negative ... ok\n\ntest result: ok. 1 passed; "
            "0 failed; 0 ignored; 0 measured; 23 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"table_rows_by_substring", "fixture-registered", {"--list", "lengths::0", "--skip", "::05"},
       env,
       text("g::lengths::00: test\ng::lengths::01: test\ng::lengths::02: test\n"
            "g::lengths::03: test\ng::lengths::04: test\ng::lengths::06: test\n"
            "g::lengths::07: test\ng::lengths::08: test\ng::lengths::09: test\n"
            "\n9 tests, 0 benchmarks\n"),
       text(""), 0},
      // The recorded position is relative to the project's root.
      {"table_row_json_listing", "fixture-registered",
       {"-Z", "unstable-options", "--list", "--format", "json", "--exact", "h::doubles::wrong",
        "f::sums"},
       experimental,
       text("{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"f::sums\", "
            "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
            "\"tests/fixtures/registered/numbers.cpp\", \"start_line\": 22, \"start_col\": <C>, "
            "\"end_line\": 22, \"end_col\": <C> }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"h::doubles::wrong\", "
            "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
            "\"tests/fixtures/registered/numbers.cpp\", \"start_line\": 44, \"start_col\": <C>, "
            "\"end_line\": 44, \"end_col\": <C> }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, "
            "\"total\": 2, \"ignored\": 0 }\n"),
       text(""), 0},
      {"duplicate_names_are_refused", "fixture-registered-duplicate", {}, env, text(""),
       text(duplicate_error), 101},
      // Even a request for the help: the program itself is wrong.
      {"duplicate_names_are_refused_before_the_help", "fixture-registered-duplicate", {"--help"},
       env, text(""), text(duplicate_error), 101},
      {"empty_row_name_is_refused", "fixture-registered-bad-row-empty", {"--list"}, env, text(""),
       text("error: row 1 of the test table \"bad::rows\" "
            "(tests/fixtures/registered/bad_row.cpp:18:<C>) has an empty name\n"),
       101},
      {"row_name_with_line_feed_is_refused", "fixture-registered-bad-row-line_feed", {}, env,
       text(""),
       text("error: row 1 of the test table \"bad::rows\" "
            "(tests/fixtures/registered/bad_row.cpp:18:<C>) has a name with a line feed: "
            "\"two\\nlines\"\n"),
       101},
      {"constant_list_and_registered_tests_run_together", "fixture-registered-mixed", {}, env,
       text("\nrunning 4 tests\ntest mixed::a_constant ... ok\ntest mixed::b_registered ... ok\n"
            "test mixed::c_constant_lambda ... ok\ntest mixed::d_registered ... ok\n"
            "\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in <T>\n\n"),
       text(""), 0},
  };
}

// GoogleTest wants one fixture class per suite name in a program. A class in an unnamed namespace
// is a different type in every file, so another file linked into the same program cannot reuse
// this name.
class Registered : public ::testing::TestWithParam<Case> {};

TEST_P(Registered, Runs) { run_case(GetParam()); }

// The row's name becomes the last part of the test name, as in
// Cases/Registered.Runs/registered_listing. GoogleTest accepts only letters, digits and
// underscores there and stops on a duplicate, so a new row needs a unique name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, Registered, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
