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

  // Writes all of `text`, retrying partial writes and interrupted calls.
  IoStatus write(std::string_view text);

 private:
  explicit LogFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying partial writes and EINTR.
IoStatus write_all(int fd, std::string_view bytes);

}  // namespace kalu_test
