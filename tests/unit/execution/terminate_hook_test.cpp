// The failure hook ends the process, so each case runs the fixture program.
#include "execution/terminate_hook.hpp"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "execution/failure_report.hpp"
#include "subprocess.hpp"

namespace kalu_test {
namespace {

// Thread ids differ per run.
std::string without_thread_ids(std::string text) {
  const std::string_view tail = ") panicked";
  for (std::size_t open = text.find("' ("); open != std::string::npos;
       open = text.find("' (", open + 1)) {
    const std::size_t digits = open + 3;
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > digits && text.compare(end, tail.size(), tail) == 0) {
      text.replace(digits, end - digits, "ID");
    }
  }
  return text;
}

const std::string note(backtrace_note);

TEST(FailureHook, WritesCapturedOutputThenTheReportAndAborts) {
  const auto result = testing::run_fixture("terminate-in-test");
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.out, "captured by cout\ncaptured by printf\n");
  EXPECT_EQ(without_thread_ids(result.err),
            "\nthread 'fixture::terminates' (ID) panicked at fixture/tests.cpp:12:5:\n"
            "escaped a noexcept function\n" +
                note);
}

TEST(FailureHook, NonTextValueGetsThePlaceholder) {
  const auto result = testing::run_fixture("terminate-non-text");
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.out, "before\n");
  EXPECT_EQ(without_thread_ids(result.err),
            "\nthread 'fixture::terminates_with_int' (ID) panicked at fixture/tests.cpp:12:5:\n"
            "<failure value is not a text>\n" +
                note);
}

TEST(FailureHook, FailureDuringUnwindingKeepsBothReports) {
  const auto result = testing::run_fixture("failure-during-unwinding");
  EXPECT_EQ(result.signal, SIGABRT);
  const std::string first = "\nthread 'fixture::fails_twice' (ID) panicked at "
                            "tests/fixtures/execution/execution_fixture.cpp:";
  // Both reports were captured as they were raised; the hook then writes the
  // one that could not be caught to standard error.
  const std::string out = without_thread_ids(result.out);
  EXPECT_EQ(out.find(first), 0u) << out;
  EXPECT_NE(out.find(":\nfirst failure\n" + note + first), std::string::npos) << out;
  EXPECT_NE(out.find(":\nassertion failed: second failure\n"), std::string::npos) << out;
  // Whether the runtime still holds the second exception when it
  // terminates varies with the build; the report names the thread either way.
  const std::string err = without_thread_ids(result.err);
  EXPECT_EQ(err.find("\nthread 'fixture::fails_twice' (ID) panicked at "), 0u) << err;
}

TEST(FailureHook, RemovedHookRestoresTheFormerHandler) {
  const auto result = testing::run_fixture("terminate-after-removal");
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("panicked"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kalu_test
