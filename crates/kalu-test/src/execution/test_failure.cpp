#include "execution/test_failure.hpp"

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

#include "execution/failure_report.hpp"

namespace kalu_test {
namespace {

std::string demangled_name(const std::type_info* type) {
  if (type == nullptr) return "<unknown type>";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
  std::free(demangled);
  return name;
}

FailureValue text_value(std::string text) { return FailureValue{std::move(text), {}}; }

}  // namespace

std::string_view report_message(const FailureValue& value) noexcept {
  return value.text ? std::string_view(*value.text) : non_text_failure_placeholder;
}

void raise_failure(std::string message, SourcePosition at, const void* failure_site) {
  report_failure_from(message, at, failure_site);
  throw TestFailure{text_value(std::move(message)), at};
}

TestFailure describe_current_exception(SourcePosition fallback, bool& foreign) noexcept {
  foreign = true;
  try {
    try {
      if (!std::current_exception()) {
        return TestFailure{text_value("std::terminate was called without an exception"), fallback};
      }
      throw;
    } catch (const TestFailure& failure) {
      foreign = false;
      return failure;
    } catch (const std::exception& error) {
      return TestFailure{text_value(error.what()), fallback};
    } catch (const std::string& text) {
      return TestFailure{text_value(text), fallback};
    } catch (const char* text) {
      if (text != nullptr) return TestFailure{text_value(text), fallback};
      return TestFailure{FailureValue{{}, "const char*"}, fallback};
    } catch (...) {
      return TestFailure{FailureValue{{}, demangled_name(abi::__cxa_current_exception_type())},
                         fallback};
    }
  } catch (...) {
    // Out of memory while copying the value.
    return TestFailure{FailureValue{{}, {}}, fallback};
  }
}

// Never inlined: its return address is where the failure was caught.
[[gnu::noinline]] TestFailure take_current_failure(SourcePosition fallback) noexcept {
  bool foreign = false;
  TestFailure failure = describe_current_exception(fallback, foreign);
  if (foreign) report_failure_from(report_message(failure.value), failure.at,
                                   __builtin_return_address(0));
  return failure;
}

}  // namespace kalu_test
