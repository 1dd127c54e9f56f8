// Checks for test bodies.
//
// A failed check writes a failure report (thread, position, message) into
// the running test's captured output. A fatal check (KALU_CHECK...) then
// ends the test by throwing a runner-owned failure object that only the
// runner catches; a non-fatal one (KALU_EXPECT...) records the failure and
// lets the test go on, and the test fails when it ends. In code built
// without exceptions a fatal check macro records the failure and returns
// from the function it is written in.
//
// Every check macro takes a message after it, streamed or formatted,
//   KALU_CHECK_EQ(got, want) << "row " << i;
//   KALU_EXPECT_LT(a, b) << kalu_test::formatted("{} of {}", i, n);
// and every failure inside the scope of a kalu_test::Context shows the
// context's lines. The macros report the position where they begin.
//
// Each check is also a function (check_eq, expect_eq, ...); the macros add
// only what a function cannot see: the expression's source text, the
// position of the check's first token, the message, and the return.
//
// A passing check costs its comparison and a branch: values, messages and
// contexts are rendered (value_text.hpp) only after the check has failed,
// in functions kept out of line so that the passing path stays small
// enough to inline.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "kalu_test/source_position.hpp"
#include "kalu_test/value_text.hpp"

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define KALU_TEST_EXCEPTIONS 1
#else
#define KALU_TEST_EXCEPTIONS 0
#endif

namespace kalu_test {

namespace detail {
enum class OnFailure : unsigned char;
template <OnFailure on>
struct PendingNear;
}  // namespace detail

// A message for a failed check: KALU_CHECK_EQ(a, b) << "row " << i. Texts
// and characters are added as they are; every other value as value_text
// shows it.
class Message {
 public:
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  // Inline so that the compiler sees a message that was never streamed
  // into, or whose text a failing function took over, has nothing to free:
  // the failing branch of such a check is then the one call of its
  // failing function. Freeing a text stays out of line and small.
  ~Message() {
    if (text_ != nullptr) free_text(text_);
  }

  template <class T>
  Message& operator<<(const T& value) {
    if (text_ == nullptr) text_ = new std::string;
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      *text_ += std::string_view(value);
    } else if constexpr (std::is_same_v<T, char>) {
      *text_ += value;
    } else {
      *text_ += value_text(value);
    }
    return *this;
  }
  std::string_view text() const noexcept {
    return text_ != nullptr ? std::string_view(*text_) : std::string_view();
  }

 private:
  template <detail::OnFailure on>
  friend struct detail::PendingNear;

  // Takes the text, not the Message: a Message whose address no call sees
  // is one the compiler knows no call changes.
  static void free_text(std::string* text) noexcept;
  // Hands the text (null if nothing was streamed) to the caller, who then
  // owns it.
  std::string* take_text() noexcept { return std::exchange(text_, nullptr); }

  // Made by the first part: a check without a message builds no string,
  // even on its failing path, which keeps that path small.
  std::string* text_ = nullptr;
};

namespace detail {
// `pattern` with each "{}" replaced by the next of `values`; "{{" and "}}"
// stand for single braces. A "{}" without a value stays as it is.
std::string substitute(std::string_view pattern, const std::string* values, std::size_t count);
}  // namespace detail

// A formatted message: formatted("row {} of {}", i, n). Each value is shown
// as Message shows it.
template <class... Values>
std::string formatted(std::string_view pattern, const Values&... values) {
  if constexpr (sizeof...(Values) == 0) {
    return detail::substitute(pattern, nullptr, 0);
  } else {
    const std::string texts[] = {std::string((Message() << values).text())...};
    return detail::substitute(pattern, texts, sizeof...(Values));
  }
}

namespace detail {

// One level of scoped context on the calling thread's stack of contexts.
struct ContextFrame {
  const ContextFrame* outer;
  void (*render)(const ContextFrame& frame, std::string& out);
};

// The innermost context of the calling thread, or null. Per thread by
// nature; constinit lets checks reach it without a call.
extern thread_local constinit const ContextFrame* innermost_context;

}  // namespace detail

// Scoped context: while it lives, every failure on this thread (and on
// threads started from it) shows its line, the parts put together as
// Message puts them:
//   const kalu_test::Context row("row ", i, " of ", n);
// Parts are kept by reference when they are named (a failure shows their
// values at that moment) and by value when they are temporaries. Nothing is
// rendered unless a check fails.
template <class... Parts>
class Context : private detail::ContextFrame {
 public:
  template <class... Given>
  explicit Context(Given&&... parts)
      : ContextFrame{detail::innermost_context, &render_parts},
        parts_(std::forward<Given>(parts)...) {
    detail::innermost_context = this;
  }
  ~Context() { detail::innermost_context = outer; }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  static void render_parts(const ContextFrame& frame, std::string& out) {
    const auto& self = static_cast<const Context&>(frame);
    Message message;
    std::apply([&message](const auto&... part) { (message << ... << part); }, self.parts_);
    out += message.text();
  }

  std::tuple<Parts...> parts_;
};

template <class... Parts>
Context(Parts&&...) -> Context<Parts...>;

namespace detail {

// How a failed check ends: by throwing (a fatal check in code built with
// exceptions), or by recording the failure and going on.
enum class OnFailure : unsigned char { Throw, Record };

// Out of line and cold: everything a failure needs. Each takes the
// message the check itself makes, adds the user's message (may be null)
// and the context, reports on the calling thread, and throws or records.
// `site` is the return address into the test code, where a short
// backtrace begins.
void conclude(OnFailure on, std::string message, const Message* user, SourcePosition at,
              const void* site);

// The position arrives in its scalar parts, which travel in registers and
// are built in the failing branch only: g++ builds a SourcePosition (or
// even its string_view) on the stack before the comparison, on the passing
// path of every check.
[[noreturn]] void fail_check(std::string_view condition_text, const char* file,
                             std::size_t file_size, std::uint32_t line, std::uint32_t column);
void conclude_check(OnFailure on, std::string_view condition_text, const Message* user,
                    SourcePosition at);
std::string comparison_message(std::string_view operation, const std::string& left,
                               const std::string& right);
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
[[gnu::noinline, gnu::cold]] void conclude_compared(OnFailure on, const L& left, const R& right,
                                                    const Message* user, SourcePosition at) {
  conclude(on, comparison_message(operator_text(C), value_text(left), value_text(right)), user,
           at, __builtin_return_address(0));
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

template <Comparison C, class L, class R>
[[gnu::always_inline]] inline bool expect_comparison(const L& left, const R& right,
                                                     SourcePosition at) {
  if (holds<C>(left, right)) [[likely]] return true;
  conclude_compared<C>(OnFailure::Record, left, right, nullptr, at);
  return false;
}

// What a failed check macro leaves for its message: the assignment
// `pending = Message() << ...` ends the check. Built in the failing branch
// only.
//
// Each assignment is out of line: the failing branch inlined into the test
// only builds the pending check and calls it.
struct PendingCheck {
  OnFailure on;
  std::string_view condition_text;
  SourcePosition at;
  void operator=(const Message& user) const;
};

// The message of a failed check macro, made while its operands still
// live: they may be temporaries of the check's first full-expression, or
// references into them. Null while the check holds, so that the passing
// path is the comparison and its branch.
template <Comparison C, class L, class R>
[[gnu::noinline, gnu::cold]] std::string* comparison_failure(const L& left, const R& right) {
  return new std::string(comparison_message(operator_text(C), value_text(left), value_text(right)));
}


// The check macros call `compared` as a static member template, not as a
// function template of the namespace: g++ 12 deduces the arguments of a
// namespace-scope template after leaving the scopes of the call, and
// leaving a namespace walks every name declared in it so far. A file of N
// tests in a namespace of the user's, each with a check, then cost N² to
// compile (4 of 17.6 CPU-seconds for 10,000 tests). A member template is
// deduced in the scope of its class.
struct MacroCalls {
  template <Comparison C, class L, class R>
  [[gnu::always_inline]] static std::string* compared(const L& left, const R& right) {
    if (holds<C>(left, right)) [[likely]] return nullptr;
    return comparison_failure<C>(left, right);
  }
};

// A failed check whose message is made: the assignment takes it over.
struct PendingText {
  OnFailure on;
  std::string* text;
  SourcePosition at;
  void operator=(const Message& user) const;
};

}  // namespace detail

// Ends the running test with `message` (records it, for add_failure).
#if KALU_TEST_EXCEPTIONS
[[noreturn]] void fail(std::string_view message,
                       SourcePosition at = SourcePosition::current());
#endif
void add_failure(std::string_view message, SourcePosition at = SourcePosition::current());

#if KALU_TEST_EXCEPTIONS
// Fails with "assertion failed: " and `condition_text` when `condition` is false.
[[gnu::always_inline]] inline void check(bool condition, std::string_view condition_text,
                                         SourcePosition at = SourcePosition::current()) {
  if (!condition) [[unlikely]] {
    detail::fail_check(condition_text, at.file.data(), at.file.size(), at.line, at.column);
  }
}
#endif

// The non-fatal form: records the failure and returns false.
inline bool expect(bool condition, std::string_view condition_text,
                   SourcePosition at = SourcePosition::current()) {
  if (condition) [[likely]] return true;
  detail::conclude_check(detail::OnFailure::Record, condition_text, nullptr, at);
  return false;
}

// The comparisons. Each fails with a message of three lines, the operator
// in the first:
//   assertion `left == right` failed
//     left: <left>
//    right: <right>
// check_* end the test; expect_* record the failure and return false.
#if KALU_TEST_EXCEPTIONS
#define KALU_TEST_DEFINE_COMPARISON_(name, comparison)                                    \
  template <class L, class R>                                                             \
  [[gnu::always_inline]] inline void check_##name(                                        \
      const L& left, const R& right, SourcePosition at = SourcePosition::current()) {     \
    detail::check_comparison<detail::Comparison::comparison>(left, right, at);            \
  }                                                                                       \
  template <class L, class R>                                                             \
  [[gnu::always_inline]] inline bool expect_##name(                                       \
      const L& left, const R& right, SourcePosition at = SourcePosition::current()) {     \
    return detail::expect_comparison<detail::Comparison::comparison>(left, right, at);    \
  }
#else
#define KALU_TEST_DEFINE_COMPARISON_(name, comparison)                                    \
  template <class L, class R>                                                             \
  [[gnu::always_inline]] inline bool expect_##name(                                       \
      const L& left, const R& right, SourcePosition at = SourcePosition::current()) {     \
    return detail::expect_comparison<detail::Comparison::comparison>(left, right, at);    \
  }
#endif
KALU_TEST_DEFINE_COMPARISON_(eq, Equal)
KALU_TEST_DEFINE_COMPARISON_(ne, NotEqual)
KALU_TEST_DEFINE_COMPARISON_(lt, Less)
KALU_TEST_DEFINE_COMPARISON_(le, LessOrEqual)
KALU_TEST_DEFINE_COMPARISON_(gt, Greater)
KALU_TEST_DEFINE_COMPARISON_(ge, GreaterOrEqual)
#undef KALU_TEST_DEFINE_COMPARISON_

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
// The failing halves of the closeness check macros. Everything travels in
// registers (the position split up as for fail_near), so that the failing
// branch inlined into the test is one call. Each takes over the text of
// the user's message (null when nothing was streamed) and frees it: the
// Message is then empty after the call, which the inlined code can see,
// so no destructor call follows it.
[[noreturn]] void fail_near(double left, double right, Tolerance tolerance,
                            std::string* user_text, const char* file, std::size_t file_size,
                            std::uint32_t line, std::uint32_t column);
// Cold for clang++: otherwise it takes the tolerances (and a copy of the
// sign mask) from memory in every iteration of a loop of checks rather
// than keep them in registers and load them again after this call, which
// clobbers every vector register; the stronger branch hint of
// KALU_TEST_IF_FAILED_RARELY_ does not change that loop, the cold call
// does. Not for g++, which needs only that hint: it moves the call of a
// cold function into the caller's cold part and orders the loop's blocks
// differently, with a taken branch and an alignment nop in the passing
// path.
#if defined(__clang__)
#define KALU_TEST_COLD_FOR_CLANG_ gnu::cold
#else
#define KALU_TEST_COLD_FOR_CLANG_
#endif
[[KALU_TEST_COLD_FOR_CLANG_]] void conclude_near(OnFailure on, double left, double right,
                                                 Tolerance tolerance, std::string* user_text,
                                                 const char* file, std::size_t file_size,
                                                 std::uint32_t line, std::uint32_t column);
#undef KALU_TEST_COLD_FOR_CLANG_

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

constexpr Tolerance as_tolerance(Tolerance tolerance) noexcept { return tolerance; }
constexpr Tolerance as_tolerance(double absolute) noexcept { return Tolerance{absolute, 0.0}; }

// The operands of a closeness check macro, evaluated once.
struct NearOperands {
  double left;
  double right;
  Tolerance tolerance;
  [[gnu::always_inline]] bool holds() const noexcept {
    return valid_tolerance(tolerance) && near(left, right, tolerance);
  }
};

// Unlike the other pending checks, the assignment is inlined: the operands
// then go to the failing function in registers, not through a record in
// memory. The message arrives as a temporary (Message()) or as the
// reference its last << returns.
template <OnFailure on>
struct PendingNear {
  NearOperands operands;
  SourcePosition at;
  [[gnu::always_inline]] void operator=(Message& user) const {
    conclude_near(on, operands.left, operands.right, operands.tolerance, user.take_text(),
                  at.file.data(), at.file.size(), at.line, at.column);
  }
  [[gnu::always_inline]] void operator=(Message&& user) const { *this = user; }
};

#if KALU_TEST_EXCEPTIONS
// A fatal check that throws never comes back, and says so: the code around
// it then keeps nothing alive across the failing call, so a loop's
// constants may stay in registers that any call that returns is assumed
// to clobber (every vector register, on x86-64).
template <>
struct PendingNear<OnFailure::Throw> {
  NearOperands operands;
  SourcePosition at;
  [[noreturn, gnu::always_inline]] void operator=(Message& user) const {
    fail_near(operands.left, operands.right, operands.tolerance, user.take_text(),
              at.file.data(), at.file.size(), at.line, at.column);
  }
  [[noreturn, gnu::always_inline]] void operator=(Message&& user) const { *this = user; }
};
#endif

}  // namespace detail

// Fails when `left` and `right` are not near within `tolerance`, with
//   assertion `left ~= right` failed
//     left: <left>
//    right: <right>
//     diff: <|left - right|>, allowed <the bound> (absolute <a>, relative <r>)
// A negative or NaN tolerance fails the check whatever the values.
#if KALU_TEST_EXCEPTIONS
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
#endif

inline bool expect_near(double left, double right, Tolerance tolerance,
                        SourcePosition at = SourcePosition::current()) {
  if (detail::NearOperands{left, right, tolerance}.holds()) [[likely]] return true;
  detail::conclude_near(detail::OnFailure::Record, left, right, tolerance, nullptr, at.file.data(),
                        at.file.size(), at.line, at.column);
  return false;
}
inline bool expect_near(double left, double right, double absolute,
                        SourcePosition at = SourcePosition::current()) {
  return expect_near(left, right, Tolerance{absolute, 0.0}, at);
}

#if KALU_TEST_EXCEPTIONS
namespace detail {

// What a throwing check expected: any exception (no type), one of the
// named type, or one whose what() contains `*what_contains`. The type is
// named through its type_info where there is one, by `type_name` else.
struct ExpectedThrow {
  const std::type_info* type = nullptr;
  const std::string_view* what_contains = nullptr;
  std::string_view type_name = {};
};

template <class Exception>
ExpectedThrow expected_throw(const std::string_view* what_contains) {
  if constexpr (std::is_void_v<Exception>) {
    return ExpectedThrow{nullptr, what_contains, {}};
  } else {
#if KALU_TEST_RTTI
  return ExpectedThrow{&typeid(Exception), what_contains, {}};
#else
  return ExpectedThrow{nullptr, what_contains, type_name<Exception>()};
#endif
  }
}

// In a catch handler: rethrows what a check must never swallow (a failed
// check inside the code, or the unwinding of a cancelled thread).
void pass_through_failures();

// `code_text` did not throw as expected; in a catch handler the message
// names what it threw instead.
[[noreturn]] void fail_throw(std::string_view code_text, ExpectedThrow expected, bool in_handler,
                             SourcePosition at);
// In a catch handler: `code_text` threw although it should not.
[[noreturn]] void fail_nothrow(std::string_view code_text, SourcePosition at);

// How a throwing check went. `thrown` says what was thrown instead, and is
// made only when the check failed in a catch handler.
struct ThrowOutcome {
  bool passed = false;
  bool threw = false;
  std::string thrown;
};
// In a catch handler: what is being thrown, as failure messages name it.
std::string describe_thrown();
void conclude_throw(OnFailure on, std::string_view code_text, ExpectedThrow expected,
                    const ThrowOutcome& outcome, const Message* user, SourcePosition at);
void conclude_nothrow(OnFailure on, std::string_view code_text, const ThrowOutcome& outcome,
                      const Message* user, SourcePosition at);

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

// The same for the check macros: nothing is reported here. Exception is
// void for "any exception".
template <class Exception, class Code>
ThrowOutcome throw_outcome(Code&& code, const std::string_view* what_contains) {
  ThrowOutcome outcome;
  if constexpr (std::is_void_v<Exception>) {
    try {
      std::forward<Code>(code)();
    } catch (...) {
      pass_through_failures();
      outcome.threw = true;
      outcome.passed = true;
    }
  } else {
    try {
      std::forward<Code>(code)();
    } catch (const Exception& thrown) {
      outcome.threw = true;
      outcome.passed = true;
      if constexpr (requires { std::string_view(thrown.what()); }) {
        if (what_contains != nullptr &&
            std::string_view(thrown.what()).find(*what_contains) == std::string_view::npos) {
          outcome.passed = false;
          outcome.thrown = describe_thrown();
        }
      }
    } catch (...) {
      pass_through_failures();
      outcome.threw = true;
      outcome.thrown = describe_thrown();
    }
  }
  return outcome;
}

template <class Code>
ThrowOutcome nothrow_outcome(Code&& code) {
  ThrowOutcome outcome;
  try {
    std::forward<Code>(code)();
    outcome.passed = true;
  } catch (...) {
    pass_through_failures();
    outcome.threw = true;
    outcome.thrown = describe_thrown();
  }
  return outcome;
}

struct PendingThrow {
  OnFailure on;
  std::string_view code_text;
  ExpectedThrow expected;
  const ThrowOutcome& outcome;
  SourcePosition at;
  void operator=(const Message& user) const;
};

struct PendingNothrow {
  OnFailure on;
  std::string_view code_text;
  const ThrowOutcome& outcome;
  SourcePosition at;
  void operator=(const Message& user) const;
};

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
                                  detail::expected_throw<Exception>(nullptr), at);
}

// Like check_throws_as, and what() must contain `what_contains`:
//   expected `<code_text>` to throw <Exception> with "<text>" in what(), but ...
template <class Exception, class Code>
void check_throws_with(Code&& code, std::string_view code_text, std::string_view what_contains,
                       SourcePosition at = SourcePosition::current()) {
  static_assert(requires(const Exception& e) { std::string_view(e.what()); },
                "check_throws_with needs an exception type with what()");
  detail::check_throws<Exception>(std::forward<Code>(code), code_text,
                                  detail::expected_throw<Exception>(&what_contains), at);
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
#endif  // KALU_TEST_EXCEPTIONS

}  // namespace kalu_test

// The check macros. Each is an object-like macro that takes the position
// of its own name, so that g++ and clang++ report the same line and column
// (where the check begins, even when it spans lines), followed by a
// function-like macro that takes the operands. A comparison operand that
// holds a top-level comma needs parentheses, as in any macro argument.
//
// A check is one statement with no `else` in it, so that it sits under an
// `if` of the user's without a warning: each `switch` holds a value for
// what follows (the position, an operand), and the `for` runs its body,
// the failing path, at most once. Operands are evaluated once, in order.
// (KALU_TEST_HOLD_ and KALU_TEST_AT_ are in source_position.hpp, for every
// header of checks.)

#define KALU_TEST_IF_FAILED_(...)                                              \
  for (bool kalu_test_failed_ = !static_cast<bool>(__VA_ARGS__);               \
       __builtin_expect(kalu_test_failed_, 0); kalu_test_failed_ = false)

// The same with a stronger hint, for the closeness checks: __builtin_expect
// counts as a 90% chance of passing, and at that frequency of the failing
// call g++ finds it cheaper to clear a register for a zero tolerance and
// load the relative one in every iteration of a loop of checks than to keep
// them in registers and load them again after the call, which clobbers
// every vector register. From about 95% it keeps them, as it does for a
// comparison written by hand whose failing function it knows leaves those
// registers alone; 99.9% leaves a margin.
#define KALU_TEST_IF_FAILED_RARELY_(...)                                       \
  for (bool kalu_test_failed_ = !static_cast<bool>(__VA_ARGS__);               \
       __builtin_expect_with_probability(kalu_test_failed_, 0, 0.999);         \
       kalu_test_failed_ = false)

#if KALU_TEST_EXCEPTIONS
#define KALU_TEST_ON_FATAL_ ::kalu_test::detail::OnFailure::Throw
#define KALU_TEST_END_FATAL_
#else
// Without exceptions a fatal check ends the function it is written in, as
// a return: use it in functions that return void.
#define KALU_TEST_ON_FATAL_ ::kalu_test::detail::OnFailure::Record
#define KALU_TEST_END_FATAL_ return
#endif
#define KALU_TEST_ON_NONFATAL_ ::kalu_test::detail::OnFailure::Record
#define KALU_TEST_END_NONFATAL_

#define KALU_TEST_CONDITION_(severity, text, ...)                                              \
  KALU_TEST_IF_FAILED_(__VA_ARGS__)                                                            \
  KALU_TEST_END_##severity##_::kalu_test::detail::PendingCheck{KALU_TEST_ON_##severity##_,     \
                                                               text, kalu_test_at_} =          \
      ::kalu_test::Message()

// The failing path of a check whose message is made in its first
// full-expression (`made`, a std::string* that is null while it holds).
#define KALU_TEST_IF_MADE_(severity, ...)                                                      \
  for (::std::string* kalu_test_failure_ = (__VA_ARGS__);                                      \
       __builtin_expect(kalu_test_failure_ != nullptr, 0); kalu_test_failure_ = nullptr)       \
  KALU_TEST_END_##severity##_::kalu_test::detail::PendingText{                                 \
      KALU_TEST_ON_##severity##_, kalu_test_failure_, kalu_test_at_} = ::kalu_test::Message()

#define KALU_TEST_COMPARE_(severity, comparison, left, right)                                  \
  KALU_TEST_IF_MADE_(severity,                                                                 \
                     ::kalu_test::detail::MacroCalls::compared<                                \
                         ::kalu_test::detail::Comparison::comparison>((left), (right)))

#define KALU_TEST_NEAR_(severity, left, right, ...)                                            \
  KALU_TEST_HOLD_(const ::kalu_test::detail::NearOperands kalu_test_near_{                     \
      static_cast<double>(left), static_cast<double>(right),                                   \
      ::kalu_test::detail::as_tolerance(__VA_ARGS__)})                                         \
  KALU_TEST_IF_FAILED_RARELY_(kalu_test_near_.holds())                                         \
  KALU_TEST_END_##severity##_::kalu_test::detail::PendingNear<KALU_TEST_ON_##severity##_>{    \
      kalu_test_near_, kalu_test_at_} = ::kalu_test::Message()

// Fails with "assertion failed: " and the condition's text.
#define KALU_CHECK KALU_TEST_AT_ KALU_TEST_CHECK_
#define KALU_TEST_CHECK_(...) KALU_TEST_CONDITION_(FATAL, #__VA_ARGS__, __VA_ARGS__)
#define KALU_EXPECT KALU_TEST_AT_ KALU_TEST_EXPECT_
#define KALU_TEST_EXPECT_(...) KALU_TEST_CONDITION_(NONFATAL, #__VA_ARGS__, __VA_ARGS__)

#define KALU_CHECK_EQ KALU_TEST_AT_ KALU_TEST_CHECK_EQ_
#define KALU_CHECK_NE KALU_TEST_AT_ KALU_TEST_CHECK_NE_
#define KALU_CHECK_LT KALU_TEST_AT_ KALU_TEST_CHECK_LT_
#define KALU_CHECK_LE KALU_TEST_AT_ KALU_TEST_CHECK_LE_
#define KALU_CHECK_GT KALU_TEST_AT_ KALU_TEST_CHECK_GT_
#define KALU_CHECK_GE KALU_TEST_AT_ KALU_TEST_CHECK_GE_
#define KALU_TEST_CHECK_EQ_(left, right) KALU_TEST_COMPARE_(FATAL, Equal, left, right)
#define KALU_TEST_CHECK_NE_(left, right) KALU_TEST_COMPARE_(FATAL, NotEqual, left, right)
#define KALU_TEST_CHECK_LT_(left, right) KALU_TEST_COMPARE_(FATAL, Less, left, right)
#define KALU_TEST_CHECK_LE_(left, right) KALU_TEST_COMPARE_(FATAL, LessOrEqual, left, right)
#define KALU_TEST_CHECK_GT_(left, right) KALU_TEST_COMPARE_(FATAL, Greater, left, right)
#define KALU_TEST_CHECK_GE_(left, right) KALU_TEST_COMPARE_(FATAL, GreaterOrEqual, left, right)

#define KALU_EXPECT_EQ KALU_TEST_AT_ KALU_TEST_EXPECT_EQ_
#define KALU_EXPECT_NE KALU_TEST_AT_ KALU_TEST_EXPECT_NE_
#define KALU_EXPECT_LT KALU_TEST_AT_ KALU_TEST_EXPECT_LT_
#define KALU_EXPECT_LE KALU_TEST_AT_ KALU_TEST_EXPECT_LE_
#define KALU_EXPECT_GT KALU_TEST_AT_ KALU_TEST_EXPECT_GT_
#define KALU_EXPECT_GE KALU_TEST_AT_ KALU_TEST_EXPECT_GE_
#define KALU_TEST_EXPECT_EQ_(left, right) KALU_TEST_COMPARE_(NONFATAL, Equal, left, right)
#define KALU_TEST_EXPECT_NE_(left, right) KALU_TEST_COMPARE_(NONFATAL, NotEqual, left, right)
#define KALU_TEST_EXPECT_LT_(left, right) KALU_TEST_COMPARE_(NONFATAL, Less, left, right)
#define KALU_TEST_EXPECT_LE_(left, right) KALU_TEST_COMPARE_(NONFATAL, LessOrEqual, left, right)
#define KALU_TEST_EXPECT_GT_(left, right) KALU_TEST_COMPARE_(NONFATAL, Greater, left, right)
#define KALU_TEST_EXPECT_GE_(left, right) KALU_TEST_COMPARE_(NONFATAL, GreaterOrEqual, left, right)

// The tolerance is a number (absolute) or a kalu_test::Tolerance, which
// may be written in place: KALU_CHECK_NEAR(x, 0.3, {.relative = 1e-12}).
#define KALU_CHECK_NEAR KALU_TEST_AT_ KALU_TEST_CHECK_NEAR_
#define KALU_TEST_CHECK_NEAR_(left, right, ...) KALU_TEST_NEAR_(FATAL, left, right, __VA_ARGS__)
#define KALU_EXPECT_NEAR KALU_TEST_AT_ KALU_TEST_EXPECT_NEAR_
#define KALU_TEST_EXPECT_NEAR_(left, right, ...) \
  KALU_TEST_NEAR_(NONFATAL, left, right, __VA_ARGS__)

// Fails the test with the message that follows (fatal), or records it.
#define KALU_FAIL KALU_TEST_AT_ KALU_TEST_FAIL_
#define KALU_TEST_FAIL_() KALU_TEST_CONDITION_(FATAL, "", false)
#define KALU_ADD_FAILURE KALU_TEST_AT_ KALU_TEST_ADD_FAILURE_
#define KALU_TEST_ADD_FAILURE_() KALU_TEST_CONDITION_(NONFATAL, "", false)

#if KALU_TEST_EXCEPTIONS
// The code of a throwing check runs as a statement, so that it may be a
// check itself; its value, if any, is discarded without a warning.
#define KALU_TEST_CODE_(...)                                                                   \
  [&] {                                                                                        \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-result\"")      \
        _Pragma("GCC diagnostic ignored \"-Wunused-value\"") __VA_ARGS__;                     \
    _Pragma("GCC diagnostic pop")                                                              \
  }

#define KALU_TEST_THROWS_(severity, code_text, expected_type, what_contains, ...)               \
  /* not KALU_TEST_HOLD_: the code's pragmas must not pass through a macro argument */     \
  switch (const ::kalu_test::detail::ThrowOutcome kalu_test_thrown_ =                          \
              ::kalu_test::detail::throw_outcome<expected_type>(KALU_TEST_CODE_(__VA_ARGS__),  \
                                                                what_contains);                \
          0)                                                                                   \
  case 0:                                                                                      \
  default:                                                                                     \
  KALU_TEST_IF_FAILED_(kalu_test_thrown_.passed)                                               \
  KALU_TEST_END_##severity##_::kalu_test::detail::PendingThrow{                                \
      KALU_TEST_ON_##severity##_, code_text,                                                   \
      ::kalu_test::detail::expected_throw<expected_type>(what_contains), kalu_test_thrown_,    \
      kalu_test_at_} = ::kalu_test::Message()

#define KALU_TEST_NOTHROW_(severity, code_text, ...)                                           \
  switch (const ::kalu_test::detail::ThrowOutcome kalu_test_thrown_ =                          \
              ::kalu_test::detail::nothrow_outcome(KALU_TEST_CODE_(__VA_ARGS__));              \
          0)                                                                                   \
  case 0:                                                                                      \
  default:                                                                                     \
  KALU_TEST_IF_FAILED_(kalu_test_thrown_.passed)                                               \
  KALU_TEST_END_##severity##_::kalu_test::detail::PendingNothrow{                              \
      KALU_TEST_ON_##severity##_, code_text, kalu_test_thrown_, kalu_test_at_} =               \
      ::kalu_test::Message()

#define KALU_TEST_THROWS_WITH_(severity, expression, type, what_contains)                      \
  KALU_TEST_HOLD_(const ::std::string_view kalu_test_what_ = (what_contains))                  \
  KALU_TEST_THROWS_(severity, #expression, type, &kalu_test_what_, expression)

#define KALU_CHECK_THROWS KALU_TEST_AT_ KALU_TEST_CHECK_THROWS_
#define KALU_TEST_CHECK_THROWS_(...) \
  KALU_TEST_THROWS_(FATAL, #__VA_ARGS__, void, nullptr, __VA_ARGS__)
#define KALU_CHECK_THROWS_AS KALU_TEST_AT_ KALU_TEST_CHECK_THROWS_AS_
#define KALU_TEST_CHECK_THROWS_AS_(expression, ...) \
  KALU_TEST_THROWS_(FATAL, #expression, __VA_ARGS__, nullptr, expression)
#define KALU_CHECK_THROWS_WITH KALU_TEST_AT_ KALU_TEST_CHECK_THROWS_WITH_
#define KALU_TEST_CHECK_THROWS_WITH_(expression, type, what_contains) \
  KALU_TEST_THROWS_WITH_(FATAL, expression, type, what_contains)
#define KALU_CHECK_NOTHROW KALU_TEST_AT_ KALU_TEST_CHECK_NOTHROW_
#define KALU_TEST_CHECK_NOTHROW_(...) KALU_TEST_NOTHROW_(FATAL, #__VA_ARGS__, __VA_ARGS__)

#define KALU_EXPECT_THROWS KALU_TEST_AT_ KALU_TEST_EXPECT_THROWS_
#define KALU_TEST_EXPECT_THROWS_(...) \
  KALU_TEST_THROWS_(NONFATAL, #__VA_ARGS__, void, nullptr, __VA_ARGS__)
#define KALU_EXPECT_THROWS_AS KALU_TEST_AT_ KALU_TEST_EXPECT_THROWS_AS_
#define KALU_TEST_EXPECT_THROWS_AS_(expression, ...) \
  KALU_TEST_THROWS_(NONFATAL, #expression, __VA_ARGS__, nullptr, expression)
#define KALU_EXPECT_THROWS_WITH KALU_TEST_AT_ KALU_TEST_EXPECT_THROWS_WITH_
#define KALU_TEST_EXPECT_THROWS_WITH_(expression, type, what_contains) \
  KALU_TEST_THROWS_WITH_(NONFATAL, expression, type, what_contains)
#define KALU_EXPECT_NOTHROW KALU_TEST_AT_ KALU_TEST_EXPECT_NOTHROW_
#define KALU_TEST_EXPECT_NOTHROW_(...) KALU_TEST_NOTHROW_(NONFATAL, #__VA_ARGS__, __VA_ARGS__)
#endif  // KALU_TEST_EXCEPTIONS
