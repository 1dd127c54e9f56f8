// The checks of check.hpp. Each one reports on the failing thread first, so
// the report lands in that thread's captured output, then throws.
#include "kalu_test/check.hpp"

#include <string>

#include "execution/test_failure.hpp"

namespace kalu_test {

// The return address of each check is the call in the test code: where a
// short backtrace begins. So none of them may ever be inlined (link-time
// optimisation could), or the address would be that of the test's caller.

[[gnu::noinline]] void fail(std::string_view message, SourcePosition at) {
  raise_failure(std::string(message), at, __builtin_return_address(0));
}

[[gnu::noinline]] void check(bool condition, std::string_view condition_text, SourcePosition at) {
  if (condition) return;
  std::string message = "assertion failed: ";
  message += condition_text;
  raise_failure(std::move(message), at, __builtin_return_address(0));
}

namespace detail {

[[gnu::noinline]] void fail_equality(const std::string& left, const std::string& right, SourcePosition at) {
  std::string message = "assertion `left == right` failed\n  left: ";
  message += left;
  message += "\n right: ";
  message += right;
  raise_failure(std::move(message), at, __builtin_return_address(0));
}

[[gnu::noinline]] void fail_extraction(const std::string& error_rendering, SourcePosition at) {
  std::string message(extraction_message);
  message += ": ";
  message += error_rendering;
  raise_failure(std::move(message), at, __builtin_return_address(0));
}

}  // namespace detail

}  // namespace kalu_test
