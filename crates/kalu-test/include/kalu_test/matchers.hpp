// Matchers: a check that takes a value and a matcher, and the matchers.
//
//   KALU_CHECK_THAT(name, match::starts_with("kalu"));
//   KALU_EXPECT_THAT(tiles, match::each(match::lt(1472)));
//   KALU_CHECK_THAT(word, match::all_of(match::size_is(4), match::is_not(match::contains('x'))));
//
// A failed one says what was asked and what the value is:
//   expected `name` to match: starts with "kalu"
//     value: "r880"
//
// A matcher is any type with two members:
//   bool matches(const T& value) const;   // for the values it is used on
//   std::string describe() const;         // what it asks: "starts with \"kalu\""
// so users write their own as a small struct, or with match::satisfies.
// Wherever a matcher is taken, a plain value stands for match::eq(value).
//
// A matcher holds the values it was given by reference when they are named
// and by value when they are temporaries; descriptions are made only when
// a check fails.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kalu_test/check.hpp"

namespace kalu_test {

template <class M>
concept Matcher = requires(const M& matcher) {
  { matcher.describe() } -> std::convertible_to<std::string>;
};

namespace detail {

// What a matcher keeps of a value it was given: a copy of a number (which
// the compiler keeps in a register), a reference to anything else that is
// named, and a temporary by value.
template <class T>
using Held = std::conditional_t<
    std::is_lvalue_reference_v<T> && !std::is_scalar_v<std::remove_cvref_t<T>>,
    const std::remove_reference_t<T>&, std::remove_cvref_t<T>>;

template <Comparison C, class Expected>
struct ComparisonMatcher {
  Expected expected;
  template <class T>
  [[gnu::always_inline]] bool matches(const T& value) const {
    return holds<C>(value, expected);
  }
  std::string describe() const {
    constexpr std::string_view words[] = {"equals ",          "does not equal ",
                                          "is less than ",    "is at most ",
                                          "is greater than ", "is at least "};
    return std::string(words[static_cast<int>(C)]) + value_text(expected);
  }
};

template <class M>
inline constexpr bool is_matcher = Matcher<std::remove_cvref_t<M>>;

// A matcher as it is (a named one by reference, a temporary by value), or
// a plain value as the matcher that equals it.
template <class M>
using AsMatcher = std::conditional_t<is_matcher<M>, Held<M&&>,
                                     ComparisonMatcher<Comparison::Equal, Held<M&&>>>;

template <class M>
AsMatcher<M> as_matcher(M&& given) {
  if constexpr (is_matcher<M>) {
    return std::forward<M>(given);
  } else {
    return AsMatcher<M>{std::forward<M>(given)};
  }
}

// What a matcher keeps of a matcher (or plain value) it was given.
template <class M>
using HeldMatcher = AsMatcher<M>;

template <class M>
inline constexpr bool is_equality = false;
template <class E>
inline constexpr bool is_equality<ComparisonMatcher<Comparison::Equal, E>> = true;

// A part of a larger description: a plain value as itself, a combination
// in parentheses.
template <class M>
std::string describe_part(const M& matcher) {
  if constexpr (is_equality<M>) {
    return value_text(matcher.expected);
  } else if constexpr (requires { M::compound; }) {
    return "(" + std::string(matcher.describe()) + ")";
  } else {
    return std::string(matcher.describe());
  }
}

template <class T>
inline constexpr bool is_text_like =
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

bool regex_matches(std::string_view text, std::string_view pattern);

// Given which matcher accepts which element (accepts[element][matcher]),
// gives every element a matcher of its own if that can be done, and
// otherwise names the first element that is left without one.
std::optional<std::size_t> first_unassigned_element(const std::vector<std::vector<bool>>& accepts,
                                                    std::size_t matchers);
std::string match_message(std::string_view value_source, const std::string& value,
                          const std::string& description);

template <class T, class M>
[[gnu::noinline, gnu::cold]] void conclude_match(OnFailure on, std::string_view value_source,
                                                 const T& value, const M& matcher,
                                                 const Message* user, SourcePosition at) {
  conclude(on, match_message(value_source, value_text(value), std::string(matcher.describe())),
           user, at, __builtin_return_address(0));
}

// As for the comparisons (check.hpp): the message is made while the value
// and the matcher live, null while the value matches.
// A small matcher travels by value, so that it need not be kept in memory
// on the passing path.
template <class M>
using PassedMatcher =
    std::conditional_t<std::is_trivially_copyable_v<M> && sizeof(M) <= 16, M, const M&>;

template <class T, class M>
[[gnu::noinline, gnu::cold]] std::string* match_failure(std::string_view value_source,
                                                        const T& value,
                                                        PassedMatcher<M> matcher) {
  return new std::string(
      match_message(value_source, value_text(value), std::string(matcher.describe())));
}

// Called by the matcher check macros, as members for the reason given at
// MacroCalls (check.hpp).
struct MatcherMacroCalls {
  template <class T, class M>
  [[gnu::always_inline]] static std::string* matched(std::string_view value_source,
                                                     const T& value, const M& matcher) {
    if (matcher.matches(value)) [[likely]] return nullptr;
    return match_failure<T, M>(value_source, value, matcher);
  }
  template <class M>
  [[gnu::always_inline]] static AsMatcher<M> as_matcher(M&& given) {
    return detail::as_matcher(std::forward<M>(given));
  }
};

template <class Element>
struct ContainsMatcher {
  Element element;
  template <class T>
  bool matches(const T& value) const {
    if constexpr (is_text_like<T> && is_text_like<std::remove_cvref_t<Element>>) {
      return std::string_view(value).find(std::string_view(element)) != std::string_view::npos;
    } else {
      const auto& matcher = as_matcher(element);
      for (const auto& item : value) {
        if (matcher.matches(item)) return true;
      }
      return false;
    }
  }
  std::string describe() const {
    if constexpr (is_matcher<Element>) {
      return "contains an element that " + std::string(element.describe());
    } else {
      return "contains " + value_text(element);
    }
  }
};

template <class Text, bool AtStart>
struct AffixMatcher {
  Text affix;
  template <class T>
  bool matches(const T& value) const {
    const std::string_view text(value);
    const std::string_view wanted(affix);
    return AtStart ? text.starts_with(wanted) : text.ends_with(wanted);
  }
  std::string describe() const {
    return (AtStart ? "starts with " : "ends with ") + value_text(std::string_view(affix));
  }
};

template <class Pattern>
struct RegexMatcher {
  Pattern pattern;
  template <class T>
  bool matches(const T& value) const {
    return regex_matches(std::string_view(value), std::string_view(pattern));
  }
  std::string describe() const {
    return "matches the regular expression " + value_text(std::string_view(pattern));
  }
};

template <class T>
std::size_t size_of(const T& value) {
  if constexpr (requires { std::ranges::size(value); }) {
    return static_cast<std::size_t>(std::ranges::size(value));
  } else {
    return static_cast<std::size_t>(std::ranges::distance(value));
  }
}

template <class SizeMatcher>
struct SizeIsMatcher {
  SizeMatcher size;
  template <class T>
  bool matches(const T& value) const {
    return size.matches(size_of(value));
  }
  std::string describe() const {
    if constexpr (is_equality<SizeMatcher>) {
      return "has size " + describe_part(size);
    } else {
      return "has a size that " + describe_part(size);
    }
  }
};

struct EmptyMatcher {
  template <class T>
  bool matches(const T& value) const {
    return std::ranges::empty(value);
  }
  std::string describe() const { return "is empty"; }
};

template <class... Ms>
std::string describe_list(const std::tuple<Ms...>& matchers) {
  std::string text = "[";
  std::apply(
      [&text](const auto&... matcher) {
        bool first = true;
        ((text += first ? "" : ", ", first = false, text += describe_part(matcher)), ...);
      },
      matchers);
  return text + "]";
}

template <class... Ms>
struct ElementsMatcher {
  std::tuple<Ms...> elements;
  template <class T>
  bool matches(const T& value) const {
    if (size_of(value) != sizeof...(Ms)) return false;
    auto item = std::ranges::begin(value);
    return std::apply(
        [&item](const auto&... matcher) { return (matcher.matches(*item++) && ...); }, elements);
  }
  std::string describe() const {
    return "has the elements " + describe_list(elements) + " in this order";
  }
};

template <class... Ms>
struct UnorderedElementsMatcher {
  std::tuple<Ms...> elements;

  template <class T>
  bool matches(const T& value) const {
    if (size_of(value) != sizeof...(Ms)) return false;
    // Which matcher accepts which element, then a matching that gives each
    // element a matcher of its own (augmenting paths; the lists are short).
    std::vector<std::vector<bool>> accepts;
    for (const auto& item : value) {
      std::vector<bool> row;
      std::apply([&](const auto&... matcher) { (row.push_back(matcher.matches(item)), ...); },
                 elements);
      accepts.push_back(std::move(row));
    }
    return !first_unassigned_element(accepts, sizeof...(Ms)).has_value();
  }
  std::string describe() const {
    return "has the elements " + describe_list(elements) + " in any order";
  }
};

template <class M>
struct EachMatcher {
  M element;
  template <class T>
  bool matches(const T& value) const {
    for (const auto& item : value) {
      if (!element.matches(item)) return false;
    }
    return true;
  }
  std::string describe() const {
    return "every element " + std::string(element.describe());
  }
};

template <bool All, class... Ms>
struct CombinedMatcher {
  static constexpr bool compound = true;
  std::tuple<Ms...> parts;
  template <class T>
  bool matches(const T& value) const {
    return std::apply(
        [&value](const auto&... part) {
          if constexpr (All) {
            return (part.matches(value) && ...);
          } else {
            return (part.matches(value) || ...);
          }
        },
        parts);
  }
  std::string describe() const {
    std::string text;
    std::apply(
        [&text](const auto&... part) {
          bool first = true;
          ((text += first ? "" : (All ? " and " : " or "), first = false,
            text += describe_part(part)),
           ...);
        },
        parts);
    return text;
  }
};

template <class M>
struct NotMatcher {
  M negated;
  template <class T>
  bool matches(const T& value) const {
    return !negated.matches(value);
  }
  std::string describe() const { return "not (" + std::string(negated.describe()) + ")"; }
};

template <class Predicate>
struct PredicateMatcher {
  std::string_view description;
  Predicate predicate;
  template <class T>
  bool matches(const T& value) const {
    return static_cast<bool>(predicate(value));
  }
  std::string describe() const { return std::string(description); }
};

}  // namespace detail

// Checks `value` against `matcher`: check_that ends the test when it does
// not match, expect_that records the failure and returns false.
#if KALU_TEST_EXCEPTIONS
template <class T, class M>
void check_that(const T& value, const M& matcher, SourcePosition at = SourcePosition::current()) {
  const auto& held = detail::as_matcher(matcher);
  if (!held.matches(value)) [[unlikely]] {
    detail::conclude_match(detail::OnFailure::Throw, {}, value, held, nullptr, at);
  }
}
#endif

template <class T, class M>
bool expect_that(const T& value, const M& matcher, SourcePosition at = SourcePosition::current()) {
  const auto& held = detail::as_matcher(matcher);
  if (held.matches(value)) [[likely]] return true;
  detail::conclude_match(detail::OnFailure::Record, {}, value, held, nullptr, at);
  return false;
}

namespace match {

// Equality and ordering, with the checks' rules (integers by value).
template <class E>
auto eq(E&& expected) {
  return detail::ComparisonMatcher<detail::Comparison::Equal, detail::Held<E&&>>{
      std::forward<E>(expected)};
}
template <class E>
auto ne(E&& expected) {
  return detail::ComparisonMatcher<detail::Comparison::NotEqual, detail::Held<E&&>>{
      std::forward<E>(expected)};
}
template <class E>
auto lt(E&& bound) {
  return detail::ComparisonMatcher<detail::Comparison::Less, detail::Held<E&&>>{
      std::forward<E>(bound)};
}
template <class E>
auto le(E&& bound) {
  return detail::ComparisonMatcher<detail::Comparison::LessOrEqual, detail::Held<E&&>>{
      std::forward<E>(bound)};
}
template <class E>
auto gt(E&& bound) {
  return detail::ComparisonMatcher<detail::Comparison::Greater, detail::Held<E&&>>{
      std::forward<E>(bound)};
}
template <class E>
auto ge(E&& bound) {
  return detail::ComparisonMatcher<detail::Comparison::GreaterOrEqual, detail::Held<E&&>>{
      std::forward<E>(bound)};
}

// Closeness, as KALU_CHECK_NEAR judges it.
struct NearMatcher {
  double expected;
  Tolerance tolerance;
  [[gnu::always_inline]] bool matches(double value) const noexcept {
    return detail::NearOperands{value, expected, tolerance}.holds();
  }
  std::string describe() const {
    return "is near " + value_text(expected) + " (absolute " + value_text(tolerance.absolute) +
           ", relative " + value_text(tolerance.relative) + ")";
  }
};
inline NearMatcher near(double expected, Tolerance tolerance) { return {expected, tolerance}; }
inline NearMatcher near(double expected, double absolute) {
  return {expected, Tolerance{absolute, 0.0}};
}

// A text that contains `part`, or a range with an element that equals
// (or matches) `element`.
template <class E>
auto contains(E&& element) {
  return detail::ContainsMatcher<detail::Held<E&&>>{std::forward<E>(element)};
}

// Texts (anything a std::string_view can be made of).
template <class P>
auto starts_with(P&& prefix) {
  return detail::AffixMatcher<detail::Held<P&&>, true>{std::forward<P>(prefix)};
}
template <class S>
auto ends_with(S&& suffix) {
  return detail::AffixMatcher<detail::Held<S&&>, false>{std::forward<S>(suffix)};
}
// The whole text matches `pattern` (ECMAScript syntax); a pattern that is
// not a valid expression matches nothing.
template <class P>
auto matches_regex(P&& pattern) {
  return detail::RegexMatcher<detail::Held<P&&>>{std::forward<P>(pattern)};
}

// Ranges and texts: the size equals (or matches) `size`; no element at all.
template <class S>
auto size_is(S&& size) {
  return detail::SizeIsMatcher<detail::HeldMatcher<S&&>>{detail::as_matcher(std::forward<S>(size))};
}
inline detail::EmptyMatcher is_empty() { return {}; }

// A range of exactly these elements (each a value or a matcher), in this
// order or in any order.
template <class... E>
auto elements_are(E&&... elements) {
  return detail::ElementsMatcher<detail::HeldMatcher<E&&>...>{
      {detail::as_matcher(std::forward<E>(elements))...}};
}
template <class... E>
auto unordered_elements_are(E&&... elements) {
  return detail::UnorderedElementsMatcher<detail::HeldMatcher<E&&>...>{
      {detail::as_matcher(std::forward<E>(elements))...}};
}

// Every element of a range equals (or matches) `element`; an empty range
// passes.
template <class E>
auto each(E&& element) {
  return detail::EachMatcher<detail::HeldMatcher<E&&>>{detail::as_matcher(std::forward<E>(element))};
}

// Combinations.
template <class... M>
auto all_of(M&&... parts) {
  return detail::CombinedMatcher<true, detail::HeldMatcher<M&&>...>{
      {detail::as_matcher(std::forward<M>(parts))...}};
}
template <class... M>
auto any_of(M&&... parts) {
  return detail::CombinedMatcher<false, detail::HeldMatcher<M&&>...>{
      {detail::as_matcher(std::forward<M>(parts))...}};
}
template <class M>
auto is_not(M&& negated) {
  return detail::NotMatcher<detail::HeldMatcher<M&&>>{detail::as_matcher(std::forward<M>(negated))};
}

// A matcher of your own from a description and a predicate:
//   match::satisfies("is even", [](int v) { return v % 2 == 0; })
template <class Predicate>
auto satisfies(std::string_view description, Predicate predicate) {
  return detail::PredicateMatcher<Predicate>{description, std::move(predicate)};
}

}  // namespace match
}  // namespace kalu_test

// Checks the value against the matcher (or the plain value it stands for);
// the message shows the value's source text.
#define KALU_TEST_THAT_(severity, value, ...)                                                   \
  KALU_TEST_IF_MADE_(severity, ::kalu_test::detail::MatcherMacroCalls::matched(                \
                                   #value, (value),                                             \
                                   ::kalu_test::detail::MatcherMacroCalls::as_matcher(          \
                                       __VA_ARGS__)))

#define KALU_CHECK_THAT KALU_TEST_AT_ KALU_TEST_CHECK_THAT_
#define KALU_TEST_CHECK_THAT_(value, ...) KALU_TEST_THAT_(FATAL, value, __VA_ARGS__)
#define KALU_EXPECT_THAT KALU_TEST_AT_ KALU_TEST_EXPECT_THAT_
#define KALU_TEST_EXPECT_THAT_(value, ...) KALU_TEST_THAT_(NONFATAL, value, __VA_ARGS__)
