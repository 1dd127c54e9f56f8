// Where report bytes go: a file descriptor, or a string in tests.
//
// Sinks never throw; a failed write comes back as an IoError. Nothing here
// knows about colour or report formats.
#pragma once

#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace kalu_test {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual IoStatus write(std::string_view bytes) = 0;
  virtual IoStatus flush() = 0;
};

// A file descriptor written with write(2); nothing is buffered.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd = 1) noexcept : fd_(fd) {}
  IoStatus write(std::string_view bytes) override;
  IoStatus flush() override { return {}; }

 private:
  int fd_;
};

// Collects everything written, for tests.
class StringSink final : public ByteSink {
 public:
  IoStatus write(std::string_view bytes) override {
    data.append(bytes);
    return {};
  }
  IoStatus flush() override {
    ++flushes;
    return {};
  }
  std::string data;
  int flushes = 0;
};

}  // namespace kalu_test
