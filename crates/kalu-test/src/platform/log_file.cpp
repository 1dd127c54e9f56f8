#include "platform/log_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/report_descriptors.hpp"

namespace kalu_test {

IoStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError::from_errno(EIO);  // no progress: give up rather than spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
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
