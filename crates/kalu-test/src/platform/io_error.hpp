// Output errors: a failed write, flush or open, or a capability string that
// cannot be expanded. Output paths return these; they never throw.
#pragma once

#include <string>
#include <utility>

namespace kalu_test {

struct IoError {
  // errno of a failed system call, or 0 for an error the runner detected
  // itself (an invalid capability string).
  int code = 0;
  bool invalid_input = false;
  std::string message;

  static IoError from_errno(int err);
  static IoError invalid(std::string message);

  // `IoError { code: 32, kind: EPIPE, message: "Broken pipe" }` for a system
  // error (kind is the errno name); `IoError { kind: InvalidInput, message:
  // "..." }` for one the runner detected.
  std::string debug_string() const;
  // The message alone.
  std::string display() const;
};

// Success or an IoError.
class [[nodiscard]] IoStatus {
 public:
  IoStatus() = default;  // success
  IoStatus(IoError error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  bool ok() const noexcept { return !failed_; }
  const IoError& error() const noexcept { return error_; }

 private:
  IoError error_{};
  bool failed_ = false;
};

}  // namespace kalu_test
