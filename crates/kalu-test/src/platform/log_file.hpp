// The run's log file: created (truncated) with mode 0666 before the umask,
// written piece by piece as results are produced.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"

namespace kalu_test {

class LogFile {
 public:
  // Creates or truncates `path`.
  static std::variant<LogFile, IoError> create(const std::string& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Writes all of `text` (see write_all).
  IoStatus write(std::string_view text);

 private:
  explicit LogFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying partial writes and EINTR, and
// waiting (poll) while a non-blocking `fd` is full.
IoStatus write_all(int fd, std::string_view bytes);

// The same loop for callers that must not allocate (the failure hook, the
// routed standard streams): 0 when every byte was written, else the errno
// of the failure.
int write_all_or_errno(int fd, std::string_view bytes) noexcept;

}  // namespace kalu_test
