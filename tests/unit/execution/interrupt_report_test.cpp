#include "execution/interrupt_report.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kalu_test {
namespace {

// What write_interrupted_tests writes, read back through a pipe.
std::string written(int signo, const std::vector<RunningTestOutput>& tests) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  write_interrupted_tests(ends[1], signo, tests);
  ::close(ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  return text;
}

struct ReportCase {
  const char* name;
  int signo;
  std::vector<RunningTestOutput> tests;
  std::string expected;
};

class InterruptReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(InterruptReport, NamesTheSignalAndEveryRunningTestWithItsOutput) {
  EXPECT_EQ(written(GetParam().signo, GetParam().tests), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptReport,
    ::testing::Values(
        ReportCase{"no_test_running", SIGTERM, {},
                   "error: interrupted by SIGTERM (signal 15) while no test was running\n"},
        ReportCase{"one_test_whose_output_ends_a_line", SIGINT, {{"net::waits", "waiting\n"}},
                   "error: interrupted by SIGINT (signal 2) while 1 test was running\n"
                   "---- test `net::waits` was running; its output so far ----\n"
                   "waiting\n"},
        ReportCase{"output_without_a_last_line_feed_gets_one", SIGHUP,
                   {{"net::waits", "waiting for the server"}},
                   "error: interrupted by SIGHUP (signal 1) while 1 test was running\n"
                   "---- test `net::waits` was running; its output so far ----\n"
                   "waiting for the server\n"},
        ReportCase{"tests_without_output_and_bytes_kept_as_they_are", SIGTERM,
                   {{"a::quiet", ""}, {"b::binary", std::string_view("x\0y\n", 4)}},
                   std::string("error: interrupted by SIGTERM (signal 15) while 2 tests were running\n"
                               "---- test `a::quiet` was running; no captured output ----\n"
                               "---- test `b::binary` was running; its output so far ----\n"
                               "x\0y\n",
                               189)},
        ReportCase{"another_signal_by_number", SIGUSR1, {},
                   "error: interrupted by a signal (signal 10) while no test was running\n"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalu_test
