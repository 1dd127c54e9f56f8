#include "platform/touch_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalu_test {

IoStatus touch_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::from_errno(errno);
  // A file that already existed keeps its content but must look touched to
  // whoever compares its time with the start of the test.
  IoStatus status;
  if (::futimens(fd, nullptr) != 0) status = IoError::from_errno(errno);
  ::close(fd);
  return status;
}

}  // namespace kalu_test
