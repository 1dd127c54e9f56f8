// The object a failed check throws, and how the runner turns whatever a test
// threw into a failure value.
//
// TestFailure is deliberately not a std::exception: test code that catches
// std::exception does not swallow a failed check. Only the runner catches
// it, at the boundary of the test function.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "execution/run_test.hpp"
#include "kalu_test/source_position.hpp"

namespace kalu_test {

struct FailureClaim;

struct TestFailure {
  FailureValue value;
  SourcePosition at;
  // The serial number of the failure's report (see report_failure_from);
  // 0 while it has none.
  std::uint64_t report = 0;
  // Set when the failure was raised off the worker of its test, or when
  // nobody could tell its test: the test that catches it may claim it.
  std::shared_ptr<FailureClaim> claim;
};

// A type's name as written in C++ (demangled); "<unknown type>" for none.
std::string demangled_name(const std::type_info* type);

// Shown in failure reports in place of a failure value that is not a text.
inline constexpr std::string_view non_text_failure_placeholder = "<failure value is not a text>";

// The report message of `value`: its text, or the placeholder.
std::string_view report_message(const FailureValue& value) noexcept;

// Writes the failure report on the calling thread, counts the failure
// against the thread's test when it is a helper thread, then throws it.
[[noreturn]] void raise_failure(std::string message, SourcePosition at,
                                const void* failure_site);

// Writes the failure report on the calling thread and records the failure
// against the thread's test without throwing: the caller goes on. Every
// non-fatal check ends here, and so does a fatal one in code built without
// exceptions (which then returns from the function it is written in).
// Usable by any front that reports failures through the runner.
void record_failure(std::string message, SourcePosition at, const void* failure_site);

// Call only inside a catch handler, after abi::__forced_unwind has been
// let through. The failure being handled: a TestFailure as it is (its
// report was written when it was raised); anything else gets its report now,
// at `fallback`, and becomes a TestFailure positioned there.
TestFailure take_current_failure(SourcePosition fallback) noexcept;

// Like take_current_failure, without writing any report; also usable where
// no exception is being handled (then the value names none).
// `foreign` tells whether the exception was anything but a TestFailure.
TestFailure describe_current_exception(SourcePosition fallback, bool& foreign) noexcept;

namespace detail {
// "std::out_of_range: "text"", "int", ...: what the exception being handled
// is, for messages that say what happened instead. Call inside a handler.
std::string describe_thrown();
}  // namespace detail

}  // namespace kalu_test
