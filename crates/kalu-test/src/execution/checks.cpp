// The failing half of the checks of check.hpp. Each one reports on the
// failing thread first, so the report lands in that thread's captured
// output, then throws (a fatal check) or records the failure against the
// running test (a non-fatal one, or a fatal one built without exceptions).
#include "kalu_test/check.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include <cxxabi.h>

#include "execution/check_context.hpp"
#include "execution/test_failure.hpp"

namespace kalu_test {

// The return address of each function called straight from a check inlined
// into the test code is the call in that code: where a short backtrace
// begins. So none of them may ever be inlined (link-time optimisation
// could), or the address would be that of the test's caller.

namespace {

// Every check's message ends with the context of the failing thread.
std::string with_context(std::string message) {
  message += context_lines();
  return message;
}

}  // namespace

[[gnu::noinline]] void fail(std::string_view message, SourcePosition at) {
  raise_failure(with_context(std::string(message)), at, __builtin_return_address(0));
}

[[gnu::noinline]] void add_failure(std::string_view message, SourcePosition at) {
  record_failure(with_context(std::string(message)), at, __builtin_return_address(0));
}

void Message::free_text(std::string* text) noexcept { delete text; }

namespace detail {

[[gnu::noinline]] void PendingCheck::operator=(const Message& user) const {
  std::string message;
  if (!condition_text.empty()) {
    message = "assertion failed: ";
    message += condition_text;
  }
  conclude(on, std::move(message), &user, at, __builtin_return_address(0));
}

[[gnu::noinline]] void PendingText::operator=(const Message& user) const {
  std::string message = std::move(*text);
  delete text;
  conclude(on, std::move(message), &user, at, __builtin_return_address(0));
}

std::string substitute(std::string_view pattern, const std::string* values, std::size_t count) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const bool doubled = i + 1 < pattern.size() && pattern[i + 1] == c;
    if ((c == '{' || c == '}') && doubled) {
      out += c;
      ++i;
    } else if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < count) {
      out += values[next++];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The check's own message, the user's under it, then the context.
std::string with_user_text(std::string message, std::string_view user) {
  if (!user.empty()) {
    if (!message.empty()) message += '\n';
    message += user;
  }
  if (message.empty()) message = "explicit failure";
  return with_context(std::move(message));
}

std::string with_user_text(std::string message, const Message* user) {
  return with_user_text(std::move(message), user != nullptr ? user->text() : std::string_view());
}

}  // namespace

[[gnu::noinline]] void conclude(OnFailure on, std::string message, const Message* user,
                                SourcePosition at, const void* site) {
  message = with_user_text(std::move(message), user);
  if (on == OnFailure::Throw) raise_failure(std::move(message), at, site);
  record_failure(std::move(message), at, site);
}

[[gnu::noinline]] void conclude_check(OnFailure on, std::string_view condition_text,
                                      const Message* user, SourcePosition at) {
  std::string message;
  if (!condition_text.empty()) {
    message = "assertion failed: ";
    message += condition_text;
  }
  conclude(on, std::move(message), user, at, __builtin_return_address(0));
}

std::string comparison_message(std::string_view operation, const std::string& left,
                               const std::string& right) {
  std::string message = "assertion `left ";
  message += operation;
  message += " right` failed\n  left: ";
  message += left;
  message += "\n right: ";
  message += right;
  return message;
}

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

namespace {

std::string double_text(double value) { return value_text(value); }

}  // namespace

[[gnu::noinline]] void fail_check(std::string_view condition_text, const char* file, std::size_t file_size,
                std::uint32_t line, std::uint32_t column) {
  std::string message = "assertion failed: ";
  message += condition_text;
  raise_failure(with_context(std::move(message)), SourcePosition{{file, file_size}, line, column},
                __builtin_return_address(0));
}

void fail_comparison(std::string_view operation, const std::string& left,
                     const std::string& right, SourcePosition at, const void* site) {
  raise_failure(with_context(comparison_message(operation, left, right)), at, site);
}

void fail_extraction(const std::string& error_rendering, SourcePosition at, const void* site) {
  std::string message(extraction_message);
  message += ": ";
  message += error_rendering;
  raise_failure(with_context(std::move(message)), at, site);
}

namespace {

std::string near_message(double left, double right, Tolerance tolerance) {
  const std::string tolerances =
      "absolute " + double_text(tolerance.absolute) + ", relative " + double_text(tolerance.relative);
  if (!valid_tolerance(tolerance)) {
    return "check_near needs a tolerance of zero or more (" + tolerances + ")";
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
  return message;
}

}  // namespace

[[gnu::noinline]] void fail_near(double left, double right, Tolerance tolerance, const char* file,
               std::size_t file_size, std::uint32_t line, std::uint32_t column) {
  raise_failure(with_context(near_message(left, right, tolerance)),
                SourcePosition{{file, file_size}, line, column}, __builtin_return_address(0));
}

[[gnu::noinline]] void fail_near(double left, double right, Tolerance tolerance,
                                 std::string* user_text, const char* file, std::size_t file_size,
                                 std::uint32_t line, std::uint32_t column) {
  // Ours from here on, whichever way this ends.
  const std::unique_ptr<std::string> user(user_text);
  raise_failure(with_user_text(near_message(left, right, tolerance),
                               user != nullptr ? std::string_view(*user) : std::string_view()),
                SourcePosition{{file, file_size}, line, column}, __builtin_return_address(0));
}

[[gnu::noinline]] void conclude_near(OnFailure on, double left, double right, Tolerance tolerance,
                                     std::string* user_text, const char* file,
                                     std::size_t file_size, std::uint32_t line,
                                     std::uint32_t column) {
  const std::unique_ptr<std::string> user(user_text);
  std::string message =
      with_user_text(near_message(left, right, tolerance),
                     user != nullptr ? std::string_view(*user) : std::string_view());
  const SourcePosition at{{file, file_size}, line, column};
  const void* const site = __builtin_return_address(0);
  if (on == OnFailure::Throw) raise_failure(std::move(message), at, site);
  record_failure(std::move(message), at, site);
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

namespace {

std::string throw_message(std::string_view code_text, ExpectedThrow expected) {
  std::string message = "expected `";
  message += code_text;
  message += "` to throw ";
  if (expected.type != nullptr) {
    message += demangled_name(expected.type);
  } else if (!expected.type_name.empty()) {
    message += expected.type_name;
  } else {
    message += "an exception";
  }
  if (expected.what_contains != nullptr) {
    message += " with ";
    message += value_text(*expected.what_contains);
    message += " in what()";
  }
  return message;
}

std::string nothrow_message(std::string_view code_text) {
  std::string message = "expected `";
  message += code_text;
  message += "` not to throw, but it threw ";
  return message;
}

}  // namespace

[[gnu::noinline]] void fail_throw(std::string_view code_text, ExpectedThrow expected, bool in_handler,
                SourcePosition at) {
  std::string message = throw_message(code_text, expected);
  message += in_handler ? ", but it threw " + describe_thrown() : ", but nothing was thrown";
  raise_failure(with_context(std::move(message)), at, __builtin_return_address(0));
}

[[gnu::noinline]] void fail_nothrow(std::string_view code_text, SourcePosition at) {
  std::string message = nothrow_message(code_text);
  message += describe_thrown();
  raise_failure(with_context(std::move(message)), at, __builtin_return_address(0));
}

[[gnu::noinline]] void conclude_throw(OnFailure on, std::string_view code_text,
                                      ExpectedThrow expected, const ThrowOutcome& outcome,
                                      const Message* user, SourcePosition at) {
  std::string message = throw_message(code_text, expected);
  message += outcome.threw ? ", but it threw " + outcome.thrown : ", but nothing was thrown";
  conclude(on, std::move(message), user, at, __builtin_return_address(0));
}

[[gnu::noinline]] void PendingThrow::operator=(const Message& user) const {
  std::string message = throw_message(code_text, expected);
  message += outcome.threw ? ", but it threw " + outcome.thrown : ", but nothing was thrown";
  conclude(on, std::move(message), &user, at, __builtin_return_address(0));
}

[[gnu::noinline]] void PendingNothrow::operator=(const Message& user) const {
  conclude(on, nothrow_message(code_text) + outcome.thrown, &user, at, __builtin_return_address(0));
}

[[gnu::noinline]] void conclude_nothrow(OnFailure on, std::string_view code_text,
                                        const ThrowOutcome& outcome, const Message* user,
                                        SourcePosition at) {
  conclude(on, nothrow_message(code_text) + outcome.thrown, user, at, __builtin_return_address(0));
}

}  // namespace detail

}  // namespace kalu_test
