// Per-thread output capture.
//
// A CaptureBuffer collects everything one test prints. Each thread has a
// capture slot; while a buffer is installed there, whatever that thread
// writes through std::cout, std::cerr, std::clog, stdout or stderr lands in
// the buffer instead of on the descriptors. Writes made straight to file
// descriptors (write(2) on 1 or 2) are never captured.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kalu_test/runner.hpp"
#include "kalu_test/source_position.hpp"

namespace kalu_test {

namespace detail {

// The captured bytes of one test, shared by the worker, every thread the
// test starts and the failure reporter. Append-only.
struct CaptureBuffer {
  CaptureBuffer() = default;
  // `origin` is the position of the test function: the position reported
  // for failures that carry none of their own (a foreign exception caught on
  // a thread that shares this buffer).
  explicit CaptureBuffer(SourcePosition origin) : origin(origin) {}
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // May throw std::bad_alloc; the lock is released either way, so a failed
  // append never blocks later readers or writers.
  void append(std::string_view bytes);
  // A copy of everything appended so far.
  std::string contents() const;
  // Everything appended so far, leaving the buffer empty: how a finished
  // test hands its output on, since a copy would double the memory a
  // test that prints a lot holds.
  std::string take_contents();

  const std::optional<SourcePosition> origin;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

}  // namespace detail

using detail::CaptureBuffer;

// Installs `buffer` in the calling thread's capture slot for the guard's
// lifetime. The slot must be empty: one thread captures into one buffer.
class CaptureGuard {
 public:
  explicit CaptureGuard(std::shared_ptr<CaptureBuffer> buffer);
  ~CaptureGuard();
  CaptureGuard(const CaptureGuard&) = delete;
  CaptureGuard& operator=(const CaptureGuard&) = delete;
};

// Removes whatever buffer the calling thread has installed and returns it.
// Used where a thread must stop capturing for good (the failure hook).
std::shared_ptr<CaptureBuffer> take_capture() noexcept;

// Routes std::cout, std::cerr, std::clog, stdout and stderr through the
// capture slot of the writing thread. Without a buffer installed, writes go
// to descriptor 1 or 2 at once, unbuffered and in the order made. Done once
// per process, before any test starts; later calls change nothing.
void install_capture();

// Writes all of `bytes` to `fd`, retrying partial writes and EINTR and
// waiting while a non-blocking `fd` is full. Returns false on any other
// error.
bool write_to_fd(int fd, std::string_view bytes) noexcept;

// Serialises the uncaptured writes to descriptors 1 and 2 made through the
// routed streams, so that the failure hook can stop them for good.
std::timed_mutex& uncaptured_output_lock() noexcept;

}  // namespace kalu_test
