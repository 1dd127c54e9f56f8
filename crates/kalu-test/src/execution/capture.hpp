// Per-thread output capture.
//
// A CaptureBuffer collects everything one test prints. Each thread has a
// capture slot; while a buffer is installed there, whatever that thread
// writes through std::cout, std::cerr, std::clog, stdout or stderr lands in
// the buffer instead of on the descriptors. Writes made straight to file
// descriptors (write(2) on 1 or 2) are never captured, and neither is what
// a test prints after it pointed descriptor 1 or 2 at another file with
// dup2 or dup3 (to read what the code under test prints), until it puts the
// descriptor back: that goes to the descriptor. The routed C streams answer
// fileno with 1 and 2.
//
// A test's threads share its buffer (thread_interpose.cpp hands it to every
// thread a capturing thread starts), and a thread may outlive its test. Once
// the test's output has been taken, the buffer is closed: what its threads
// write after that goes to standard error, after a note naming the test, so
// that nothing lands in a buffer nobody reads.
//
// A test that closes or reopens stdout or stderr (fclose, freopen) changes
// where its own writes to that stream go, and nobody else's: the change is
// kept with its buffer, so the test's threads share it. Without a buffer
// the streams are the process's.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/shared_capture.hpp"
#include "kalu_test/runner.hpp"
#include "kalu_test/source_position.hpp"

namespace kalu_test {

// Where a test's writes to one of its standard streams go: into its
// buffer, nowhere (the test closed the stream), or else to the descriptor
// of the file the test reopened the stream on.
inline constexpr int stream_captured = -1;
inline constexpr int stream_closed = -2;

namespace detail {

// Which open file a descriptor refers to (device and inode), or nothing
// when the descriptor is closed.
struct StreamIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool open = false;
  bool operator==(const StreamIdentity&) const = default;
};
StreamIdentity stream_identity(int fd) noexcept;

// What descriptors 1 and 2 referred to at some moment, and how many times
// dup2 or dup3 had put another file on one of them by then. Taking it costs
// nothing while no test has done so.
struct StandardStreams {
  unsigned moves = 0;
  StreamIdentity identity[2];
};
StandardStreams standard_streams_now() noexcept;

// Called by the interposed dup2 and dup3 when they put a file on descriptor
// 1 or 2: from then on, writes check where those descriptors point.
void note_standard_descriptor_moved() noexcept;

// The captured bytes of one test, shared by the worker, every thread the
// test starts and the failure reporter. Append-only until it is closed.
struct CaptureBuffer {
  CaptureBuffer() = default;
  // `origin` is the position of the test function: the position reported
  // for failures that carry none of their own (a foreign exception caught on
  // a thread that shares this buffer). `owner` names the test in the note
  // that precedes output written after the buffer was closed; it must live
  // as long as the buffer (test names live for the whole process).
  explicit CaptureBuffer(SourcePosition origin, std::string_view owner = {})
      : origin(origin), owner(owner) {}
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;
  // Closes the files the test reopened its streams on.
  ~CaptureBuffer();

  // Keeps the bytes where the runner's parent process finds them if this
  // process dies, named by the test's run index (see shared_capture.hpp).
  // Without a shared area, or once it is full, the bytes stay here.
  void share_as(std::size_t run_index) noexcept;
  // Whether the bytes are in the shared area now.
  bool is_shared() const noexcept;

  // Appends `first` and then `second` as one piece, so that no other
  // thread's bytes come between them. Returns the offset where `first`
  // starts, or nothing when the buffer is closed (nothing is appended then).
  // May throw std::bad_alloc; the lock is released either way, so a failed
  // append never blocks later readers or writers.
  std::optional<std::size_t> append(std::string_view first, std::string_view second = {});
  // A copy of everything appended so far.
  std::string contents() const;
  // Everything appended so far, closing the buffer: how a finished test
  // hands its output on (a copy would double the memory a test that prints
  // a lot holds). Later appends are refused.
  std::string take_contents();
  // Everything appended so far, for a report made while the process ends
  // on a signal: safe in a signal handler, it takes the buffer's lock for
  // good (later appends wait forever) and gives nothing when the lock stays
  // taken (the thread that took the signal was appending).
  std::optional<std::string_view> contents_at_the_end() noexcept;
  // True the first time it is asked after the buffer was closed: the caller
  // then writes the note that announces the test's late output.
  bool first_late_write() noexcept;

  // stream_captured, stream_closed or a descriptor, for standard stream
  // `fd` (1 or 2).
  int stream_target(int fd) const noexcept;
  // From now on the test's writes to standard stream `fd` go to `target`;
  // a descriptor becomes the buffer's, closed with it. Earlier targets stay
  // open until then: another thread of the test may still be writing there.
  void redirect_stream(int fd, int target) noexcept;

  const std::optional<SourcePosition> origin;
  const std::string_view owner;
  // What descriptors 1 and 2 referred to when the test started. While one
  // of them refers to another file (the test pointed it at a pipe or a file
  // with dup2), the test's writes to that stream go to the descriptor, as
  // in a program of its own, instead of into the buffer.
  const StandardStreams streams_at_start = standard_streams_now();

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  // Holds the bytes instead of bytes_ while open, up to a bound: a test that
  // prints more goes on in bytes_, and a crash keeps what the area holds.
  shared_capture::Bytes shared_;
  bool shared_full_ = false;
  bool closed_ = false;
  bool late_noted_ = false;
  std::atomic<int> targets_[2] = {stream_captured, stream_captured};
  std::vector<int> opened_;  // under mutex_
};

// The calling thread's capture buffer, or null.
std::shared_ptr<CaptureBuffer> current_capture() noexcept;
// Whether the calling thread has a buffer installed; cheaper than asking
// for it, for the thread-creation path.
bool capturing() noexcept;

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

// Installs `buffer` (may be null) in the calling thread's capture slot and
// returns what was there: how a thread takes up work handed by a test and
// puts its own buffer back afterwards.
std::shared_ptr<CaptureBuffer> exchange_capture(std::shared_ptr<CaptureBuffer> buffer) noexcept;

// Removes whatever buffer the calling thread has installed and returns it.
// Used where a thread must stop capturing for good (the failure hook).
std::shared_ptr<CaptureBuffer> take_capture() noexcept;

// Routes std::cout, std::cerr, std::clog, stdout and stderr through the
// capture slot of the writing thread. Without a buffer installed, writes go
// to descriptor 1 or 2 at once, unbuffered and in the order made. Done once
// per process, before any test starts; later calls change nothing.
void install_capture();

// The standard stream (1 or 2) that `stream` stands for when it is one of
// the routed C streams, else 0.
int routed_stream_descriptor(FILE* stream) noexcept;

// Whether writes to standard stream `fd` by threads without a capture
// buffer are dropped (the stream was closed) or go to descriptor `fd`.
void set_uncaptured_stream_closed(int fd, bool closed) noexcept;

// Writes all of `bytes` to `fd`, retrying partial writes and EINTR and
// waiting while a non-blocking `fd` is full. Returns false on any other
// error. The hook below, when set, runs first.
bool write_to_fd(int fd, std::string_view bytes) noexcept;

// Runs before bytes go straight to a descriptor (uncaptured output, a
// failure report on standard error): a child that runs tests holds back
// the records its parent reports, and the parent must have reported them
// before such bytes reach the terminal. Null to remove.
using UncapturedWriteHook = void (*)() noexcept;
void set_uncaptured_write_hook(UncapturedWriteHook hook) noexcept;

// Serialises the uncaptured writes to descriptors 1 and 2 made through the
// routed streams, so that the failure hook can stop them for good.
std::timed_mutex& uncaptured_output_lock() noexcept;

}  // namespace kalu_test
