// A position in a source file, taken from the call site by default.
//
// clang 14 cannot use the standard library's std::source_location, so the
// call-site position comes from the compiler builtins there.
#pragma once

#include <cstdint>
#include <string_view>

#if !defined(__clang__)
#include <source_location>
#endif

namespace kalu_test {

// A position written file:line:column.
struct SourcePosition {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The position of the expression that calls a function whose parameter
  // defaults to SourcePosition::current().
#if defined(__clang__)
  static constexpr SourcePosition current(const char* file_ = __builtin_FILE(),
                                          std::uint32_t line_ = __builtin_LINE(),
                                          std::uint32_t column_ = __builtin_COLUMN()) noexcept {
    // The builtin measures the name in one step of constant evaluation,
    // where a character loop would cost a step per byte in every one of
    // thousands of registrations.
    return SourcePosition{std::string_view(file_, __builtin_strlen(file_)), line_, column_};
  }
#else
  static constexpr SourcePosition current(
      std::source_location where = std::source_location::current()) noexcept {
    return SourcePosition{std::string_view(where.file_name(), __builtin_strlen(where.file_name())),
                          where.line(), where.column()};
  }
#endif

  friend constexpr bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

}  // namespace kalu_test

// For the check macros of every header. A check macro is an object-like
// macro, `KALU_TEST_AT_` followed by a function-like macro that takes the
// operands: the position is then taken at the check's own name, which g++
// and clang++ report alike (the line and column where the check begins,
// even when it spans lines), and `kalu_test_at_` holds it for what follows.
// `KALU_TEST_HOLD_` holds a value for the statement after it, as one
// statement with no `else` in it.
#define KALU_TEST_HOLD_(...) \
  switch (__VA_ARGS__; 0)    \
  case 0:                    \
  default:

#define KALU_TEST_AT_ \
  KALU_TEST_HOLD_(constexpr ::kalu_test::SourcePosition kalu_test_at_ = \
                      ::kalu_test::SourcePosition::current())
