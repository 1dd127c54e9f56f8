#include "execution/test_failure.hpp"

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

#include "execution/failure_report.hpp"
#include "execution/test_scope.hpp"

namespace kalu_test {

std::string demangled_name(const std::type_info* type) {
  if (type == nullptr) return "<unknown type>";
  int status = 0;
  // The demangled name is allocated with malloc, hence the free below, which accepts null when
  // demangling failed.
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
  std::free(demangled);
  return name;
}

namespace {

FailureValue text_value(std::string text) { return FailureValue{std::move(text), {}}; }

}  // namespace

// The view points into value's text, so value must outlive it.
std::string_view report_message(const FailureValue& value) noexcept {
  return value.text ? std::string_view(*value.text) : non_text_failure_placeholder;
}

void raise_failure(std::string message, SourcePosition at, const void* failure_site) {
  std::shared_ptr<FailureClaim> claim;
  const std::uint64_t report = report_raised_failure(message, at, failure_site, claim);
  TestFailure failure{text_value(std::move(message)), at, report, std::move(claim)};
  note_raised_failure(failure.value, failure.claim);
  throw failure;
}

void record_failure(std::string message, SourcePosition at, const void* failure_site) {
  (void)report_failure_from(message, at, failure_site);
  note_recorded_failure(text_value(std::move(message)));
}

TestFailure describe_current_exception(SourcePosition fallback, bool& foreign) noexcept {
  foreign = true;
  try {
    try {
      if (!std::current_exception()) {
        return TestFailure{text_value("std::terminate was called without an exception"),
                           fallback, 0, nullptr};
      }
      throw;
    } catch (const TestFailure& failure) {
      foreign = false;
      return failure;
    } catch (const std::exception& error) {
      return TestFailure{text_value(error.what()), fallback, 0, nullptr};
    } catch (const std::string& text) {
      return TestFailure{text_value(text), fallback, 0, nullptr};
    } catch (const char* text) {
      if (text != nullptr) return TestFailure{text_value(text), fallback, 0, nullptr};
      return TestFailure{FailureValue{{}, "const char*"}, fallback, 0, nullptr};
    } catch (...) {
      return TestFailure{FailureValue{{}, demangled_name(abi::__cxa_current_exception_type())},
                         fallback, 0, nullptr};
    }
  } catch (...) {
    // Out of memory while copying the value.
    return TestFailure{FailureValue{{}, {}}, fallback, 0, nullptr};
  }
}

// Never inlined: its return address is where the failure was caught.
[[gnu::noinline]] TestFailure take_current_failure(SourcePosition fallback) noexcept {
  bool foreign = false;
  TestFailure failure = describe_current_exception(fallback, foreign);
  if (foreign) {
    failure.report = report_failure_from(report_message(failure.value), failure.at,
                                         __builtin_return_address(0));
  }
  return failure;
}

}  // namespace kalu_test
