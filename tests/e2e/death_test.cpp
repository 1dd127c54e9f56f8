// Death checks inside real runs: checks that hold and checks that fail,
// with and without capture, one test at a time and several at once (their
// children forked from a process whose other workers run on).
#include <gtest/gtest.h>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

class Death : public ::testing::TestWithParam<Case> {};

TEST_P(Death, Report) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Death,
    ::testing::Values(
        Case{"serial", "fixture-death", {}, base_env(), golden("death_serial.out"), text(""), 101},
        Case{"no_capture",
             "fixture-death",
             {"--no-capture"},
             base_env(),
             golden("death_no_capture.out"),
             golden("death_no_capture.err"),
             101},
        // The child of a failing check inside the statement may or may not
        // print the note on backtraces, depending on whether another test
        // had printed it before the fork: left out here.
        Case{"parallel",
             "fixture-death",
             {"--skip", "death::fails::a_check_fails_inside"},
             env_with({{"KALU_TEST_THREADS", "4"}}),
             golden("death_parallel.out"),
             text(""),
             101,
             0,
             true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
