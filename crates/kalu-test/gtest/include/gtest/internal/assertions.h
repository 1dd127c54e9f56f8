// The assertions of the front: EXPECT_* record a failure and the test goes
// on; ASSERT_* record it and return from the function they are written in,
// so a fatal failure in a helper function does not end the test (the caller
// asks with ASSERT_NO_FATAL_FAILURE or HasFatalFailure). Nothing here
// throws, so test sources built with -fno-exceptions -fno-rtti compile as
// they are. Each assertion is the runner's check machinery
// (kalu_test/check.hpp) under another name: the same failure reports, the
// same `<<` messages, the same scoped context (SCOPED_TRACE).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "gtest/internal/printing.h"
#include "kalu_test/check.hpp"
#include "kalu_test/death.hpp"
#include "kalu_test/registration.hpp"

namespace testing {

// Text built with <<, as streams build it.
class Message {
 public:
  Message() = default;
  Message(const Message& other) = default;
  Message& operator=(const Message& other) = default;
  explicit Message(const char* text) : text_(text != nullptr ? text : "(null)") {}

  template <class T>
  Message& operator<<(const T& value) {
    if constexpr (std::is_pointer_v<T> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
      text_ += value != nullptr ? value : "(null)";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      text_ += std::string_view(value);
    } else if constexpr (requires(std::ostream& os) { os << value; }) {
      std::ostringstream os;
      os << value;
      text_ += os.str();
    } else {
      text_ += PrintToString(value);
    }
    return *this;
  }
  Message& operator<<(bool value) {
    text_ += value ? "true" : "false";
    return *this;
  }
  Message& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    std::ostringstream os;
    manipulator(os);
    text_ += os.str();
    return *this;
  }

  std::string GetString() const { return text_; }

  friend std::ostream& operator<<(std::ostream& os, const Message& message) {
    return os << message.text_;
  }

 private:
  std::string text_;
};

// Whether an assertion held, with a message that says why not (or, for a
// success, anything the predicate wants to add). The predicate functions
// of EXPECT_PRED_FORMAT* return it; EXPECT_TRUE shows its message.
class AssertionResult {
 public:
  AssertionResult(const AssertionResult& other)
      : success_(other.success_),
        message_(other.message_ ? std::make_unique<std::string>(*other.message_) : nullptr) {}
  AssertionResult& operator=(AssertionResult other) noexcept {
    success_ = other.success_;
    message_ = std::move(other.message_);
    return *this;
  }
  AssertionResult(AssertionResult&&) noexcept = default;

  // From anything that tests as a bool (a pointer, a bool, a type with an
  // explicit conversion), but not from another AssertionResult-like value.
  template <class T>
    requires(!std::is_convertible_v<const T&, AssertionResult>)
  explicit AssertionResult(const T& success) : success_(static_cast<bool>(success)) {}
  explicit AssertionResult(bool success) : success_(success) {}

  explicit operator bool() const noexcept { return success_; }
  // The opposite verdict with the same message.
  AssertionResult operator!() const {
    AssertionResult negated(!success_);
    if (message_) negated.message_ = std::make_unique<std::string>(*message_);
    return negated;
  }

  const char* message() const noexcept { return message_ ? message_->c_str() : ""; }
  const char* failure_message() const noexcept { return message(); }

  template <class T>
  AssertionResult& operator<<(const T& value) {
    Message text;
    text << value;
    append(text.GetString());
    return *this;
  }
  AssertionResult& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    Message text;
    text << manipulator;
    append(text.GetString());
    return *this;
  }

 private:
  void append(const std::string& text) {
    if (!message_) message_ = std::make_unique<std::string>();
    *message_ += text;
  }

  bool success_ = false;
  // Made by the first <<: a passing assertion allocates nothing.
  std::unique_ptr<std::string> message_;
};

inline AssertionResult AssertionSuccess() { return AssertionResult(true); }
inline AssertionResult AssertionFailure() { return AssertionResult(false); }
inline AssertionResult AssertionFailure(const Message& message) {
  return AssertionFailure() << message;
}

// Compiles only when T1 and T2 are the same type.
template <class T1, class T2>
constexpr bool StaticAssertTypeEq() noexcept {
  static_assert(std::is_same_v<T1, T2>, "StaticAssertTypeEq: the two types differ");
  return true;
}

// Predicates of EXPECT_EXIT: the child exited with `code`, or was killed by
// `signal`.
class ExitedWithCode {
 public:
  explicit ExitedWithCode(int exit_code) : exit_code_(exit_code) {}
  bool operator()(int wait_status) const;
  int code() const noexcept { return exit_code_; }

 private:
  int exit_code_;
};

class KilledBySignal {
 public:
  explicit KilledBySignal(int signal_number) : signal_number_(signal_number) {}
  bool operator()(int wait_status) const;
  int signal() const noexcept { return signal_number_; }

 private:
  int signal_number_;
};

namespace internal {

// The calling test's own record of the front's failures, reset when each
// test starts: HasFatalFailure and ASSERT_NO_FATAL_FAILURE ask it.
void note_fatal_failure() noexcept;
void note_nonfatal_failure() noexcept;
int fatal_failure_count() noexcept;
int nonfatal_failure_count() noexcept;

// GTEST_SKIP: the test ends as skipped with the message once its
// function has returned (unless it failed before).
void note_skip(std::string_view reason);
struct PendingSkip {
  void operator=(const Message& reason) const;
};

// A failed assertion whose message is made: the assignment of the user's
// message reports it (and takes the message over).
struct PendingFailure {
  std::string* text;
  ::kalu_test::SourcePosition at;
  void operator=(const Message& user) const;
};

// The message of FAIL and ADD_FAILURE before the user's.
std::string* explicit_failure();

// The failure message of an assertion whose AssertionResult failed, or
// null when it held. `text` is the condition as written.
std::string* bool_failure(bool holds, std::string_view text, std::string_view expected_text);

inline std::string* truth_failure(const AssertionResult& result, std::string_view text,
                                  bool expected) {
  if (static_cast<bool>(result) == expected) [[likely]] return nullptr;
  std::string* made = bool_failure(false, text, expected ? "true" : "false");
  if (*result.message() != '\0') {
    *made += '\n';
    *made += result.message();
  }
  return made;
}
template <class T>
[[gnu::always_inline]] inline std::string* truth_failure(const T& condition, std::string_view text,
                                                        bool expected) {
  if (static_cast<bool>(condition) == expected) [[likely]] return nullptr;
  return bool_failure(false, text, expected ? "true" : "false");
}

std::string* comparison_failure(std::string_view operation, std::string_view left_text,
                                std::string_view right_text, const std::string& left,
                                const std::string& right);

template <::kalu_test::detail::Comparison C, class L, class R>
[[gnu::noinline, gnu::cold]] std::string* compared_failure(const L& left, const R& right,
                                                           std::string_view left_text,
                                                           std::string_view right_text) {
  return comparison_failure(::kalu_test::detail::operator_text(C), left_text, right_text,
                            PrintToString(left), PrintToString(right));
}

template <::kalu_test::detail::Comparison C, class L, class R>
[[gnu::always_inline]] inline std::string* compare(const L& left, const R& right,
                                                   std::string_view left_text,
                                                   std::string_view right_text) {
  if (::kalu_test::detail::holds<C>(left, right)) [[likely]] return nullptr;
  return compared_failure<C>(left, right, left_text, right_text);
}

// C strings: equal when both are null or both hold the same text.
enum class TextComparison { Equal, NotEqual, EqualIgnoringCase, NotEqualIgnoringCase };
std::string* text_failure(TextComparison how, const char* left, const char* right,
                          std::string_view left_text, std::string_view right_text);

// Floating-point values no more than 4 units in the last place apart.
std::string* ulps_failure(float left, float right, std::string_view left_text,
                          std::string_view right_text);
std::string* ulps_failure(double left, double right, std::string_view left_text,
                          std::string_view right_text);
std::string* near_failure(double left, double right, double bound, std::string_view left_text,
                          std::string_view right_text, std::string_view bound_text);

// The message when `run` added a fatal failure, else null.
std::string* fatal_failure_added(void (*run)(void*), void* statement, std::string_view text);
template <class Statement>
std::string* fatal_failure_added(Statement&& statement, std::string_view text) {
  using Callable = std::remove_reference_t<Statement>;
  return fatal_failure_added([](void* s) { (*static_cast<Callable*>(s))(); },
                             static_cast<void*>(std::addressof(statement)), text);
}

// Death assertions: the runner's death check, its message made here.
inline ::kalu_test::DeathExpectation death_expectation(const ExitedWithCode& predicate) {
  return ::kalu_test::exits_with_status(predicate.code());
}
inline ::kalu_test::DeathExpectation death_expectation(const KilledBySignal& predicate) {
  return ::kalu_test::killed_by_signal(predicate.signal());
}
template <class Predicate>
::kalu_test::DeathExpectation death_expectation(const Predicate& predicate) {
  return ::kalu_test::ends_as(predicate, "end as the predicate accepts");
}

template <class Statement>
std::string* death_failure(Statement&& statement, std::string_view text,
                           const ::kalu_test::DeathExpectation& expected, std::string_view pattern) {
  std::optional<std::string> message =
      ::kalu_test::death_failure(std::forward<Statement>(statement), text, expected, pattern);
  return message ? new std::string(std::move(*message)) : nullptr;
}

// The C string a death assertion's pattern is written as (a literal, a
// std::string or a char pointer).
inline std::string_view pattern_text(std::string_view pattern) noexcept { return pattern; }
inline std::string_view pattern_text(const char* pattern) noexcept {
  return pattern != nullptr ? std::string_view(pattern) : std::string_view();
}

// The predicate assertions: the message names the predicate call as
// written and each argument's value.
std::string* predicate_failure(std::string_view call_text, const std::string* argument_texts,
                               const std::string* values, std::size_t count);

template <class... Values>
[[gnu::noinline, gnu::cold]] std::string* predicate_failed(std::string_view call_text,
                                                          std::string_view arguments_text,
                                                          const Values&... values) {
  const std::string printed[] = {PrintToString(values)...};
  std::string names[sizeof...(Values)];
  for (std::size_t i = 0; i < sizeof...(Values); ++i) {
    names[i] = std::string(::kalu_test::detail::nth_type_name(arguments_text, i));
  }
  return predicate_failure(call_text, names, printed, sizeof...(Values));
}

template <class Predicate, class... Values>
std::string* holds_predicate(std::string_view call_text, std::string_view arguments_text,
                       const Predicate& holds, const Values&... values) {
  if (holds(values...)) [[likely]] return nullptr;
  return predicate_failed(call_text, arguments_text, values...);
}

template <class Formatter, class... Values>
std::string* holds_formatted(std::string_view arguments_text, const Formatter& format,
                              const Values&... values) {
  // The formatter gets each argument's text, then the values.
  const std::string_view texts[] = {::kalu_test::detail::nth_type_name(arguments_text, 0),
                                    ::kalu_test::detail::nth_type_name(arguments_text, 1),
                                    ::kalu_test::detail::nth_type_name(arguments_text, 2),
                                    ::kalu_test::detail::nth_type_name(arguments_text, 3),
                                    ::kalu_test::detail::nth_type_name(arguments_text, 4)};
  const AssertionResult result = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return AssertionResult(format(std::string(texts[I]).c_str()..., values...));
  }(std::index_sequence_for<Values...>());
  if (result) [[likely]] return nullptr;
  return new std::string(*result.message() != '\0' ? result.message() : "predicate formatter failed");
}

std::string trace_line(const char* file, int line, const Message& message);

}  // namespace internal

}  // namespace testing

// The runner's check machinery pastes these after KALU_TEST_ON_ and
// KALU_TEST_END_: a fatal assertion records and returns, a non-fatal one
// records; both count for HasFatalFailure and HasNonfatalFailure.
#define KALU_TEST_ON_GTEST_FATAL_ ::kalu_test::detail::OnFailure::Record
#define KALU_TEST_END_GTEST_FATAL_ return ::testing::internal::note_fatal_failure(),
#define KALU_TEST_ON_GTEST_NONFATAL_ ::kalu_test::detail::OnFailure::Record
#define KALU_TEST_END_GTEST_NONFATAL_ ::testing::internal::note_nonfatal_failure(),

// Every assertion is an object-like macro that takes the position of its
// own name (see check.hpp), followed by the macro that takes the operands.
// `made` is the failure message (a std::string*, null while the assertion
// holds); the user's message is a testing::Message.
#define GTEST_KALU_UNPAREN_(...) __VA_ARGS__
#define GTEST_KALU_MADE_(severity, ...)                                                        \
  for (::std::string* gtest_kalu_failure_ = (__VA_ARGS__);                                     \
       __builtin_expect(gtest_kalu_failure_ != nullptr, 0); gtest_kalu_failure_ = nullptr)     \
  KALU_TEST_END_##severity##_::testing::internal::PendingFailure{gtest_kalu_failure_,          \
                                                                 kalu_test_at_} =              \
      ::testing::Message()

// The texts of operands are taken where the user's macro is expanded, so
// that they show what was written, not what its macros expand to.
#define GTEST_KALU_TRUTH_(severity, expected, text, ...) \
  GTEST_KALU_MADE_(severity, ::testing::internal::truth_failure((__VA_ARGS__), text, expected))
#define EXPECT_TRUE KALU_TEST_AT_ GTEST_KALU_EXPECT_TRUE_
#define GTEST_KALU_EXPECT_TRUE_(...) GTEST_KALU_TRUTH_(GTEST_NONFATAL, true, #__VA_ARGS__, __VA_ARGS__)
#define ASSERT_TRUE KALU_TEST_AT_ GTEST_KALU_ASSERT_TRUE_
#define GTEST_KALU_ASSERT_TRUE_(...) GTEST_KALU_TRUTH_(GTEST_FATAL, true, #__VA_ARGS__, __VA_ARGS__)
#define EXPECT_FALSE KALU_TEST_AT_ GTEST_KALU_EXPECT_FALSE_
#define GTEST_KALU_EXPECT_FALSE_(...) GTEST_KALU_TRUTH_(GTEST_NONFATAL, false, #__VA_ARGS__, __VA_ARGS__)
#define ASSERT_FALSE KALU_TEST_AT_ GTEST_KALU_ASSERT_FALSE_
#define GTEST_KALU_ASSERT_FALSE_(...) GTEST_KALU_TRUTH_(GTEST_FATAL, false, #__VA_ARGS__, __VA_ARGS__)

#define GTEST_KALU_COMPARE_(severity, comparison, left, right, texts)                              \
  GTEST_KALU_MADE_(severity,                                                                  \
                   ::testing::internal::compare<::kalu_test::detail::Comparison::comparison>( \
                       (left), (right), GTEST_KALU_UNPAREN_ texts))
#define EXPECT_EQ KALU_TEST_AT_ GTEST_KALU_EXPECT_EQ_
#define EXPECT_NE KALU_TEST_AT_ GTEST_KALU_EXPECT_NE_
#define EXPECT_LT KALU_TEST_AT_ GTEST_KALU_EXPECT_LT_
#define EXPECT_LE KALU_TEST_AT_ GTEST_KALU_EXPECT_LE_
#define EXPECT_GT KALU_TEST_AT_ GTEST_KALU_EXPECT_GT_
#define EXPECT_GE KALU_TEST_AT_ GTEST_KALU_EXPECT_GE_
#define GTEST_KALU_EXPECT_EQ_(a, b) GTEST_KALU_COMPARE_(GTEST_NONFATAL, Equal, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_NE_(a, b) GTEST_KALU_COMPARE_(GTEST_NONFATAL, NotEqual, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_LT_(a, b) GTEST_KALU_COMPARE_(GTEST_NONFATAL, Less, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_LE_(a, b) GTEST_KALU_COMPARE_(GTEST_NONFATAL, LessOrEqual, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_GT_(a, b) GTEST_KALU_COMPARE_(GTEST_NONFATAL, Greater, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_GE_(a, b) GTEST_KALU_COMPARE_(GTEST_NONFATAL, GreaterOrEqual, a, b, (#a, #b))
#define ASSERT_EQ KALU_TEST_AT_ GTEST_KALU_ASSERT_EQ_
#define ASSERT_NE KALU_TEST_AT_ GTEST_KALU_ASSERT_NE_
#define ASSERT_LT KALU_TEST_AT_ GTEST_KALU_ASSERT_LT_
#define ASSERT_LE KALU_TEST_AT_ GTEST_KALU_ASSERT_LE_
#define ASSERT_GT KALU_TEST_AT_ GTEST_KALU_ASSERT_GT_
#define ASSERT_GE KALU_TEST_AT_ GTEST_KALU_ASSERT_GE_
#define GTEST_KALU_ASSERT_EQ_(a, b) GTEST_KALU_COMPARE_(GTEST_FATAL, Equal, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_NE_(a, b) GTEST_KALU_COMPARE_(GTEST_FATAL, NotEqual, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_LT_(a, b) GTEST_KALU_COMPARE_(GTEST_FATAL, Less, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_LE_(a, b) GTEST_KALU_COMPARE_(GTEST_FATAL, LessOrEqual, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_GT_(a, b) GTEST_KALU_COMPARE_(GTEST_FATAL, Greater, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_GE_(a, b) GTEST_KALU_COMPARE_(GTEST_FATAL, GreaterOrEqual, a, b, (#a, #b))

#define GTEST_KALU_TEXT_(severity, how, a, b, texts) \
  GTEST_KALU_MADE_(severity, ::testing::internal::text_failure( \
                                 ::testing::internal::TextComparison::how, (a), (b), GTEST_KALU_UNPAREN_ texts))
#define EXPECT_STREQ KALU_TEST_AT_ GTEST_KALU_EXPECT_STREQ_
#define EXPECT_STRNE KALU_TEST_AT_ GTEST_KALU_EXPECT_STRNE_
#define EXPECT_STRCASEEQ KALU_TEST_AT_ GTEST_KALU_EXPECT_STRCASEEQ_
#define EXPECT_STRCASENE KALU_TEST_AT_ GTEST_KALU_EXPECT_STRCASENE_
#define GTEST_KALU_EXPECT_STREQ_(a, b) GTEST_KALU_TEXT_(GTEST_NONFATAL, Equal, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_STRNE_(a, b) GTEST_KALU_TEXT_(GTEST_NONFATAL, NotEqual, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_STRCASEEQ_(a, b) GTEST_KALU_TEXT_(GTEST_NONFATAL, EqualIgnoringCase, a, b, (#a, #b))
#define GTEST_KALU_EXPECT_STRCASENE_(a, b) \
  GTEST_KALU_TEXT_(GTEST_NONFATAL, NotEqualIgnoringCase, a, b, (#a, #b))
#define ASSERT_STREQ KALU_TEST_AT_ GTEST_KALU_ASSERT_STREQ_
#define ASSERT_STRNE KALU_TEST_AT_ GTEST_KALU_ASSERT_STRNE_
#define ASSERT_STRCASEEQ KALU_TEST_AT_ GTEST_KALU_ASSERT_STRCASEEQ_
#define ASSERT_STRCASENE KALU_TEST_AT_ GTEST_KALU_ASSERT_STRCASENE_
#define GTEST_KALU_ASSERT_STREQ_(a, b) GTEST_KALU_TEXT_(GTEST_FATAL, Equal, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_STRNE_(a, b) GTEST_KALU_TEXT_(GTEST_FATAL, NotEqual, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_STRCASEEQ_(a, b) GTEST_KALU_TEXT_(GTEST_FATAL, EqualIgnoringCase, a, b, (#a, #b))
#define GTEST_KALU_ASSERT_STRCASENE_(a, b) GTEST_KALU_TEXT_(GTEST_FATAL, NotEqualIgnoringCase, a, b, (#a, #b))

#define GTEST_KALU_ULPS_(severity, type, a, b, texts) \
  GTEST_KALU_MADE_(severity, ::testing::internal::ulps_failure(static_cast<type>(a), \
                                                               static_cast<type>(b), GTEST_KALU_UNPAREN_ texts))
#define EXPECT_FLOAT_EQ KALU_TEST_AT_ GTEST_KALU_EXPECT_FLOAT_EQ_
#define GTEST_KALU_EXPECT_FLOAT_EQ_(a, b) GTEST_KALU_ULPS_(GTEST_NONFATAL, float, a, b, (#a, #b))
#define ASSERT_FLOAT_EQ KALU_TEST_AT_ GTEST_KALU_ASSERT_FLOAT_EQ_
#define GTEST_KALU_ASSERT_FLOAT_EQ_(a, b) GTEST_KALU_ULPS_(GTEST_FATAL, float, a, b, (#a, #b))
#define EXPECT_DOUBLE_EQ KALU_TEST_AT_ GTEST_KALU_EXPECT_DOUBLE_EQ_
#define GTEST_KALU_EXPECT_DOUBLE_EQ_(a, b) GTEST_KALU_ULPS_(GTEST_NONFATAL, double, a, b, (#a, #b))
#define ASSERT_DOUBLE_EQ KALU_TEST_AT_ GTEST_KALU_ASSERT_DOUBLE_EQ_
#define GTEST_KALU_ASSERT_DOUBLE_EQ_(a, b) GTEST_KALU_ULPS_(GTEST_FATAL, double, a, b, (#a, #b))

#define GTEST_KALU_NEAR_(severity, a, b, bound, texts)                                           \
  GTEST_KALU_MADE_(severity, ::testing::internal::near_failure(                             \
                                 static_cast<double>(a), static_cast<double>(b),            \
                                 static_cast<double>(bound), GTEST_KALU_UNPAREN_ texts))
#define EXPECT_NEAR KALU_TEST_AT_ GTEST_KALU_EXPECT_NEAR_
#define GTEST_KALU_EXPECT_NEAR_(a, b, bound) GTEST_KALU_NEAR_(GTEST_NONFATAL, a, b, bound, (#a, #b, #bound))
#define ASSERT_NEAR KALU_TEST_AT_ GTEST_KALU_ASSERT_NEAR_
#define GTEST_KALU_ASSERT_NEAR_(a, b, bound) GTEST_KALU_NEAR_(GTEST_FATAL, a, b, bound, (#a, #b, #bound))

// Predicates: EXPECT_PRED2(pred, a, b) calls pred(a, b).
#define GTEST_KALU_PRED_(severity, call_text, arguments_text, predicate, ...)            \
  GTEST_KALU_MADE_(severity, ::testing::internal::holds_predicate(                          \
                                 call_text, arguments_text, predicate, __VA_ARGS__))
#define GTEST_KALU_PRED_FORMAT_(severity, arguments_text, formatter, ...) \
  GTEST_KALU_MADE_(severity,                                              \
                   ::testing::internal::holds_formatted(arguments_text, formatter, __VA_ARGS__))
#define EXPECT_PRED1 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_
#define EXPECT_PRED2 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_
#define EXPECT_PRED3 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_
#define EXPECT_PRED4 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_
#define EXPECT_PRED5 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_
#define GTEST_KALU_EXPECT_PRED_(predicate, ...) GTEST_KALU_PRED_(GTEST_NONFATAL, #predicate "(" #__VA_ARGS__ ")", #__VA_ARGS__, predicate, __VA_ARGS__)
#define ASSERT_PRED1 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_
#define ASSERT_PRED2 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_
#define ASSERT_PRED3 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_
#define ASSERT_PRED4 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_
#define ASSERT_PRED5 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_
#define GTEST_KALU_ASSERT_PRED_(predicate, ...) GTEST_KALU_PRED_(GTEST_FATAL, #predicate "(" #__VA_ARGS__ ")", #__VA_ARGS__, predicate, __VA_ARGS__)
#define EXPECT_PRED_FORMAT1 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_FORMAT_
#define EXPECT_PRED_FORMAT2 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_FORMAT_
#define EXPECT_PRED_FORMAT3 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_FORMAT_
#define EXPECT_PRED_FORMAT4 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_FORMAT_
#define EXPECT_PRED_FORMAT5 KALU_TEST_AT_ GTEST_KALU_EXPECT_PRED_FORMAT_
#define GTEST_KALU_EXPECT_PRED_FORMAT_(formatter, ...) \
  GTEST_KALU_PRED_FORMAT_(GTEST_NONFATAL, #__VA_ARGS__, formatter, __VA_ARGS__)
#define ASSERT_PRED_FORMAT1 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_FORMAT_
#define ASSERT_PRED_FORMAT2 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_FORMAT_
#define ASSERT_PRED_FORMAT3 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_FORMAT_
#define ASSERT_PRED_FORMAT4 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_FORMAT_
#define ASSERT_PRED_FORMAT5 KALU_TEST_AT_ GTEST_KALU_ASSERT_PRED_FORMAT_
#define GTEST_KALU_ASSERT_PRED_FORMAT_(formatter, ...) \
  GTEST_KALU_PRED_FORMAT_(GTEST_FATAL, #__VA_ARGS__, formatter, __VA_ARGS__)

// Explicit verdicts.
// A success reaches the listeners as a part result, with its message.
#define SUCCEED() ::testing::internal::SuccessSite{__FILE__, __LINE__} = ::testing::Message()
#define GTEST_SUCCEED() SUCCEED()
#define FAIL KALU_TEST_AT_ GTEST_KALU_FAIL_
#define GTEST_FAIL KALU_TEST_AT_ GTEST_KALU_FAIL_
#define GTEST_KALU_FAIL_() GTEST_KALU_MADE_(GTEST_FATAL, ::testing::internal::explicit_failure())
#define ADD_FAILURE KALU_TEST_AT_ GTEST_KALU_ADD_FAILURE_
#define GTEST_KALU_ADD_FAILURE_() \
  GTEST_KALU_MADE_(GTEST_NONFATAL, ::testing::internal::explicit_failure())
#define ADD_FAILURE_AT(file, line)                                                       \
  KALU_TEST_HOLD_(const ::kalu_test::SourcePosition kalu_test_at_{                        \
      ::std::string_view(file), static_cast<::std::uint32_t>(line), 1})                   \
  GTEST_KALU_MADE_(GTEST_NONFATAL, ::testing::internal::explicit_failure())
#define GTEST_SKIP() return ::testing::internal::PendingSkip{} = ::testing::Message()

// A statement must not add a fatal failure (one in a helper it calls).
#define GTEST_KALU_NO_FATAL_(severity, text, ...)                                        \
  GTEST_KALU_MADE_(severity, ::testing::internal::fatal_failure_added(                   \
                                 [&] { __VA_ARGS__; }, text))
#define EXPECT_NO_FATAL_FAILURE KALU_TEST_AT_ GTEST_KALU_EXPECT_NO_FATAL_FAILURE_
#define GTEST_KALU_EXPECT_NO_FATAL_FAILURE_(...) GTEST_KALU_NO_FATAL_(GTEST_NONFATAL, #__VA_ARGS__, __VA_ARGS__)
#define ASSERT_NO_FATAL_FAILURE KALU_TEST_AT_ GTEST_KALU_ASSERT_NO_FATAL_FAILURE_
#define GTEST_KALU_ASSERT_NO_FATAL_FAILURE_(...) GTEST_KALU_NO_FATAL_(GTEST_FATAL, #__VA_ARGS__, __VA_ARGS__)

// Every failure while the trace lives shows its line: where it was made
// and the message.
#define SCOPED_TRACE(message) GTEST_KALU_TRACE_(__COUNTER__, message)
#define GTEST_KALU_TRACE_(id, message)                                                   \
  const ::kalu_test::Context KALU_TEST_ID_(gtest_kalu_trace_, id)(                       \
      ::testing::internal::trace_line(__FILE__, __LINE__, ::testing::Message() << (message)))

// Exceptions, where the code is built with them.
#if KALU_TEST_EXCEPTIONS
#define EXPECT_THROW KALU_TEST_AT_ GTEST_KALU_EXPECT_THROW_
#define GTEST_KALU_EXPECT_THROW_(statement, type) \
  KALU_TEST_THROWS_(GTEST_NONFATAL, #statement, type, nullptr, statement)
#define ASSERT_THROW KALU_TEST_AT_ GTEST_KALU_ASSERT_THROW_
#define GTEST_KALU_ASSERT_THROW_(statement, type) \
  KALU_TEST_THROWS_(GTEST_FATAL, #statement, type, nullptr, statement)
#define EXPECT_ANY_THROW KALU_TEST_AT_ GTEST_KALU_EXPECT_ANY_THROW_
#define GTEST_KALU_EXPECT_ANY_THROW_(...) \
  KALU_TEST_THROWS_(GTEST_NONFATAL, #__VA_ARGS__, void, nullptr, __VA_ARGS__)
#define ASSERT_ANY_THROW KALU_TEST_AT_ GTEST_KALU_ASSERT_ANY_THROW_
#define GTEST_KALU_ASSERT_ANY_THROW_(...) \
  KALU_TEST_THROWS_(GTEST_FATAL, #__VA_ARGS__, void, nullptr, __VA_ARGS__)
#define EXPECT_NO_THROW KALU_TEST_AT_ GTEST_KALU_EXPECT_NO_THROW_
#define GTEST_KALU_EXPECT_NO_THROW_(...) KALU_TEST_NOTHROW_(GTEST_NONFATAL, #__VA_ARGS__, __VA_ARGS__)
#define ASSERT_NO_THROW KALU_TEST_AT_ GTEST_KALU_ASSERT_NO_THROW_
#define GTEST_KALU_ASSERT_NO_THROW_(...) KALU_TEST_NOTHROW_(GTEST_FATAL, #__VA_ARGS__, __VA_ARGS__)
#endif

// Death assertions: the statement runs in a child process (see
// kalu_test/death.hpp); the pattern is a regular expression searched in
// what the child wrote to standard error.
#define GTEST_HAS_DEATH_TEST 1
#define GTEST_KALU_DEATH_(severity, statement, text, expectation, pattern)              \
  GTEST_KALU_MADE_(severity, ::testing::internal::death_failure(                        \
                                 [&] { statement; }, text, expectation,                 \
                                 ::testing::internal::pattern_text(pattern)))
#define EXPECT_DEATH KALU_TEST_AT_ GTEST_KALU_EXPECT_DEATH_
#define GTEST_KALU_EXPECT_DEATH_(statement, pattern) \
  GTEST_KALU_DEATH_(GTEST_NONFATAL, statement, #statement, ::kalu_test::dies(), pattern)
#define ASSERT_DEATH KALU_TEST_AT_ GTEST_KALU_ASSERT_DEATH_
#define GTEST_KALU_ASSERT_DEATH_(statement, pattern) \
  GTEST_KALU_DEATH_(GTEST_FATAL, statement, #statement, ::kalu_test::dies(), pattern)
#define EXPECT_EXIT KALU_TEST_AT_ GTEST_KALU_EXPECT_EXIT_
#define GTEST_KALU_EXPECT_EXIT_(statement, predicate, pattern)                         \
  GTEST_KALU_DEATH_(GTEST_NONFATAL, statement, #statement,                             \
                    ::testing::internal::death_expectation(predicate), pattern)
#define ASSERT_EXIT KALU_TEST_AT_ GTEST_KALU_ASSERT_EXIT_
#define GTEST_KALU_ASSERT_EXIT_(statement, predicate, pattern) \
  GTEST_KALU_DEATH_(GTEST_FATAL, statement, #statement,                                \
                    ::testing::internal::death_expectation(predicate), pattern)
#define EXPECT_DEATH_IF_SUPPORTED EXPECT_DEATH
#define ASSERT_DEATH_IF_SUPPORTED ASSERT_DEATH
#define EXPECT_EXIT_IF_SUPPORTED EXPECT_EXIT
#define ASSERT_EXIT_IF_SUPPORTED ASSERT_EXIT
// In a build with assertions (NDEBUG not defined) the statement must die;
// without, it runs in the test as it is.
#ifdef NDEBUG
#define EXPECT_DEBUG_DEATH(statement, pattern) \
  do {                                         \
    statement;                                 \
  } while (false)
#define ASSERT_DEBUG_DEATH(statement, pattern) EXPECT_DEBUG_DEATH(statement, pattern)
#else
#define EXPECT_DEBUG_DEATH EXPECT_DEATH
#define ASSERT_DEBUG_DEATH ASSERT_DEATH
#endif
