// The front's matcher machinery: the listener that collects why a value
// does not match, the type-erased testing::Matcher<T>, the functions that
// use a matcher as a predicate, and EXPECT_THAT / ASSERT_THAT.
//
// A matcher of this front is a kalu_test matcher (matches() and describe(),
// see kalu_test/matchers.hpp), so the two kinds nest in each other. It may
// also have
//   bool MatchAndExplain(const T& value, testing::MatchResultListener* why) const;
// to say why a value does not match, and
//   std::string describe_negation() const;
// to describe its negation in words of its own. A plain value stands for
// the matcher that equals it.
//
// A check costs its match on the passing path: the explanation is asked for
// only after the value has failed to match, by matching once more (matchers
// are pure functions of the value).
#pragma once

#include <atomic>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kalu_test/check.hpp"
#include "kalu_test/matchers.hpp"

namespace testing {

// Where a matcher says why a value does (not) match. A listener without a
// stream is not interested, and takes what it is given without a cost.
class MatchResultListener {
 public:
  explicit MatchResultListener(std::ostream* os) : stream_(os) {}
  MatchResultListener(const MatchResultListener&) = delete;
  MatchResultListener& operator=(const MatchResultListener&) = delete;
  virtual ~MatchResultListener() = default;

  template <class T>
  MatchResultListener& operator<<(const T& value) {
    if (stream_ != nullptr) *stream_ << value;
    return *this;
  }
  std::ostream* stream() { return stream_; }
  bool IsInterested() const { return stream_ != nullptr; }

 private:
  std::ostream* stream_;
};

// A listener that keeps what it is told, for str().
class StringMatchResultListener : public MatchResultListener {
 public:
  StringMatchResultListener() : MatchResultListener(&text_) {}
  std::string str() const { return text_.str(); }
  void Clear() { text_.str(std::string()); }

 private:
  std::ostringstream text_;
};

namespace internal {

template <class M>
inline constexpr bool is_matcher = ::kalu_test::detail::is_matcher<M>;

// The matcher for a plain value: equality, holding a copy (a matcher may
// outlive the value it was made from).
template <class V>
auto equal_to(V&& value) {
  return ::kalu_test::match::eq(std::decay_t<V>(std::forward<V>(value)));
}

// A matcher as it is, or a plain value as the matcher that equals it.
template <class M>
decltype(auto) matcher_of(M&& given) {
  if constexpr (is_matcher<M>) {
    return std::forward<M>(given);
  } else {
    return equal_to(std::forward<M>(given));
  }
}

// A matcher kept inside another: a copy of the matcher, or the matcher
// that equals a copy of the value.
template <class M>
using KeptMatcher = std::remove_cvref_t<decltype(matcher_of(std::declval<M>()))>;

template <class M>
KeptMatcher<M> keep(M&& given) {
  return matcher_of(std::forward<M>(given));
}

// Matches `value`, telling `why` when the matcher can explain itself.
template <class M, class T>
bool match_and_explain(const M& matcher, const T& value, MatchResultListener* why) {
  if constexpr (requires { matcher.MatchAndExplain(value, why); }) {
    return static_cast<bool>(matcher.MatchAndExplain(value, why));
  } else {
    return static_cast<bool>(matcher.matches(value));
  }
}

template <class M>
std::string describe(const M& matcher, bool negation) {
  if (!negation) return std::string(matcher.describe());
  if constexpr (requires { matcher.describe_negation(); }) {
    return std::string(matcher.describe_negation());
  } else {
    return "not (" + std::string(matcher.describe()) + ")";
  }
}

// The value's explanation alone, for a matcher that nests another:
// empty when the inner matcher has nothing to say.
template <class M, class T>
std::string explanation(const M& matcher, const T& value) {
  StringMatchResultListener why;
  match_and_explain(matcher, value, &why);
  return why.str();
}

// What a failed EXPECT_THAT says: kalu_test's match message, and the
// matcher's explanation on a line of its own when it has one.
std::string that_message(std::string_view value_source, const std::string& value,
                         const std::string& description, const std::string& why_not);

template <class T, class M>
[[gnu::noinline, gnu::cold]] std::string* that_failure(std::string_view value_source,
                                                       const T& value, const M& matcher) {
  return new std::string(that_message(value_source, ::kalu_test::value_text(value),
                                      describe(matcher, false), explanation(matcher, value)));
}

// Null while the value matches; else the failure's message, made while the
// value and the matcher (temporaries of the check) still live.
template <class T, class M>
[[gnu::always_inline]] inline std::string* that_result(std::string_view value_source,
                                                       const T& value, const M& matcher) {
  MatchResultListener quiet(nullptr);
  if (match_and_explain(matcher, value, &quiet)) [[likely]] return nullptr;
  return that_failure(value_source, value, matcher);
}

// The type-erased matcher behind testing::Matcher<T>.
// Counted by hand, not by std::shared_ptr: the control block of a
// shared_ptr is a class with virtual functions shared with every other
// translation unit, and a program whose units differ in run-time type
// information must not meet it from both sides (the undefined-behaviour
// sanitizer's check of dynamic types reads the missing type information).
template <class T>
class ErasedMatcher {
 public:
  virtual ~ErasedMatcher() = default;
  virtual bool match(const T& value, MatchResultListener* why) const = 0;
  virtual std::string description(bool negation) const = 0;

  void hold() const noexcept { holders_.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  mutable std::atomic<long> holders_{1};
};

template <class T, class M>
class ErasedAs final : public ErasedMatcher<T> {
 public:
  explicit ErasedAs(M matcher) : matcher_(std::move(matcher)) {}
  bool match(const T& value, MatchResultListener* why) const override {
    return match_and_explain(matcher_, value, why);
  }
  std::string description(bool negation) const override { return describe(matcher_, negation); }

 private:
  M matcher_;
};

template <class M, class T>
concept MatcherFor = is_matcher<M> && requires(const M& matcher, const T& value,
                                               MatchResultListener* why) {
  match_and_explain(matcher, value, why);
};

}  // namespace internal

// A matcher of values of type T (T may be a reference, as in
// Matcher<const std::string&>): made from any matcher that accepts them,
// or from a value, which it must equal. Copies share the matcher.
template <class T>
class Matcher {
 public:
  using Value = std::remove_cvref_t<T>;

  // Matches anything, so that a container of matchers can be sized first.
  Matcher();

  template <class M>
    requires(!std::is_same_v<std::remove_cvref_t<M>, Matcher> &&
             internal::MatcherFor<std::remove_cvref_t<M>, Value>)
  Matcher(M&& matcher)  // NOLINT: converts like the matchers it stands for
      : erased_(new internal::ErasedAs<Value, std::remove_cvref_t<M>>(
            std::forward<M>(matcher))) {}

  Matcher(const Value& value)  // NOLINT: a value stands for equality with it
      : Matcher(internal::equal_to(value)) {}

  // A text matcher from a literal: Matcher<std::string> m = "kalu";
  template <class Text = Value>
    requires(!std::is_same_v<Text, const char*> && std::is_constructible_v<Text, const char*>)
  Matcher(const char* text)  // NOLINT
      : Matcher(Value(text)) {}

  Matcher(const Matcher& other) noexcept : erased_(other.erased_) { erased_->hold(); }
  Matcher& operator=(const Matcher& other) noexcept {
    other.erased_->hold();
    erased_->release();
    erased_ = other.erased_;
    return *this;
  }
  ~Matcher() { erased_->release(); }

  bool Matches(const Value& value) const {
    MatchResultListener quiet(nullptr);
    return erased_->match(value, &quiet);
  }
  bool MatchAndExplain(const Value& value, MatchResultListener* why) const {
    return erased_->match(value, why);
  }
  void DescribeTo(std::ostream* os) const { *os << erased_->description(false); }
  void DescribeNegationTo(std::ostream* os) const { *os << erased_->description(true); }

  // As a kalu_test matcher.
  bool matches(const Value& value) const { return Matches(value); }
  std::string describe() const { return erased_->description(false); }
  std::string describe_negation() const { return erased_->description(true); }

 private:
  const internal::ErasedMatcher<Value>* erased_;
};

namespace internal {

// Matches every value: testing::_, A<T>() and An<T>().
struct AnythingMatcher {
  template <class T>
  bool matches(const T&) const {
    return true;
  }
  std::string describe() const { return "is anything"; }
  std::string describe_negation() const { return "never matches"; }
};

}  // namespace internal

template <class T>
Matcher<T>::Matcher() : Matcher(internal::AnythingMatcher{}) {}

// Whether `value` matches `matcher` (or equals it, for a plain value).
template <class T, class M>
bool Value(const T& value, const M& matcher) {
  MatchResultListener quiet(nullptr);
  return internal::match_and_explain(internal::matcher_of(matcher), value, &quiet);
}

// The matcher as a predicate: Matches(Gt(3))(5) is true.
template <class M>
auto Matches(M&& matcher) {
  return [kept = internal::keep(std::forward<M>(matcher))](const auto& value) {
    MatchResultListener quiet(nullptr);
    return internal::match_and_explain(kept, value, &quiet);
  };
}

// Matches `value`, telling `listener` why (not); for matchers that use
// other matchers.
template <class M, class T>
bool ExplainMatchResult(const M& matcher, const T& value, MatchResultListener* listener) {
  return internal::match_and_explain(internal::matcher_of(matcher), value, listener);
}

// What `matcher` asks of a T, or of its negation.
template <class T, class M>
std::string DescribeMatcher(const M& matcher, bool negation = false) {
  return internal::describe(Matcher<T>(matcher), negation);
}

}  // namespace testing

// A fatal check of the front ends the function it is written in, as a
// return, with exceptions or without; the definitions header may mark the
// failure as fatal through these two.
#ifndef KALU_TEST_END_GTEST_FATAL_
#define KALU_TEST_ON_GTEST_FATAL_ ::kalu_test::detail::OnFailure::Record
#define KALU_TEST_END_GTEST_FATAL_ return
#endif

// EXPECT_THAT(value, matcher) << message; the matcher may hold commas.
#define KALU_GTEST_THAT_(severity, value, ...)                                     \
  KALU_TEST_IF_MADE_(severity,                                                     \
                     ::testing::internal::that_result(                             \
                         #value, (value), ::testing::internal::matcher_of(__VA_ARGS__)))
#define EXPECT_THAT KALU_TEST_AT_ KALU_GTEST_EXPECT_THAT_
#define KALU_GTEST_EXPECT_THAT_(value, ...) KALU_GTEST_THAT_(NONFATAL, value, __VA_ARGS__)
#define ASSERT_THAT KALU_TEST_AT_ KALU_GTEST_ASSERT_THAT_
#define KALU_GTEST_ASSERT_THAT_(value, ...) KALU_GTEST_THAT_(GTEST_FATAL, value, __VA_ARGS__)
