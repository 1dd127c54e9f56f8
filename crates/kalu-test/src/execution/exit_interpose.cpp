// The C library's ways of ending the process, interposed: while tests run,
// a test that calls one of them is reported and the process ends with 101
// (execution/process_end.hpp). Otherwise each call goes on to the next
// definition, the C library's or a sanitizer's.
//
// These definitions live in the executable, which comes first in symbol
// lookup, so they also catch calls from shared libraries that reach them
// through the dynamic linker. The C library's internal calls do not.
//
// They give way to another definition linked into the program (a library
// of its own that wraps exit, or the C library itself in a static link;
// see interposer_linkage.hpp), and these calls are then not caught.
#include <cstdlib>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "execution/process_end.hpp"
#include "execution/interposer_linkage.hpp"

namespace kalu_test::detail {
namespace {

using ExitFunction = void (*)(int);

// The next definition of `name` after this executable's, looked up once.
ExitFunction next_definition(const char* name) noexcept {
  return reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name));
}

[[noreturn]] void forward(ExitFunction next, int status) noexcept {
  if (next != nullptr) next(status);
  // No C library to forward to (a static link): end the process directly.
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

}  // namespace

namespace {

ExitFunction next__exit_function() noexcept {
  static const ExitFunction next = next_definition("_exit");
  return next;
}

}  // namespace

void next__exit(int status) noexcept { forward(next__exit_function(), status); }

void find_next__exit() noexcept { (void)next__exit_function(); }

}  // namespace kalu_test::detail

using kalu_test::detail::intercept_process_end;
using kalu_test::detail::next_definition;

extern "C" {

KALU_TEST_INTERPOSER void exit(int status) noexcept {
  intercept_process_end(status);
  static const auto next = next_definition("exit");
  kalu_test::detail::forward(next, status);
}

KALU_TEST_INTERPOSER void quick_exit(int status) noexcept {
  intercept_process_end(status);
  static const auto next = next_definition("quick_exit");
  kalu_test::detail::forward(next, status);
}

KALU_TEST_INTERPOSER void _exit(int status) {
  intercept_process_end(status);
  kalu_test::detail::next__exit(status);
}

KALU_TEST_INTERPOSER void _Exit(int status) noexcept {
  intercept_process_end(status);
  static const auto next = next_definition("_Exit");
  kalu_test::detail::forward(next, status);
}

}  // extern "C"
