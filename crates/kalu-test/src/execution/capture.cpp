#include "execution/capture.hpp"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <utility>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "execution/forked_child.hpp"
#include "execution/stdio_interpose.hpp"
#include "execution/test_scope.hpp"
#include "platform/log_file.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace detail {

void CaptureBuffer::share_as(std::size_t run_index) noexcept {
  std::lock_guard lock(mutex_);
  if (bytes_.empty() && !closed_) (void)shared_.open(run_index);
}

bool CaptureBuffer::is_shared() const noexcept {
  std::lock_guard lock(mutex_);
  return shared_.is_open() && !shared_full_;
}

StreamIdentity stream_identity(int fd) noexcept {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  return {status.st_dev, status.st_ino, true};
}

namespace {

// Process-wide, as the descriptors are: how often a test put another file
// on descriptor 1 or 2 with dup2 or dup3, and what they referred to before
// any did (set once, by install_capture). While the count stays where it
// was when a test started, its writes need no look at the descriptors.
std::atomic<unsigned> standard_descriptor_moves{0};
StandardStreams initial_streams;

}  // namespace

StandardStreams standard_streams_now() noexcept {
  const unsigned moves = standard_descriptor_moves.load(std::memory_order_acquire);
  if (moves == 0) return initial_streams;
  return {moves, {stream_identity(1), stream_identity(2)}};
}

void note_standard_descriptor_moved() noexcept {
  standard_descriptor_moves.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::size_t> CaptureBuffer::append(std::string_view first, std::string_view second) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  if (shared_.is_open() && !shared_full_) {
    const std::size_t at = shared_.view().size();
    if (at + first.size() + second.size() <= shared_capture::bytes_limit &&
        shared_.append(first, second)) {
      return at;
    }
    // From now on the bytes live here, a copy of the shared ones first; the
    // shared ones stay, for the report of a crash.
    bytes_.assign(shared_.view());
    shared_full_ = true;
  }
  const std::size_t at = bytes_.size();
  bytes_.reserve(at + first.size() + second.size());
  bytes_.append(first);
  bytes_.append(second);
  return at;
}

std::string CaptureBuffer::contents() const {
  std::lock_guard lock(mutex_);
  if (shared_.is_open() && !shared_full_) return std::string(shared_.view());
  return bytes_;
}

std::string CaptureBuffer::take_contents() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (shared_.is_open() && !shared_full_) {
    std::string taken(shared_.view());
    shared_.release();
    return taken;
  }
  shared_.release();
  return std::exchange(bytes_, std::string());
}

std::optional<std::string_view> CaptureBuffer::contents_at_the_end() noexcept {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (mutex_.try_lock()) return std::string_view(bytes_);
    const timespec pause{0, 1'000'000};
    (void)::nanosleep(&pause, nullptr);
  }
  return std::nullopt;
}

bool CaptureBuffer::first_late_write() noexcept {
  std::lock_guard lock(mutex_);
  return closed_ && !std::exchange(late_noted_, true);
}

CaptureBuffer::~CaptureBuffer() {
  for (const int fd : opened_) ::close(fd);
}

int CaptureBuffer::stream_target(int fd) const noexcept {
  return targets_[fd == 2 ? 1 : 0].load(std::memory_order_acquire);
}

void CaptureBuffer::redirect_stream(int fd, int target) noexcept {
  if (target >= 0) {
    try {
      std::lock_guard lock(mutex_);
      opened_.push_back(target);
    } catch (...) {
      // No room to remember it: the stream is closed instead.
      ::close(target);
      target = stream_closed;
    }
  }
  targets_[fd == 2 ? 1 : 0].store(target, std::memory_order_release);
}

}  // namespace detail

namespace {

// The capture slot: per thread by nature, since each test's output must land
// in its own buffer while tests run side by side.
thread_local std::shared_ptr<CaptureBuffer> capture_slot;

// Writes to the real descriptors take this, so that the failure hook can
// silence every other writer before it prints.
std::timed_mutex uncaptured_output;

// Process-wide, as the descriptors are: set once a thread without a buffer
// closed standard output or error (index 0 and 1).
std::atomic<bool> uncaptured_closed[2] = {false, false};

// Process-wide, as the descriptors are: who must hear of a write that
// bypasses the capture buffers.
std::atomic<UncapturedWriteHook> before_uncaptured_write{nullptr};

// A thread that outlived its test writes to standard error, never into the
// report on standard output; the first such write of a test is announced.
bool write_late_output(CaptureBuffer& buffer, std::string_view bytes) noexcept {
  // Never in a forked child: the fork took the child's buffer away.
  const int err = report_error_descriptor();
  std::lock_guard lock(uncaptured_output);
  if (buffer.first_late_write()) {
    const std::string_view lead = "note: test `";
    const std::string_view tail = "` has finished; what its threads write from now on follows on standard error\n";
    if (!write_to_fd(err, lead) || !write_to_fd(err, buffer.owner) || !write_to_fd(err, tail)) {
      return false;
    }
  }
  return write_to_fd(err, bytes);
}

// The buffer of the writing thread's test is closed: the bytes go to the
// one test running, or are announced as nobody's when several run, or else
// are the test's late output.
bool write_orphan_output(CaptureBuffer& buffer, std::string_view bytes) noexcept {
  // A forked child's copy of the running tests decides nothing.
  if (in_forked_child()) return write_late_output(buffer, bytes);
  OrphanOutput where;
  try {
    where = orphan_output_destination();
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
  if (where.buffer) {
    try {
      if (where.buffer->append(bytes)) return true;
    } catch (...) {
      errno = ENOMEM;
      return false;
    }
    // That test has just been reported too.
    return write_late_output(buffer, bytes);
  }
  if (!where.ambiguous) return write_late_output(buffer, bytes);
  const int err = report_error_descriptor();
  {
    std::lock_guard lock(uncaptured_output);
    if (!where.announce.empty() && !write_to_fd(err, where.announce)) return false;
    if (!write_to_fd(err, bytes)) return false;
  }
  if (!where.announce.empty()) count_late_failure();
  return true;
}

// Sends `bytes` to the calling thread's buffer (or wherever its test sent
// the stream), or else straight to `fd`. False with errno set on failure.
bool route(int fd, std::string_view bytes) noexcept {
  if (const auto& buffer = capture_slot) {
    const int target = buffer->stream_target(fd);
    if (target == stream_closed) {
      errno = EBADF;
      return false;
    }
    if (target != stream_captured) return write_to_fd(target, bytes);
    // The test pointed the descriptor elsewhere (dup2 onto a pipe, to read
    // back what the code under test prints): the bytes go there. Looked at
    // only once some dup2 moved descriptor 1 or 2 after the test started.
    if (detail::standard_descriptor_moves.load(std::memory_order_acquire) !=
        buffer->streams_at_start.moves) {
      const detail::StreamIdentity now = detail::stream_identity(fd);
      if (now.open && now != buffer->streams_at_start.identity[fd == 2 ? 1 : 0]) {
        return write_to_fd(fd, bytes);
      }
    }
    try {
      if (buffer->append(bytes)) return true;
    } catch (...) {
      errno = ENOMEM;
      return false;
    }
    return write_orphan_output(*buffer, bytes);
  }
  if (uncaptured_closed[fd == 2 ? 1 : 0].load(std::memory_order_relaxed)) {
    errno = EBADF;
    return false;
  }
  // A forked child has only the thread that forked: whoever held the lock
  // at the fork is not there to give it back.
  if (in_forked_child()) return write_to_fd(fd, bytes);
  std::lock_guard lock(uncaptured_output);
  return write_to_fd(fd, bytes);
}

// Unbuffered, so every byte is routed by the thread that wrote it, at once:
// nothing waits in a stream buffer when a test fails, and nothing written by
// one thread can be flushed into another thread's buffer.
//
// A failed write is not reported: std::cout and its siblings are shared by
// every test, and a failure would put them into a failed state that stops
// every later write, of every test (a test that closed its stdout would
// silence all others).
class RoutingStreambuf final : public std::streambuf {
 public:
  explicit RoutingStreambuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    (void)route(fd_, std::string_view(&byte, 1));
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count <= 0) return 0;
    (void)route(fd_, std::string_view(data, static_cast<std::size_t>(count)));
    return count;
  }
  int sync() override { return 0; }

 private:
  int fd_;
};

// The cookies of the two C streams: the descriptor each one stands for.
int stdout_descriptor = 1;
int stderr_descriptor = 2;

// The routed C streams themselves, to recognise them in fclose and freopen.
std::atomic<FILE*> routed_stdout{nullptr};
std::atomic<FILE*> routed_stderr{nullptr};

ssize_t cookie_write(void* cookie, const char* data, std::size_t size) {
  const int fd = *static_cast<int*>(cookie);
  // 0 tells stdio that nothing was written: the call that wrote fails
  // (printf returns a negative count), and the stream's error flag is set,
  // which stdio ignores on later writes.
  return route(fd, std::string_view(data, size)) ? static_cast<ssize_t>(size) : 0;
}

FILE* routed_c_stream(int* descriptor) {
  cookie_io_functions_t functions{};
  functions.write = &cookie_write;
  FILE* stream = fopencookie(descriptor, "w", functions);
  if (stream == nullptr) return nullptr;
  std::setvbuf(stream, nullptr, _IONBF, 0);
#ifdef __GLIBC__
  // fileno(stdout) must stay 1 (and fileno(stderr) 2): tests redirect with
  // dup2(fd, fileno(stdout)) and ask isatty(fileno(stdout)). A cookie
  // stream does all its I/O through the cookie functions, so the number
  // only answers fileno.
  stream->_fileno = *descriptor;
#endif
  return stream;
}

}  // namespace

CaptureGuard::CaptureGuard(std::shared_ptr<CaptureBuffer> buffer) {
  assert(!capture_slot && "a thread captures into one buffer at a time");
  capture_slot = std::move(buffer);
}

CaptureGuard::~CaptureGuard() { capture_slot.reset(); }

std::shared_ptr<CaptureBuffer> take_capture() noexcept { return std::move(capture_slot); }

std::shared_ptr<CaptureBuffer> exchange_capture(std::shared_ptr<CaptureBuffer> buffer) noexcept {
  return std::exchange(capture_slot, std::move(buffer));
}

std::timed_mutex& uncaptured_output_lock() noexcept { return uncaptured_output; }

int routed_stream_descriptor(FILE* stream) noexcept {
  if (stream == nullptr) return 0;
  if (stream == routed_stdout.load()) return 1;
  if (stream == routed_stderr.load()) return 2;
  return 0;
}

void set_uncaptured_stream_closed(int fd, bool closed) noexcept {
  uncaptured_closed[fd == 2 ? 1 : 0].store(closed);
}

bool write_to_fd(int fd, std::string_view bytes) noexcept {
  if (const UncapturedWriteHook hook = before_uncaptured_write.load(std::memory_order_acquire)) {
    hook();
  }
  return write_all_or_errno(fd, bytes) == 0;
}

void set_uncaptured_write_hook(UncapturedWriteHook hook) noexcept {
  before_uncaptured_write.store(hook, std::memory_order_release);
}

void install_capture() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    detail::initial_streams = {0, {detail::stream_identity(1), detail::stream_identity(2)}};
    // Whatever the streams hold from before goes out first, in order.
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stdout);
    std::fflush(stderr);

    // Never destroyed: the standard streams are used until the process ends,
    // static destructors included.
    static auto* const out = new RoutingStreambuf(1);
    static auto* const err = new RoutingStreambuf(2);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);

    // printf, puts and fprintf(stderr, ...) read these variables on every
    // call; the original FILE objects stay open for anyone who kept them.
    // The routed streams are never closed or reopened: fclose and freopen
    // of them change the calling test's routing instead (stdio_interpose).
    if (FILE* routed = routed_c_stream(&stdout_descriptor)) {
      routed_stdout.store(routed);
      stdout = routed;
    }
    if (FILE* routed = routed_c_stream(&stderr_descriptor)) {
      routed_stderr.store(routed);
      stderr = routed;
    }
    keep_standard_streams_open();
  });
}

namespace detail {

std::shared_ptr<CaptureBuffer> current_capture() noexcept { return capture_slot; }

bool capturing() noexcept { return capture_slot != nullptr; }

}  // namespace detail

}  // namespace kalu_test
