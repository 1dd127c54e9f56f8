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
  // Digits are replaced only in front of this tail: "' (4711) panicked" becomes "' (ID) panicked",
  // while "' (4711)" inside a message stays as it is.
  const std::string_view tail = ") panicked";
  // Going on from open + 1 stays valid after a replacement, which changes the text only behind
  // `open`.
  for (std::size_t open = text.find("' ("); open != std::string::npos;
       open = text.find("' (", open + 1)) {
    const std::size_t digits = open + 3;
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // At least one digit is required. `end` is at most text.size(), so compare cannot throw; at
    // the end of the text it just finds no match.
    if (end > digits && text.compare(end, tail.size(), tail) == 0) {
      text.replace(digits, end - digits, "ID");
    }
  }
  return text;
}

// A std::string, so that the literals below can be joined to it with +.
const std::string note(backtrace_note);

TEST(FailureHook, WritesCapturedOutputThenTheReportAndAborts) {
  const auto result = testing::run_fixture("terminate-in-test");
  EXPECT_EQ(result.signal, SIGABRT);
  // Captured text comes out on standard output and the report on standard error. Both are compared
  // whole, so a stray line in either fails the test.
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

TEST(FailureHook, FailureDuringUnwindingReportsEachFailureOnce) {
  const auto result = testing::run_fixture("failure-during-unwinding");
  EXPECT_EQ(result.signal, SIGABRT);
  // Stops before the line number, which changes whenever the fixture program is edited.
  const std::string head = "\nthread 'fixture::fails_twice' (ID) panicked at "
                           "tests/fixtures/execution/execution_fixture.cpp:";
  // The first failure could be caught: its report stays in the captured
  // output. The second one, raised while unwinding, could not: its report,
  // captured when it was raised, moves to standard error. Neither appears
  // twice.
  const std::string out = without_thread_ids(result.out);
  EXPECT_EQ(out.find(head), 0u) << out;
  // The first report starts at 0, so a search from 1 finds only a second one.
  EXPECT_EQ(out.find(head, 1), std::string::npos) << out;
  EXPECT_NE(out.find(":\nfirst failure\n" + note), std::string::npos) << out;
  EXPECT_EQ(out.find("second failure"), std::string::npos) << out;
  const std::string err = without_thread_ids(result.err);
  EXPECT_EQ(err.find(head), 0u) << err;
  EXPECT_EQ(err.find(head, 1), std::string::npos) << err;
  EXPECT_NE(err.find(":\nassertion failed: second failure\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("first failure"), std::string::npos) << err;
}

TEST(FailureHook, RemovedHookRestoresTheFormerHandler) {
  const auto result = testing::run_fixture("terminate-after-removal");
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.out, "");
  // Only the absence of the report is checked: what the former handler prints depends on the C++
  // library.
  EXPECT_EQ(result.err.find("panicked"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kalu_test
