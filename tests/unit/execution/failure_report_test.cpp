/*
 * Checks the text a failing test leaves behind: its layout, the thread it names, the buffer or
 * stream it goes to, the backtrace and the note about backtraces. Most tests first reset the
 * process-wide report state, then let a body fail inside captured() and compare the text that
 * reached the buffer. That reset is needed because the backtrace mode and the "note already shown"
 * flag outlive a single test. The case that ends the process runs in a child process, whose exit
 * status and streams are examined.
 */
#include "execution/failure_report.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/environment.hpp"
#include "platform/backtrace.hpp"
#include "execution/capture.hpp"
#include "platform/thread_identity.hpp"
#include "subprocess.hpp"

namespace kalu_test {

// Two frames of test code between the test's entry and a failure, with
// external linkage so that the backtrace can name them. Neither may be
// inlined or left by a tail call, or its frame would vanish.
namespace backtrace_probe {
[[gnu::noinline]] void failing_leaf() {
  report_failure("deep", {"a.cpp", 1, 1});
  // The empty statement leaves work to do after the call, so the call cannot be turned into a jump
  // that would drop this frame.
  asm volatile("");
}
[[gnu::noinline]] void failing_caller() {
  failing_leaf();
  asm volatile("");
}
}  // namespace backtrace_probe

namespace {

std::string decimal(long value) { return std::to_string(value); }

// Runs `body` with a fresh buffer installed and returns what it captured.
template <class F>
std::string captured(F body) {
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    // The guard sits in a scope of its own, so its destructor has run before the contents are
    // read.
    CaptureGuard guard(buffer);
    body();
  }
  return buffer->contents();
}

// A report opens with a newline, which sets it apart from unfinished output before it, and ends
// with one after the message. An empty message still gets its newline, hence the two at the end of
// the last case.
TEST(FailureReport, Layout) {
  EXPECT_EQ(format_failure_report("math::adds", 4711, {"src/math.cpp", 12, 5}, "boom"),
            "\nthread 'math::adds' (4711) panicked at src/math.cpp:12:5:\nboom\n");
  EXPECT_EQ(format_failure_report("main", 1, {"a.cpp", 1, 1},
                                  "assertion `left == right` failed\n  left: 1\n right: 2"),
            "\nthread 'main' (1) panicked at a.cpp:1:1:\n"
            "assertion `left == right` failed\n  left: 1\n right: 2\n");
  EXPECT_EQ(format_failure_report("<unnamed>", 0, {"", 0, 0}, ""),
            "\nthread '<unnamed>' (0) panicked at :0:0:\n\n");
}

TEST(FailureReport, GoesToTheCaptureBufferOfTheFailingThread) {
  install_capture();
  // The second argument says whether the backtrace note counts as already given. With true the
  // output holds the report alone and can be compared exactly.
  testing_support::reset_failure_reports(BacktraceMode::None, true);
  const std::string output = captured([] {
    std::printf("printed first\n");
    report_failure("it broke", {"src/x.cpp", 3, 9});
  });
  // On Linux the main thread's id equals the process id, so getpid() gives the number in the
  // report. Both the printf text and the report have to land in the one buffer, in the order they
  // were written.
  EXPECT_EQ(output, "printed first\n\nthread 'main' (" + decimal(getpid()) +
                        ") panicked at src/x.cpp:3:9:\nit broke\n");
}

TEST(FailureReport, LongerThanTheComposeBufferStaysWhole) {
  testing_support::reset_failure_reports(BacktraceMode::None, true);
  // The 3000 bytes are meant to exceed what is composed in one go; comparing with
  // format_failure_report shows that nothing is cut or split up by other text.
  const std::string message(3000, 'm');
  const std::string output = captured([&] { report_failure(message, {"src/x.cpp", 3, 9}); });
  EXPECT_EQ(output, format_failure_report("main", getpid(), {"src/x.cpp", 3, 9}, message));
}

TEST(FailureReport, NamesWorkersByFullNameAndOthersAsUnnamed) {
  testing_support::reset_failure_reports(BacktraceMode::None, true);
  const std::string long_name = "kalu21::fabric::tests::r880_mapping_is_a_permutation";
  std::string named_output;
  std::string unnamed_output;
  long named_id = 0;
  long unnamed_id = 0;
  char os_name[32] = {};
  // Each thread is joined at once, so the strings and ids it writes through references can be read
  // afterwards without a lock.
  std::thread([&] {
    name_current_thread(long_name);
    // The id has to be taken inside the thread, as it is the thread's own and the expected report
    // is built from it after the join.
    named_id = current_thread_id();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    named_output = captured([] { report_failure("named", {"f.cpp", 1, 2}); });
  }).join();
  std::thread([&] {
    unnamed_id = current_thread_id();
    unnamed_output = captured([] { report_failure("unnamed", {"f.cpp", 1, 2}); });
  }).join();

  EXPECT_EQ(named_output, format_failure_report(long_name, named_id, {"f.cpp", 1, 2}, "named"));
  // The system holds 15 bytes of the name, "kalu21::fabric:", while the report above carries it in
  // full.
  EXPECT_EQ(std::string(os_name), "kalu21::fabric:");
  EXPECT_EQ(unnamed_output,
            format_failure_report("<unnamed>", unnamed_id, {"f.cpp", 1, 2}, "unnamed"));
  EXPECT_NE(named_id, unnamed_id);
  EXPECT_NE(named_id, getpid());
}

TEST(FailureReport, OsNameIsCutToFifteenBytesOnACharacterBoundary) {
  struct Row {
    const char* name;
    std::string full;
    std::string os;
  };
  // Linux allows 15 bytes plus a terminator. With 14 digits before it, the two-byte character
  // would fill bytes 15 and 16, so it is dropped whole and 14 bytes remain. With 13 digits it
  // fills bytes 14 and 15 and stays.
  const Row rows[] = {
      {"short names stay", "tests::a", "tests::a"},
      {"exactly fifteen bytes stay", "123456789012345", "123456789012345"},
      {"longer names are cut", "1234567890123456789", "123456789012345"},
      // "é" is two bytes, occupying bytes 15 and 16.
      {"a character crossing the limit goes", "12345678901234\xC3\xA9", "12345678901234"},
      {"a character ending at the limit stays", "1234567890123\xC3\xA9xyz",
       "1234567890123\xC3\xA9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(os_thread_name(row.full), row.os);
  }
}

TEST(FailureReport, BacktraceNoteFollowsOnlyTheFirstReport) {
  // Passing false marks the note as still owed, so the first of the two reports has to carry it
  // and use it up.
  testing_support::reset_failure_reports(BacktraceMode::None, false);
  const std::string first = captured([] { report_failure("one", {"a.cpp", 1, 1}); });
  const std::string second = captured([] { report_failure("two", {"a.cpp", 2, 1}); });
  const std::string prefix = "\nthread 'main' (" + decimal(getpid()) + ") panicked at ";
  EXPECT_EQ(first, prefix + "a.cpp:1:1:\none\n" + std::string(backtrace_note));
  EXPECT_EQ(second, prefix + "a.cpp:2:1:\ntwo\n");
  // The first newline found is the last character, so the note is a single complete line.
  EXPECT_EQ(backtrace_note.find('\n'), backtrace_note.size() - 1);
  EXPECT_NE(backtrace_note.find("KALU_TEST_BACKTRACE"), std::string_view::npos);
}

TEST(FailureReport, NoNoteWhenABacktraceIsPrinted) {
  testing_support::reset_failure_reports(BacktraceMode::Full, false);
  const std::string output = captured([] { report_failure("one", {"a.cpp", 1, 1}); });
  EXPECT_EQ(output.find(backtrace_note), std::string::npos);
  // The backtrace follows directly after the message line, and its frames are numbered from 0.
  EXPECT_NE(output.find("\none\nstack backtrace:\n   0: "), std::string::npos) << output;
}

// Returns the lines after the backtrace header, one per frame, or nothing when there is no header.
// A last piece without a newline is left out.
std::vector<std::string> frames_of(const std::string& output) {
  std::vector<std::string> frames;
  const auto start = output.find("stack backtrace:\n");
  if (start == std::string::npos) return frames;
  // 17 is the length of "stack backtrace:\n", so the first frame starts right behind it.
  std::size_t line = start + 17;
  for (auto end = output.find('\n', line); end != std::string::npos;
       line = end + 1, end = output.find('\n', line)) {
    frames.push_back(output.substr(line, end - line));
  }
  return frames;
}

bool any_frame_has(const std::vector<std::string>& frames, std::string_view text) {
  for (const auto& frame : frames) {
    if (frame.find(text) != std::string::npos) return true;
  }
  return false;
}

// The same body fails twice through run_test_code, once per mode. The short form must leave out
// the reporting frames above the failing code and the runner's frames below it, and number what
// remains from 0.
TEST(FailureReport, ShortBacktraceHoldsOnlyTheFramesOfTheTestCode) {
  const kalu_test::TestBody test_function = &backtrace_probe::failing_caller;
  testing_support::reset_failure_reports(BacktraceMode::Short, true);
  const auto short_frames = frames_of(captured([&] { run_test_code(test_function); }));
  testing_support::reset_failure_reports(BacktraceMode::Full, true);
  const auto full_frames = frames_of(captured([&] { run_test_code(test_function); }));

  const std::vector<std::string> expected = {
      "   0: kalu_test::backtrace_probe::failing_leaf()",
      "   1: kalu_test::backtrace_probe::failing_caller()",
  };
  EXPECT_EQ(short_frames, expected);

  EXPECT_TRUE(any_frame_has(full_frames, "kalu_test::report_failure"));
  EXPECT_TRUE(any_frame_has(full_frames, "kalu_test::backtrace_probe::failing_leaf()"));
  EXPECT_TRUE(any_frame_has(full_frames, "kalu_test::run_test_code(void (*)())"));
  // Short gives two frames, so this asks for at least five: the two probes, report_failure,
  // run_test_code and something beyond them.
  EXPECT_GT(full_frames.size(), short_frames.size() + 2);
}

TEST(FailureReport, BacktraceSettingIsReadOnce) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
    BacktraceMode mode;
  };
  const Row rows[] = {
      {"absent", std::nullopt, BacktraceMode::None},
      {"zero", "0", BacktraceMode::None},
      {"full", "full", BacktraceMode::Full},
      {"one", "1", BacktraceMode::Short},
      {"empty", "", BacktraceMode::Short},
      {"other word", "short", BacktraceMode::Short},
      {"full is case-sensitive", "FULL", BacktraceMode::Short},
      {"zero with space", "0 ", BacktraceMode::Short},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The nullopt mode puts the setting back to "not read yet"; without it the first configure
    // call of a row would keep the mode of the row before.
    testing_support::reset_failure_reports(std::nullopt, true);
    FakeEnvironment env;
    if (row.value) env.set(std::string(settings::backtrace), *row.value);
    configure_failure_reports(env);
    EXPECT_EQ(backtrace_mode(), row.mode);

    // The second environment holds a value that would lead to a different mode in every row: "0"
    // after "full", and "full" after the rest. A second read would therefore show in the mode as
    // well as in the read count.
    FakeEnvironment changed{{std::string(settings::backtrace), row.value == "full" ? "0" : "full"}};
    configure_failure_reports(changed);
    EXPECT_EQ(backtrace_mode(), row.mode);
    EXPECT_EQ(env.reads(settings::backtrace), 1);
    EXPECT_EQ(changed.reads(settings::backtrace), 0);
  }
}

TEST(FailureReport, RunnerFailureReportsOnStandardErrorAfterFlushingAndExits101) {
  // This failure ends the process, so it has to happen in a child.
  const auto result = testing::run_fixture("runner-failure");
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.out, "owed to standard output and more");
  const std::string head = "\nthread 'main' (";
  const std::string tail = ") panicked at fixture/runner.cpp:3:14:\nthe runner broke\n" +
                           std::string(backtrace_note);
  // The child's thread id is not known here, so the text is compared in two parts, up to the id
  // and after it.
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;
  // Strictly greater means that at least one character of the id lies between the parts. It also
  // keeps the subtraction in the next line from wrapping below zero.
  ASSERT_GT(result.err.size(), head.size() + tail.size());
  EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kalu_test
