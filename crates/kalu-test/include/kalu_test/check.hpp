// Checks for test bodies.
//
// A failed check writes a failure report (thread, position, message) into
// the running test's captured output and then ends the test by throwing a
// runner-owned failure object that only the runner catches. Checks take
// their source position from the call site unless one is given.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kalu_test/source_position.hpp"

namespace kalu_test {


// Ends the running test with `message`.
[[noreturn]] void fail(std::string_view message,
                       SourcePosition at = SourcePosition::current());

// Fails with "assertion failed: " and `condition_text` when `condition` is false.
void check(bool condition, std::string_view condition_text,
           SourcePosition at = SourcePosition::current());

namespace detail {

[[noreturn]] void fail_equality(const std::string& left, const std::string& right,
                                SourcePosition at);
[[noreturn]] void fail_extraction(const std::string& error_rendering, SourcePosition at);

template <class T>
concept HasDebugString = requires(const T& value) {
  { debug_string(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };

// Integers print in decimal (char-sized ones too); other values through
// their debug_string, else operator<<.
template <class T>
std::string display(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
  } else if constexpr (std::is_enum_v<T> && !HasDebugString<T>) {
    return display(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (HasDebugString<T>) {
    return std::string(debug_string(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    static_assert(Streamable<T>, "check_eq needs debug_string(value) or operator<< for this type");
    std::ostringstream out;
    out << value;
    return std::move(out).str();
  }
}

}  // namespace detail

// Fails with the three-line equality message when `left != right`:
//   assertion `left == right` failed
//     left: <left>
//    right: <right>
template <class L, class R>
void check_eq(const L& left, const R& right,
              SourcePosition at = SourcePosition::current()) {
  if (!(left == right)) {
    detail::fail_equality(detail::display(left), detail::display(right), at);
  }
}

// The message that opens every failed demand for a value, followed by ": "
// and the error's debug rendering.
inline constexpr std::string_view extraction_message = "value demanded from an error result";

// Returns the value held by `result` (anything with ok(), value() and
// error()); fails the test when it holds an error instead.
// A temporary result gives its value by value, so nothing dangles.
template <class Result>
auto demand(Result&& result, SourcePosition at = SourcePosition::current())
    -> std::conditional_t<std::is_lvalue_reference_v<Result>, decltype(result.value()),
                          std::remove_cvref_t<decltype(result.value())>> {
  if (!result.ok()) {
    detail::fail_extraction(detail::display(result.error()), at);
  }
  return std::forward<Result>(result).value();
}

}  // namespace kalu_test
