#include "execution/stdio_interpose.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/interposer_linkage.hpp"

namespace kalu_test {
namespace {

using CloseFunction = int (*)(FILE*);
using ReopenFunction = FILE* (*)(const char*, const char*, FILE*);

// RTLD_NEXT starts the search after the object holding this code; a plain lookup could find the
// interposed function again and recurse without end.
template <class Function>
Function next_definition(const char* name) noexcept {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The C library's fclose under its other name: what a static link, where
// dlsym finds nothing, closes other streams with. Both a dynamic and a
// static C library define it.
extern "C" int _IO_fclose(FILE*);

CloseFunction next_fclose() noexcept {
  static const auto next = [] {
    const auto found = next_definition<CloseFunction>("fclose");
    return found != nullptr ? found : &_IO_fclose;
  }();
  return next;
}

ReopenFunction next_freopen() noexcept {
  static const auto next = next_definition<ReopenFunction>("freopen");
  return next;
}

ReopenFunction next_freopen64() noexcept {
  static const auto next = next_definition<ReopenFunction>("freopen64");
  return next;
}

// open(2) flags for an fopen mode ("w", "a+", "rbe", "w,ccs=UTF-8", ...), or
// -1 for a mode that names no access.
int open_flags(const char* mode) noexcept {
  if (mode == nullptr) return -1;
  int access = 0;
  int extra = 0;
  switch (mode[0]) {
    case 'r': access = O_RDONLY; break;
    case 'w': access = O_WRONLY; extra = O_CREAT | O_TRUNC; break;
    case 'a': access = O_WRONLY; extra = O_CREAT | O_APPEND; break;
    default: return -1;
  }
  // A '+' replaces only the access: "a+" becomes O_RDWR with O_CREAT and O_APPEND kept. The scan
  // ends at the comma so that letters in a ccs= name are not taken for flags.
  for (const char* c = mode + 1; *c != '\0' && *c != ','; ++c) {
    if (*c == '+') access = O_RDWR;
    if (*c == 'x') extra |= O_EXCL;
    if (*c == 'e') extra |= O_CLOEXEC;
  }
  return access | extra;
}

int open_file(const char* path, int flags) noexcept {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int close_standard_stream(int fd) noexcept {
  if (const auto buffer = detail::current_capture()) {
    buffer->redirect_stream(fd, stream_closed);
    return 0;
  }
  set_uncaptured_stream_closed(fd, true);
  return ::close(fd) == 0 ? 0 : EOF;
}

FILE* reopen_standard_stream(const char* path, const char* mode, FILE* stream, int fd) noexcept {
  // The same destination in another mode: the routing has nothing to change.
  if (path == nullptr) return stream;
  const int flags = open_flags(mode);
  const auto buffer = detail::current_capture();
  if (buffer) {
    // The test's own file; never inherited by the programs it starts, which
    // write to the process's descriptors.
    const int opened = flags < 0 ? (errno = EINVAL, -1) : open_file(path, flags | O_CLOEXEC);
    // Saved because redirect_stream may change errno, and the caller needs the reason the open
    // failed.
    const int error = errno;
    // A failed open still leaves the stream closed, as a failed freopen does.
    buffer->redirect_stream(fd, opened >= 0 ? opened : stream_closed);
    if (opened >= 0) return stream;
    errno = error;
    return nullptr;
  }
  // The process's stream: the file takes its descriptor's number.
  const int opened = flags < 0 ? (errno = EINVAL, -1) : open_file(path, flags & ~O_CLOEXEC);
  // open returns the lowest free number, so after an earlier fclose it can be fd itself; dup3
  // rejects equal numbers with EINVAL, hence the test first. Otherwise dup3 replaces fd in one
  // step and applies the mode's 'e', which the open left out.
  if (opened < 0 || (opened != fd && ::dup3(opened, fd, flags & O_CLOEXEC) < 0)) {
    const int error = errno;
    if (opened >= 0) ::close(opened);
    (void)close_standard_stream(fd);
    errno = error;
    return nullptr;
  }
  if (opened != fd) ::close(opened);
  set_uncaptured_stream_closed(fd, false);
  return stream;
}

FILE* reopen(const char* path, const char* mode, FILE* stream, ReopenFunction next) noexcept {
  if (const int fd = routed_stream_descriptor(stream)) {
    return reopen_standard_stream(path, mode, stream, fd);
  }
  // Reached by ordinary streams only, so routed ones work even when the lookup failed.
  if (next == nullptr) return (errno = ENOSYS, nullptr);
  return next(path, mode, stream);
}

using DuplicateFunction = int (*)(int, int, int);

// dup2 and dup3 go on to the next definition (a sanitizer's, the C
// library's); in a static link, where dlsym finds none, to the system call.
int duplicate(int old_fd, int new_fd, int flags, bool is_dup3) noexcept {
  static const auto next_dup2 = next_definition<int (*)(int, int)>("dup2");
  static const auto next_dup3 = next_definition<DuplicateFunction>("dup3");
  int result;
  if (is_dup3) {
    result = next_dup3 != nullptr ? next_dup3(old_fd, new_fd, flags)
                                  : static_cast<int>(::syscall(SYS_dup3, old_fd, new_fd, flags));
  } else if (next_dup2 != nullptr) {
    result = next_dup2(old_fd, new_fd);
  } else if (old_fd == new_fd) {
    result = ::fcntl(old_fd, F_GETFD) < 0 ? -1 : new_fd;
  } else {
    result = static_cast<int>(::syscall(SYS_dup3, old_fd, new_fd, 0));
  }
  if (result >= 0 && (new_fd == 1 || new_fd == 2) && old_fd != new_fd) {
    detail::note_standard_descriptor_moved();
  }
  return result;
}

}  // namespace

void keep_standard_streams_open() noexcept {
  (void)next_fclose();
  (void)next_freopen();
  (void)next_freopen64();
}

}  // namespace kalu_test

using kalu_test::routed_stream_descriptor;

// These give way to another definition (interposer_linkage.hpp): a program
// that defines them itself keeps its own, and a test's fclose or freopen of
// stdout or stderr then reaches that one.
extern "C" {

KALU_TEST_INTERPOSER int fclose(FILE* stream) {
  if (const int fd = routed_stream_descriptor(stream)) return kalu_test::close_standard_stream(fd);
  const auto next = kalu_test::next_fclose();
  if (next == nullptr) return (errno = ENOSYS, EOF);
  return next(stream);
}

KALU_TEST_INTERPOSER FILE* freopen(const char* path, const char* mode, FILE* stream) {
  return kalu_test::reopen(path, mode, stream, kalu_test::next_freopen());
}

// A test that points descriptor 1 or 2 at a pipe or a file, to read back
// what the code under test prints, gets those bytes there, not captured
// (capture.hpp); these tell the routing to look.
KALU_TEST_INTERPOSER int dup2(int old_fd, int new_fd) noexcept {
  return kalu_test::duplicate(old_fd, new_fd, 0, false);
}

KALU_TEST_INTERPOSER int dup3(int old_fd, int new_fd, int flags) noexcept {
  return kalu_test::duplicate(old_fd, new_fd, flags, true);
}

KALU_TEST_INTERPOSER FILE* freopen64(const char* path, const char* mode, FILE* stream) {
  return kalu_test::reopen(path, mode, stream, kalu_test::next_freopen64());
}

}  // extern "C"
