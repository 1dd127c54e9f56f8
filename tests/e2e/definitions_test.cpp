// Ways of defining tests beyond KALU_TEST: fixtures and one-time set-ups
// (made once, torn down after their last test, failures that fail only the
// tests that need them), skipping at run time in every format, typed tests,
// rows made at start-up, and selection by tag.
#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// What the set-ups and tear-downs of `definitions` write past the capture,
// in this order whatever the order and the parallelism of the tests.
const std::string set_ups_of_a_whole_run =
    "program set-up\nserver set-up\nstore set-up\nstore tear-down after 3 tests\n"
    "program tear-down after 7 tests\n";

std::vector<Case> cases() {
  const auto env = base_env();
  const auto experimental = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}});
  return {
      {"definitions_serial", "fixture-definitions", {}, env, golden("definitions_serial.out"),
       text(set_ups_of_a_whole_run), 101},
      // Shuffled on four workers: still one set-up each, and every
      // tear-down after the last test that needs it (the fixture writes a
      // line if a store is made twice or torn down under a running test).
      // Without the server's tests, whose first one to run, which reports
      // the failed set-up, is a matter of timing.
      {"definitions_shuffled_in_parallel", "fixture-definitions", {"--skip", "fixtures::client"},
       env_with({{"KALU_TEST_THREADS", "4"}, {"KALU_TEST_SHUFFLE_SEED", "11"}}),
       golden("definitions_parallel.out"),
       text("program set-up\nstore set-up\nstore tear-down after 3 tests\n"
            "program tear-down after 7 tests\n"),
       101, 0, true},
      // A selection that leaves out the store's other tests tears it down
      // after the one that runs.
      {"one_time_set_up_follows_the_selection", "fixture-definitions",
       {"--exact", "fixtures::counter::b_counts", "kinds::tagged::none"}, env,
       text("\nrunning 2 tests\ntest fixtures::counter::b_counts ... ok\n"
            "test kinds::tagged::none ... ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; "
            "0 measured; 23 filtered out; finished in <T>\n\n"),
       text("program set-up\nstore set-up\nstore tear-down after 1 tests\n"
            "program tear-down after 1 tests\n"),
       0},
      {"program_set_up_failure_fails_every_test", "fixture-definitions-program-set-up-fails", {},
       env, golden("definitions_program_set_up_fails.out"), text(""), 101},
      {"generated_table_without_rows_is_refused", "fixture-definitions-no-rows", {"--list"}, env,
       text(""),
       text("error: the test table \"empty::rows\" (tests/fixtures/definitions/no_rows.cpp:11:<C>) "
            "made no rows\n"),
       101},
      {"typed_and_generated_listing", "fixture-definitions", {"--list", "kinds::"}, env,
       golden("definitions_list.out"), text(""), 0},
      // Tags select on top of the name filters: "slow" but not "db", and
      // only among the names with "kinds".
      {"tags_select_and_leave_out", "fixture-definitions", {"-q", "kinds"},
       env_with({{"KALU_TEST_TAGS", "slow,!db"}}),
       text("\nrunning 2 tests\n. 1/2\nkinds::typed::size_is_small::long double --- FAILED\n"
            "\nfailures:\n\n"
            "---- kinds::typed::size_is_small::long double stdout ----\n\n"
            "thread 'kinds::typed::size_is_small::long double' (<TID>) panicked at "
            "tests/fixtures/definitions/kinds.cpp:16:<C>:\nassertion `left < right` failed\n"
            "  left: 16\n right: 8\nnote: set KALU_TEST_BACKTRACE=1 to print a backtrace after "
            "each failure report (KALU_TEST_BACKTRACE=full for every frame)\n\n\nfailures:\n"
            "    kinds::typed::size_is_small::long double\n\ntest result: FAILED. 1 passed; "
            "1 failed; 0 ignored; 0 measured; 23 filtered out; finished in <T>\n\n"),
       text("program set-up\nprogram tear-down after 0 tests\n"), 101},
      {"tags_only_leaving_out", "fixture-definitions", {"--list"},
       env_with({{"KALU_TEST_TAGS", "!slow,!math,!db"}}), golden("definitions_list_untagged.out"),
       text(""), 0},
      {"malformed_tag_setting", "fixture-definitions", {},
       env_with({{"KALU_TEST_TAGS", "slow,,db"}}), text(""),
       text("error: KALU_TEST_TAGS must be tags separated by commas, a tag made of letters, "
            "digits, '_', '-' and '.', with '!' before a tag to leave its tests out "
            "(was `slow,,db`)\n"),
       101},
      {"tags_in_the_json_listing", "fixture-definitions",
       {"-Z", "unstable-options", "--list", "--format", "json", "--exact",
        "kinds::tagged::db_and_slow", "kinds::tagged::none"},
       experimental,
       text("{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
            "\"kinds::tagged::db_and_slow\", \"ignore\": false, \"ignore_message\": \"\", "
            "\"source_path\": \"tests/fixtures/definitions/kinds.cpp\", \"start_line\": 44, "
            "\"start_col\": <C>, \"end_line\": 44, \"end_col\": <C>, \"tags\": \"db,slow\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"kinds::tagged::none\", "
            "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
            "\"tests/fixtures/definitions/kinds.cpp\", \"start_line\": 45, \"start_col\": <C>, "
            "\"end_line\": 45, \"end_col\": <C> }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, "
            "\"total\": 2, \"ignored\": 0 }\n"),
       text(""), 0},
      // A test that skips itself is ignored with its reason in every format.
      {"skip_terse", "fixture-definitions", {"-q", "skips"}, env,
       text("\nrunning 2 tests\nii\ntest result: ok. 0 passed; 0 failed; 2 ignored; "
            "0 measured; 23 filtered out; finished in <T>\n\n"),
       text("program set-up\nprogram tear-down after 2 tests\n"), 0},
      {"skip_json", "fixture-definitions",
       {"-Z", "unstable-options", "--format", "json", "skips"}, experimental,
       text("{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
            "\"fixtures::skips_but_must_fail\" }\n"
            "{ \"type\": \"test\", \"name\": \"fixtures::skips_but_must_fail\", \"event\": "
            "\"ignored\", \"message\": \"nothing to break\" }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"fixtures::skips_itself\" }\n"
            "{ \"type\": \"test\", \"name\": \"fixtures::skips_itself\", \"event\": \"ignored\", "
            "\"stdout\": \"looking for the database\\n\", \"message\": "
            "\"DATABASE_URL is not set\" }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": "
            "2, \"measured\": 0, \"filtered_out\": 23, \"exec_time\": <T> }\n"),
       text("program set-up\nprogram tear-down after 2 tests\n"), 0},
      {"skip_junit", "fixture-definitions",
       {"-Z", "unstable-options", "--format", "junit", "skips", "shader"}, experimental,
       text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
            "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"3\" skipped=\"3\" >"
            "<testcase classname=\"fixtures::shader\" name=\"compiles\" time=\"0\">"
            "<skipped message=\"no GPU on this machine\"/></testcase>"
            "<testcase classname=\"fixtures\" name=\"skips_but_must_fail\" time=\"0\">"
            "<skipped message=\"nothing to break\"/></testcase>"
            "<testcase classname=\"fixtures\" name=\"skips_itself\" time=\"0\">"
            "<skipped message=\"DATABASE_URL is not set\"/></testcase>"
            "<system-out/><system-err/></testsuite></testsuites>\n"),
       text("program set-up\nprogram tear-down after 2 tests\n"), 0},
  };
}

class Definitions : public ::testing::TestWithParam<Case> {};

TEST_P(Definitions, Runs) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Definitions, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
