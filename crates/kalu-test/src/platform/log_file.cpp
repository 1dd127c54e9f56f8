#include "platform/log_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

#include "platform/report_descriptors.hpp"

namespace kalu_test {

namespace {

// Waits until `fd` can take more bytes: 0, or the errno of a failed poll. A
// descriptor that turned bad or whose reader is gone is also "ready": the
// next write reports why.
int wait_until_writable(int fd) noexcept {
  pollfd ready{fd, POLLOUT, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int write_all_or_errno(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor (a pipe the parent made so, a terminal
      // another program left so) is full for now, not broken.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int failed = wait_until_writable(fd); failed != 0) return failed;
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;  // no progress: give up rather than spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

IoStatus write_all(int fd, std::string_view bytes) {
  if (const int failed = write_all_or_errno(fd, bytes); failed != 0) {
    return IoError::from_errno(failed);
  }
  return {};
}

std::variant<LogFile, IoError> LogFile::create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::from_errno(errno);
  // Out of reach of tests that close the low descriptors they think are
  // theirs and open files in their place.
  return LogFile(move_descriptor_out_of_the_way(fd));
}

LogFile::LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoStatus LogFile::write(std::string_view text) { return write_all(fd_, text); }

}  // namespace kalu_test
