// Checks for test bodies.
//
// A failed check writes a failure report (thread, position, message) into
// the running test's captured output and then ends the test by throwing a
// runner-owned failure object that only the runner catches. Checks take
// their source position from the call site unless one is given.
//
// Each check is a function; the KALU_CHECK macros at the end add only what
// a function cannot see: the expression's source text.
//
// A passing check costs its comparison and a branch: values are rendered
// (value_text.hpp) only after the check has failed, in functions kept out
// of line so that the passing path stays small enough to inline.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "kalu_test/source_position.hpp"
#include "kalu_test/value_text.hpp"

namespace kalu_test {

// Ends the running test with `message`.
[[noreturn]] void fail(std::string_view message,
                       SourcePosition at = SourcePosition::current());

namespace detail {

// Out of line and cold: everything a failure needs. `site` is the return
// address into the test code, where a short backtrace begins.
//
// The position arrives in its scalar parts, which travel in registers and
// are built in the failing branch only: g++ builds a SourcePosition (or
// even its string_view) on the stack before the comparison, on the passing
// path of every check.
[[noreturn]] void fail_check(std::string_view condition_text, const char* file,
                             std::size_t file_size, std::uint32_t line, std::uint32_t column);
[[noreturn]] void fail_comparison(std::string_view operation, const std::string& left,
                                  const std::string& right, SourcePosition at, const void* site);
[[noreturn]] void fail_extraction(const std::string& error_rendering, SourcePosition at,
                                  const void* site);


// Integers of different signedness compare by value (-1 < 0u), without
// the usual conversions and their warnings; everything else uses the
// type's own operator.
template <class T>
inline constexpr bool is_plain_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_character<T>;

template <class L, class R>
inline constexpr bool both_plain_integers = is_plain_integer<L> && is_plain_integer<R>;

enum class Comparison { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

template <Comparison C, class L, class R>
[[gnu::always_inline]] inline bool holds(const L& left, const R& right) {
  if constexpr (both_plain_integers<L, R>) {
    if constexpr (C == Comparison::Equal) return std::cmp_equal(left, right);
    if constexpr (C == Comparison::NotEqual) return std::cmp_not_equal(left, right);
    if constexpr (C == Comparison::Less) return std::cmp_less(left, right);
    if constexpr (C == Comparison::LessOrEqual) return std::cmp_less_equal(left, right);
    if constexpr (C == Comparison::Greater) return std::cmp_greater(left, right);
    if constexpr (C == Comparison::GreaterOrEqual) return std::cmp_greater_equal(left, right);
  } else {
    if constexpr (C == Comparison::Equal) return static_cast<bool>(left == right);
    if constexpr (C == Comparison::NotEqual) return static_cast<bool>(left != right);
    if constexpr (C == Comparison::Less) return static_cast<bool>(left < right);
    if constexpr (C == Comparison::LessOrEqual) return static_cast<bool>(left <= right);
    if constexpr (C == Comparison::Greater) return static_cast<bool>(left > right);
    if constexpr (C == Comparison::GreaterOrEqual) return static_cast<bool>(left >= right);
  }
}

// The operator as the first line of the message shows it.
constexpr std::string_view operator_text(Comparison c) noexcept {
  constexpr std::string_view texts[] = {"==", "!=", "<", "<=", ">", ">="};
  return texts[static_cast<int>(c)];
}

template <Comparison C, class L, class R>
[[gnu::noinline, gnu::cold, noreturn]] void fail_compared(const L& left, const R& right,
                                                          const char* file, std::size_t file_size,
                                                          std::uint32_t line,
                                                          std::uint32_t column) {
  fail_comparison(operator_text(C), value_text(left), value_text(right),
                  SourcePosition{{file, file_size}, line, column}, __builtin_return_address(0));
}

template <Comparison C, class L, class R>
[[gnu::always_inline]] inline void check_comparison(const L& left, const R& right,
                                                    SourcePosition at) {
  if constexpr (std::is_volatile_v<L> || std::is_volatile_v<R>) {
    check_comparison<C>(read_volatile(left), read_volatile(right), at);
  } else if (!holds<C>(left, right)) [[unlikely]] {
    fail_compared<C>(left, right, at.file.data(), at.file.size(), at.line, at.column);
  }
}

}  // namespace detail

// Fails with "assertion failed: " and `condition_text` when `condition` is false.
[[gnu::always_inline]] inline void check(bool condition, std::string_view condition_text,
                                         SourcePosition at = SourcePosition::current()) {
  if (!condition) [[unlikely]] {
    detail::fail_check(condition_text, at.file.data(), at.file.size(), at.line, at.column);
  }
}

// The comparisons. Each fails with a message of three lines, the operator
// in the first:
//   assertion `left == right` failed
//     left: <left>
//    right: <right>

template <class L, class R>
[[gnu::always_inline]] inline void check_eq(const L& left, const R& right,
                                            SourcePosition at = SourcePosition::current()) {
  detail::check_comparison<detail::Comparison::Equal>(left, right, at);
}

template <class L, class R>
[[gnu::always_inline]] inline void check_ne(const L& left, const R& right,
                                            SourcePosition at = SourcePosition::current()) {
  detail::check_comparison<detail::Comparison::NotEqual>(left, right, at);
}

template <class L, class R>
[[gnu::always_inline]] inline void check_lt(const L& left, const R& right,
                                            SourcePosition at = SourcePosition::current()) {
  detail::check_comparison<detail::Comparison::Less>(left, right, at);
}

template <class L, class R>
[[gnu::always_inline]] inline void check_le(const L& left, const R& right,
                                            SourcePosition at = SourcePosition::current()) {
  detail::check_comparison<detail::Comparison::LessOrEqual>(left, right, at);
}

template <class L, class R>
[[gnu::always_inline]] inline void check_gt(const L& left, const R& right,
                                            SourcePosition at = SourcePosition::current()) {
  detail::check_comparison<detail::Comparison::Greater>(left, right, at);
}

template <class L, class R>
[[gnu::always_inline]] inline void check_ge(const L& left, const R& right,
                                            SourcePosition at = SourcePosition::current()) {
  detail::check_comparison<detail::Comparison::GreaterOrEqual>(left, right, at);
}

// How far apart two floating-point values may be: `left` and `right` are
// near when |left - right| <= absolute, or <= relative * max(|left|, |right|).
// Both zero asks for exact equality.
struct Tolerance {
  double absolute = 0.0;
  double relative = 0.0;
};

namespace detail {

[[noreturn]] void fail_near(double left, double right, Tolerance tolerance, const char* file,
                            std::size_t file_size, std::uint32_t line, std::uint32_t column);

constexpr bool valid_tolerance(Tolerance tolerance) noexcept {
  // Written so that a NaN is invalid too.
  return tolerance.absolute >= 0.0 && tolerance.relative >= 0.0;
}

inline bool near(double left, double right, Tolerance tolerance) noexcept {
  if (left == right) return true;  // equal infinities included
  const double difference = std::fabs(left - right);
  // An infinite or NaN difference is never near, whatever the scale.
  if (!(difference < std::numeric_limits<double>::infinity())) return false;
  return difference <= tolerance.absolute ||
         difference <= tolerance.relative * std::max(std::fabs(left), std::fabs(right));
}

}  // namespace detail

// Fails when `left` and `right` are not near within `tolerance`, with
//   assertion `left ~= right` failed
//     left: <left>
//    right: <right>
//     diff: <|left - right|>, allowed <the bound> (absolute <a>, relative <r>)
// A negative or NaN tolerance fails the check whatever the values.
[[gnu::always_inline]] inline void check_near(double left, double right, Tolerance tolerance,
                                              SourcePosition at = SourcePosition::current()) {
  if (!detail::valid_tolerance(tolerance) || !detail::near(left, right, tolerance)) [[unlikely]] {
    detail::fail_near(left, right, tolerance, at.file.data(), at.file.size(), at.line, at.column);
  }
}

// The same with an absolute tolerance.
[[gnu::always_inline]] inline void check_near(double left, double right, double absolute,
                                              SourcePosition at = SourcePosition::current()) {
  check_near(left, right, Tolerance{absolute, 0.0}, at);
}

namespace detail {

// What a throwing check expected: any exception (type null), one of `type`,
// or one of `type` whose what() contains `*what_contains`.
struct ExpectedThrow {
  const std::type_info* type = nullptr;
  const std::string_view* what_contains = nullptr;
};

// In a catch handler: rethrows what a check must never swallow (a failed
// check inside the code, or the unwinding of a cancelled thread).
void pass_through_failures();

// `code_text` did not throw as expected; in a catch handler the message
// names what it threw instead.
[[noreturn]] void fail_throw(std::string_view code_text, ExpectedThrow expected, bool in_handler,
                             SourcePosition at);
// In a catch handler: `code_text` threw although it should not.
[[noreturn]] void fail_nothrow(std::string_view code_text, SourcePosition at);

template <class Exception, class Code>
void check_throws(Code&& code, std::string_view code_text, ExpectedThrow expected,
                  SourcePosition at) {
  try {
    std::forward<Code>(code)();
  } catch (const Exception& thrown) {
    if constexpr (requires { std::string_view(thrown.what()); }) {
      if (expected.what_contains != nullptr &&
          std::string_view(thrown.what()).find(*expected.what_contains) == std::string_view::npos) {
        fail_throw(code_text, expected, true, at);
      }
    }
    return;
  } catch (...) {
    pass_through_failures();
    fail_throw(code_text, expected, true, at);
  }
  fail_throw(code_text, expected, false, at);
}

// Catching void is not a thing: any exception is caught by the ellipsis.
template <class Code>
void check_throws_any(Code&& code, std::string_view code_text, SourcePosition at) {
  try {
    std::forward<Code>(code)();
  } catch (...) {
    pass_through_failures();
    return;
  }
  fail_throw(code_text, ExpectedThrow{}, false, at);
}

}  // namespace detail

// Fails unless calling `code` throws; `code_text` names the code in the
// message:
//   expected `<code_text>` to throw an exception, but nothing was thrown
template <class Code>
void check_throws(Code&& code, std::string_view code_text,
                  SourcePosition at = SourcePosition::current()) {
  detail::check_throws_any(std::forward<Code>(code), code_text, at);
}

// Fails unless calling `code` throws an Exception (or something derived):
//   expected `<code_text>` to throw <Exception>, but nothing was thrown
//   expected `<code_text>` to throw <Exception>, but it threw <what it threw>
template <class Exception, class Code>
void check_throws_as(Code&& code, std::string_view code_text,
                     SourcePosition at = SourcePosition::current()) {
  detail::check_throws<Exception>(std::forward<Code>(code), code_text,
                                  detail::ExpectedThrow{&typeid(Exception), nullptr}, at);
}

// Like check_throws_as, and what() must contain `what_contains`:
//   expected `<code_text>` to throw <Exception> with "<text>" in what(), but ...
template <class Exception, class Code>
void check_throws_with(Code&& code, std::string_view code_text, std::string_view what_contains,
                       SourcePosition at = SourcePosition::current()) {
  static_assert(requires(const Exception& e) { std::string_view(e.what()); },
                "check_throws_with needs an exception type with what()");
  detail::check_throws<Exception>(std::forward<Code>(code), code_text,
                                  detail::ExpectedThrow{&typeid(Exception), &what_contains}, at);
}

// Fails when calling `code` throws:
//   expected `<code_text>` not to throw, but it threw <what it threw>
template <class Code>
void check_nothrow(Code&& code, std::string_view code_text,
                   SourcePosition at = SourcePosition::current()) {
  try {
    std::forward<Code>(code)();
  } catch (...) {
    detail::pass_through_failures();
    detail::fail_nothrow(code_text, at);
  }
}

// The message that opens every failed demand for a value, followed by ": "
// and the error's debug rendering.
inline constexpr std::string_view extraction_message = "value demanded from an error result";

namespace detail {
template <class Error>
[[gnu::noinline, gnu::cold, noreturn]] void fail_demanded(const Error& error, const char* file,
                                                          std::size_t file_size,
                                                          std::uint32_t line,
                                                          std::uint32_t column) {
  fail_extraction(value_text(error), SourcePosition{{file, file_size}, line, column},
                  __builtin_return_address(0));
}
}  // namespace detail

// Returns the value held by `result` (anything with ok(), value() and
// error()); fails the test when it holds an error instead.
// A temporary result gives its value by value, so nothing dangles.
template <class Result>
[[gnu::always_inline]] inline auto demand(Result&& result, SourcePosition at = SourcePosition::current())
    -> std::conditional_t<std::is_lvalue_reference_v<Result>, decltype(result.value()),
                          std::remove_cvref_t<decltype(result.value())>> {
  if (!result.ok()) [[unlikely]] {
    detail::fail_demanded(result.error(), at.file.data(), at.file.size(), at.line, at.column);
  }
  return std::forward<Result>(result).value();
}

}  // namespace kalu_test

// The checks with the expression's source text and the call site. A
// comparison operand that holds a top-level comma needs parentheses, as in
// any macro argument.

// Fails with "assertion failed: " and the condition's text.
#define KALU_CHECK(...) ::kalu_test::check(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)

#define KALU_CHECK_EQ(left, right) ::kalu_test::check_eq((left), (right))
#define KALU_CHECK_NE(left, right) ::kalu_test::check_ne((left), (right))
#define KALU_CHECK_LT(left, right) ::kalu_test::check_lt((left), (right))
#define KALU_CHECK_LE(left, right) ::kalu_test::check_le((left), (right))
#define KALU_CHECK_GT(left, right) ::kalu_test::check_gt((left), (right))
#define KALU_CHECK_GE(left, right) ::kalu_test::check_ge((left), (right))

// The tolerance is a number (absolute) or a kalu_test::Tolerance, which
// may be written in place: KALU_CHECK_NEAR(x, 0.3, {.relative = 1e-12}).
#define KALU_CHECK_NEAR(left, right, ...) ::kalu_test::check_near((left), (right), __VA_ARGS__)

#define KALU_CHECK_THROWS(...) \
  ::kalu_test::check_throws([&] { (void)(__VA_ARGS__); }, #__VA_ARGS__)
#define KALU_CHECK_THROWS_AS(expression, ...) \
  ::kalu_test::check_throws_as<__VA_ARGS__>([&] { (void)(expression); }, #expression)
#define KALU_CHECK_THROWS_WITH(expression, type, what_contains)                           \
  ::kalu_test::check_throws_with<type>([&] { (void)(expression); }, #expression, \
                                       what_contains)
#define KALU_CHECK_NOTHROW(...) \
  ::kalu_test::check_nothrow([&] { (void)(__VA_ARGS__); }, #__VA_ARGS__)
