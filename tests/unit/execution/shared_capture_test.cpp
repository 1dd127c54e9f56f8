#include "execution/shared_capture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "execution/capture.hpp"

namespace kalu_test {
namespace {

// Runs `child` in a forked child that uses lane `lane` of the shared area,
// as a child that runs tests does, and waits for it. The area is created
// once for the whole test program, with two lanes.
void in_child(std::size_t lane, const std::function<void()>& child) {
  ASSERT_TRUE(shared_capture::create(2));
  shared_capture::clear(lane);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    shared_capture::use_in_this_process(lane);
    child();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child found a fault";
}

// What a child's buffers held is there after it ended, however it grew:
// across the 4 KiB block, and far beyond.
TEST(SharedCapture, BytesOutliveTheChild) {
  const std::string big(3 << 20, 'b');
  in_child(0, [&] {
    // Left open, as the buffers of tests running when a child dies are.
    auto* const small = new shared_capture::Bytes;
    auto* const grown = new shared_capture::Bytes;
    if (!small->open(3) || !grown->open(7)) ::_exit(1);
    (void)small->append("hello ", "world\n");
    (void)grown->append(std::string(4000, 'a'), "");
    (void)grown->append(std::string(200, 'c'), "");  // past the first block
    (void)grown->append(big, "!");
  });
  EXPECT_EQ(shared_capture::output_of(0, 3), "hello world\n");
  EXPECT_EQ(shared_capture::output_of(0, 7), std::string(4000, 'a') + std::string(200, 'c') + big + "!");
  EXPECT_EQ(shared_capture::output_of(0, 4), std::nullopt);
  // Another lane holds nothing of it.
  EXPECT_EQ(shared_capture::output_of(1, 3), std::nullopt);
}

// A buffer handed back (its test finished) leaves nothing behind, and the
// next child starts from a clean lane.
TEST(SharedCapture, ReleasedAndClearedBuffersAreGone) {
  in_child(1, [] {
    shared_capture::Bytes done;
    if (!done.open(11)) ::_exit(1);
    (void)done.append("finished test", "");
    done.release();
    auto* const open = new shared_capture::Bytes;  // left open
    if (!open->open(12)) ::_exit(1);
    (void)open->append("still running", "");
  });
  EXPECT_EQ(shared_capture::output_of(1, 11), std::nullopt);
  EXPECT_EQ(shared_capture::output_of(1, 12), "still running");
  shared_capture::clear(1);
  EXPECT_EQ(shared_capture::output_of(1, 12), std::nullopt);
}

// A capture buffer made for a test keeps its bytes in the shared area, and
// what it hands on at the end is all of them.
TEST(SharedCapture, CaptureBuffersUseTheArea) {
  in_child(0, [] {
    CaptureBuffer buffer;
    buffer.share_as(21);
    if (!buffer.is_shared()) ::_exit(1);
    (void)buffer.append("one ", "two\n");
    if (buffer.contents() != "one two\n") ::_exit(2);
    static auto* const running = new CaptureBuffer;
    running->share_as(22);
    (void)running->append("printed before the crash\n");
    if (buffer.take_contents() != "one two\n") ::_exit(3);
  });
  EXPECT_EQ(shared_capture::output_of(0, 21), std::nullopt);  // taken: the test finished
  EXPECT_EQ(shared_capture::output_of(0, 22), "printed before the crash\n");
}

// The first end recorded wins; the record says which test's thread it was.
TEST(SharedCapture, CrashRecord) {
  in_child(0, [] {
    const void* frames[] = {reinterpret_cast<const void*>(0x1234)};
    shared_capture::record_end(RecordedEnd::Signal, 5, SIGSEGV, 0, "worker name", 4242, frames, 1);
    shared_capture::record_end(RecordedEnd::Exit, 6, 0, 3, "other", 1, nullptr, 0);
  });
  const CrashRecord record = shared_capture::crash_record(0);
  EXPECT_EQ(record.kind, RecordedEnd::Signal);
  EXPECT_EQ(record.run_index, 5u);
  EXPECT_EQ(record.signal, SIGSEGV);
  EXPECT_EQ(record.thread_name, "worker name");
  EXPECT_EQ(record.thread_id, 4242);
  ASSERT_EQ(record.frames.size(), 1u);
  EXPECT_EQ(record.frames[0], reinterpret_cast<const void*>(0x1234));
  shared_capture::clear(0);
  EXPECT_EQ(shared_capture::crash_record(0).kind, RecordedEnd::None);
}

// A process that a test forked is not the child that runs the tests: its
// end is not recorded.
TEST(SharedCapture, GrandchildrenRecordNothing) {
  in_child(1, [] {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      shared_capture::record_end(RecordedEnd::Exit, 1, 0, 7, "grandchild", 1, nullptr, 0);
      ::_exit(0);
    }
    int status = 0;
    (void)::waitpid(grandchild, &status, 0);
  });
  EXPECT_EQ(shared_capture::crash_record(1).kind, RecordedEnd::None);
}

}  // namespace
}  // namespace kalu_test
