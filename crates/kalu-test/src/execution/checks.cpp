// The failing half of the checks of check.hpp. Each one reports on the
// failing thread first, so the report lands in that thread's captured
// output, then throws.
#include "kalu_test/check.hpp"

#include <cmath>
#include <exception>
#include <string>

#include <cxxabi.h>

#include "execution/test_failure.hpp"

namespace kalu_test {

// The return address of each function called straight from a check inlined
// into the test code is the call in that code: where a short backtrace
// begins. So none of them may ever be inlined (link-time optimisation
// could), or the address would be that of the test's caller.

[[gnu::noinline]] void fail(std::string_view message, SourcePosition at) {
  raise_failure(std::string(message), at, __builtin_return_address(0));
}

namespace detail {
namespace {

// "std::out_of_range: "text"", "int", ...: what the exception being
// handled is, for messages that say what happened instead.
std::string describe_thrown() {
  try {
    throw;
  } catch (const std::exception& error) {
    return demangled_name(&typeid(error)) + ": " + value_text(std::string_view(error.what()));
  } catch (const std::string& text) {
    return "std::string: " + value_text(text);
  } catch (const char* text) {
    return "const char*: " + value_text(text);
  } catch (...) {
    return demangled_name(abi::__cxa_current_exception_type());
  }
}

std::string double_text(double value) { return value_text(value); }

}  // namespace

[[gnu::noinline]] void fail_check(std::string_view condition_text, const char* file, std::size_t file_size,
                std::uint32_t line, std::uint32_t column) {
  std::string message = "assertion failed: ";
  message += condition_text;
  raise_failure(std::move(message), SourcePosition{{file, file_size}, line, column},
                __builtin_return_address(0));
}

void fail_comparison(std::string_view operation, const std::string& left,
                     const std::string& right, SourcePosition at, const void* site) {
  std::string message = "assertion `left ";
  message += operation;
  message += " right` failed\n  left: ";
  message += left;
  message += "\n right: ";
  message += right;
  raise_failure(std::move(message), at, site);
}

void fail_extraction(const std::string& error_rendering, SourcePosition at, const void* site) {
  std::string message(extraction_message);
  message += ": ";
  message += error_rendering;
  raise_failure(std::move(message), at, site);
}

[[gnu::noinline]] void fail_near(double left, double right, Tolerance tolerance, const char* file,
               std::size_t file_size, std::uint32_t line, std::uint32_t column) {
  const void* site = __builtin_return_address(0);
  const SourcePosition at{{file, file_size}, line, column};
  const std::string tolerances =
      "absolute " + double_text(tolerance.absolute) + ", relative " + double_text(tolerance.relative);
  if (!valid_tolerance(tolerance)) {
    raise_failure("check_near needs a tolerance of zero or more (" + tolerances + ")", at, site);
  }
  const double allowed =
      std::fmax(tolerance.absolute, tolerance.relative * std::fmax(std::fabs(left), std::fabs(right)));
  std::string message = "assertion `left ~= right` failed\n  left: ";
  message += double_text(left);
  message += "\n right: ";
  message += double_text(right);
  message += "\n  diff: ";
  message += double_text(std::fabs(left - right));
  message += ", allowed ";
  message += double_text(allowed);
  message += " (";
  message += tolerances;
  message += ')';
  raise_failure(std::move(message), at, site);
}

void pass_through_failures() {
  try {
    throw;
  } catch (const TestFailure&) {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

[[gnu::noinline]] void fail_throw(std::string_view code_text, ExpectedThrow expected, bool in_handler,
                SourcePosition at) {
  std::string message = "expected `";
  message += code_text;
  message += "` to throw ";
  if (expected.type == nullptr) {
    message += "an exception";
  } else {
    message += demangled_name(expected.type);
  }
  if (expected.what_contains != nullptr) {
    message += " with ";
    message += value_text(*expected.what_contains);
    message += " in what()";
  }
  message += in_handler ? ", but it threw " + describe_thrown() : ", but nothing was thrown";
  raise_failure(std::move(message), at, __builtin_return_address(0));
}

[[gnu::noinline]] void fail_nothrow(std::string_view code_text, SourcePosition at) {
  std::string message = "expected `";
  message += code_text;
  message += "` not to throw, but it threw ";
  message += describe_thrown();
  raise_failure(std::move(message), at, __builtin_return_address(0));
}

}  // namespace detail

}  // namespace kalu_test
