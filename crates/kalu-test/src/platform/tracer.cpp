#include "platform/tracer.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kalu_test {

long tracer_pid(std::string_view status) noexcept {
  constexpr std::string_view key = "\nTracerPid:";
  const std::size_t at = status.find(key);
  if (at == std::string_view::npos) return 0;
  std::size_t i = at + key.size();
  while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
  long pid = 0;
  for (; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i) {
    if (pid > 100'000'000) return 0;
    pid = pid * 10 + (status[i] - '0');
  }
  return pid;
}

bool traced_by_debugger() noexcept {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  std::size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return tracer_pid(std::string_view(buffer, length)) != 0;
}

}  // namespace kalu_test
