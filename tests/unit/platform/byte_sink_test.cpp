// FdSink: every byte reaches the descriptor, a full non-blocking one is
// waited on, and a real failure is an error carrying its errno.
#include "platform/byte_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace kalu_test {
namespace {

std::string read_all(int fd) {
  std::string out;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

TEST(FdSink, WritesEveryByteToItsDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdSink sink(fds[1]);
    // Larger than one pipe write on some systems, with a NUL inside.
    std::string bytes(3000, 'x');
    bytes[1500] = '\0';
    ASSERT_TRUE(sink.write(bytes).ok());
    ASSERT_TRUE(sink.flush().ok());
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), bytes);
  }
  ::close(fds[0]);
}

// A non-blocking pipe fills after its capacity; the sink waits for the
// reader instead of failing with EAGAIN.
TEST(FdSink, WaitsWhileANonBlockingPipeIsFull) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    // Slower than the writer: it finds the pipe full again and again.
    std::array<char, 4096> buffer;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
      if (n <= 0) return;
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
  });
  FdSink sink(fds[1]);
  const IoStatus status = sink.write(bytes);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(FdSink, NonBlockingPipeWithoutReaderIsStillAnError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  // The reader goes once the pipe is full: the waiting write must see EPIPE
  // rather than wait for ever.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fds[0]);
  });
  const sighandler_t previous = std::signal(SIGPIPE, SIG_IGN);
  FdSink sink(fds[1]);
  const IoStatus status = sink.write(std::string(1 << 20, 'x'));
  closer.join();
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EPIPE);
}

TEST(FdSink, FailedWriteIsAnErrorWithItsErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  FdSink sink(fds[1]);
  const IoStatus status = sink.write("x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EBADF);
  ::close(fds[0]);
}

}  // namespace
}  // namespace kalu_test
