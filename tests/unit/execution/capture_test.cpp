/*
 * Checks how output written during a test is collected in a CaptureBuffer and how failures on
 * helper threads travel back. Most tests install a buffer through a CaptureGuard, write from one
 * or more threads, let the guard's scope end and then compare the buffer's whole text with an
 * exact string. Helper threads are joined before that comparison, so their output is complete and
 * its place in the text is fixed. The last test instead runs a fixture and looks at its two output
 * streams.
 */
#include "execution/capture.hpp"

#include <barrier>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "execution/failure_report.hpp"
#include "execution/test_failure.hpp"
#include "platform/thread_identity.hpp"
#include "kalu_test/check.hpp"
#include "kalu_test/runner.hpp"
#include "subprocess.hpp"

namespace kalu_test {
namespace {

class Capture : public ::testing::Test {
 protected:
  // Runs before each test here, so install_capture is called again for each test that shares the
  // process. The reset keeps failure report settings from leaking from one test into the next.
  void SetUp() override {
    install_capture();
    testing_support::reset_failure_reports(BacktraceMode::None, true);
  }
};

TEST_F(Capture, BufferKeepsEveryAppendInOrder) {
  CaptureBuffer buffer;
  EXPECT_EQ(buffer.contents(), "");
  buffer.append("one ");
  buffer.append("");
  // The length is given because the text holds a NUL, where a plain literal would end: 3 + 1 + 5 =
  // 9 bytes. With the 4 bytes of "one " the buffer then holds 13.
  buffer.append(std::string_view("two\0three", 9));
  EXPECT_EQ(buffer.contents(), std::string("one two\0three", 13));
}

TEST_F(Capture, ConcurrentAppendsNeitherLoseNorSplitBytes) {
  CaptureBuffer buffer;
  const std::string chunks[] = {"<aaaaaaaa>", "<bbbbbbbb>", "<cccccccc>", "<dddddddd>"};
  std::vector<std::thread> writers;
  for (const auto& chunk : chunks) {
    writers.emplace_back([&buffer, &chunk] {
      for (int i = 0; i < 1000; ++i) buffer.append(chunk);
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string all = buffer.contents();
  ASSERT_EQ(all.size(), 4u * 1000u * 10u);
  // Each chunk is 10 bytes long, so whole appends start at multiples of 10. A split append would
  // leave a mixed piece at one of these offsets, even if the total of 40000 bytes were right.
  for (std::size_t at = 0; at < all.size(); at += 10) {
    const std::string_view piece(all.data() + at, 10);
    ASSERT_TRUE(piece == chunks[0] || piece == chunks[1] || piece == chunks[2] ||
                piece == chunks[3])
        << piece;
  }
}

TEST_F(Capture, GuardInstallsAndRemovesTheBuffer) {
  auto buffer = std::make_shared<CaptureBuffer>();
  EXPECT_EQ(detail::current_capture(), nullptr);
  {
    CaptureGuard guard(buffer);
    EXPECT_EQ(detail::current_capture(), buffer);
  }
  EXPECT_EQ(detail::current_capture(), nullptr);
  // Only the local pointer is left, so neither the guard nor the thread's capture slot still owns
  // the buffer.
  EXPECT_EQ(buffer.use_count(), 1);
}

TEST_F(Capture, EveryPrintingFacilityLandsInOneBufferInWriteOrder) {
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    CaptureGuard guard(buffer);
    // The calls alternate between iostreams and stdio with no flush in between. If either kept
    // text back in a buffer of its own, the pieces would arrive out of order.
    std::cout << "cout " << 1;
    std::printf(" printf %d", 2);
    std::cerr << " cerr";
    std::puts(" puts");
    std::fprintf(stderr, "fprintf(stderr)");
    std::clog << " clog";
    std::fputc(' ', stdout);
    std::putchar('c');
    std::fputs(" fputs\n", stderr);
    std::fwrite("fwrite", 1, 6, stdout);
    std::cout << std::endl;
    // Ends without a newline or a flush and contains a NUL: 7 + 1 + 5 = 13 bytes that must arrive
    // all the same.
    std::cout.write("partial\0bytes", 13);
  }
  EXPECT_EQ(buffer->contents(),
            "cout 1 printf 2 cerr puts\nfprintf(stderr) clog c fputs\nfwrite\n" +
                std::string("partial\0bytes", 13));
}

TEST_F(Capture, ThreadsCaptureIntoTheirOwnBuffersAtTheSameTime) {
  constexpr int rounds = 200;
  // Each thread builds its guard before its first wait, and both wait again in each round, so
  // neither can finish before the other has started capturing.
  std::barrier both(2);
  auto writer = [&](const std::shared_ptr<CaptureBuffer>& buffer, char tag) {
    CaptureGuard guard(buffer);
    for (int i = 0; i < rounds; ++i) {
      both.arrive_and_wait();  // both threads are capturing while they write
      std::cout << tag << i << ' ';
      std::printf("%c%d\n", tag, i);
    }
  };
  auto first = std::make_shared<CaptureBuffer>();
  auto second = std::make_shared<CaptureBuffer>();
  std::thread a(writer, first, 'a');
  std::thread b(writer, second, 'b');
  a.join();
  b.join();

  std::string expected_first;
  std::string expected_second;
  for (int i = 0; i < rounds; ++i) {
    expected_first += "a" + std::to_string(i) + " a" + std::to_string(i) + "\n";
    expected_second += "b" + std::to_string(i) + " b" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(first->contents(), expected_first);
  EXPECT_EQ(second->contents(), expected_second);
}

TEST_F(Capture, ThreadStartedByATestInheritsItsBuffer) {
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    CaptureGuard guard(buffer);
    std::cout << "before\n";
    Thread helper([] {
      std::cout << "from the helper\n";
      std::printf("printf on the helper\n");
    });
    // Joining here puts the helper's lines before "after" and ends its writes while the guard is
    // still in place.
    helper.join();
    std::cout << "after\n";
  }
  EXPECT_EQ(buffer->contents(), "before\nfrom the helper\nprintf on the helper\nafter\n");
}

TEST_F(Capture, FailedCheckOnAStartedThreadIsReportedThereAndRethrownOnJoin) {
  auto buffer = std::make_shared<CaptureBuffer>();
  const SourcePosition at{"tests/helper.cpp", 7, 3};
  long helper_id = 0;
  // Holds a copy, because the caught reference is not valid beyond its handler. helper_id is
  // likewise read only after join, so the two threads do not race on it.
  std::optional<TestFailure> rethrown;
  {
    CaptureGuard guard(buffer);
    Thread helper([&] {
      helper_id = current_thread_id();
      fail("helper failed", at);
    });
    try {
      helper.join();
    } catch (const TestFailure& failure) {
      rethrown = failure;
    }
  }
  ASSERT_TRUE(rethrown.has_value());
  EXPECT_EQ(rethrown->value.text, "helper failed");
  EXPECT_EQ(rethrown->at, at);
  // Reported once, on the helper, which has no name.
  EXPECT_EQ(buffer->contents(), format_failure_report("<unnamed>", helper_id, at, "helper failed"));
}

TEST_F(Capture, ForeignExceptionOnAStartedThreadIsReportedOnceAtTheTestsPosition) {
  const SourcePosition origin{"tests/origin.cpp", 21, 4};
  // A std::runtime_error carries no source position, so the one given to the buffer is what the
  // failure and its report must show.
  auto buffer = std::make_shared<CaptureBuffer>(origin);
  long helper_id = 0;
  std::optional<TestFailure> rethrown;
  {
    CaptureGuard guard(buffer);
    Thread helper([&] {
      helper_id = current_thread_id();
      throw std::runtime_error("helper threw");
    });
    try {
      helper.join();
    } catch (const TestFailure& failure) {
      rethrown = failure;
    }
  }
  ASSERT_TRUE(rethrown.has_value());
  EXPECT_EQ(rethrown->value.text, "helper threw");
  EXPECT_EQ(rethrown->at, origin);
  EXPECT_EQ(buffer->contents(),
            format_failure_report("<unnamed>", helper_id, origin, "helper threw"));
}

TEST_F(Capture, ThreadBodyReturnsNothingWhenItSucceeds) {
  auto buffer = std::make_shared<CaptureBuffer>();
  // Starts as a non-null exception, so the null seen below must come from run_thread_body and not
  // from the initial value.
  std::exception_ptr failure = std::make_exception_ptr(1);
  {
    CaptureGuard guard(buffer);
    std::thread([&] { failure = detail::run_thread_body([] { std::cout << "fine"; }); }).join();
  }
  EXPECT_EQ(failure, nullptr);
  EXPECT_EQ(buffer->contents(), "fine");
}

TEST_F(Capture, TakingTheContentsClosesTheBuffer) {
  CaptureBuffer buffer(SourcePosition{"t.cpp", 1, 1}, "t::closed");
  // append returns the offset at which its text starts: the two parts "ab" and "cd" go in together
  // at 0, so "e" starts at 4. Once the contents are taken it returns nullopt and stores nothing.
  EXPECT_EQ(buffer.append("ab", "cd"), std::optional<std::size_t>(0));
  EXPECT_EQ(buffer.append("e"), std::optional<std::size_t>(4));
  EXPECT_FALSE(buffer.first_late_write());
  EXPECT_EQ(buffer.take_contents(), "abcde");
  EXPECT_EQ(buffer.append("late"), std::nullopt);
  EXPECT_EQ(buffer.contents(), "");
  // The note before late output is written once per buffer.
  EXPECT_TRUE(buffer.first_late_write());
  EXPECT_FALSE(buffer.first_late_write());
}

TEST_F(Capture, UncapturedWritesReachTheDescriptorsAtOnceAndInOrder) {
  // The streams are compared separately, so order is checked within each one but not between them.
  // The entry labelled write sits between printf and puts, so stdio text held back until exit
  // would show up in the wrong place.
  const auto result = testing::run_fixture("uncaptured-order");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "1 cout, 2 printf, 3 write, 4 puts\n");
  EXPECT_EQ(result.err, "5 cerr, 6 fprintf, 7 clog, 8 write\n");
}

}  // namespace
}  // namespace kalu_test
