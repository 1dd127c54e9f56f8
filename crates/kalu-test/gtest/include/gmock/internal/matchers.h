// The matchers under the names suites use. Most are kalu_test's own
// matchers (kalu_test/matchers.hpp) holding copies of what they were
// given; the rest live here, with explanations where a value's failure to
// match needs one (a size, an element, a member).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gmock/internal/matcher.h"
#include "kalu_test/matchers.hpp"

namespace testing {
namespace internal {

template <class V>
using Copied = std::decay_t<V>;

// Texts: anything a std::string_view can be made of (a null C string is
// no text, and matches none of the text matchers).
template <class T>
std::string_view text_of(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr ? std::string_view() : std::string_view(value);
  } else {
    return std::string_view(value);
  }
}
template <class T>
bool is_null_text(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

bool equal_ignoring_case(std::string_view left, std::string_view right);
bool regex_found(std::string_view text, std::string_view pattern);

// StrEq, StrNe, StrCaseEq and StrCaseNe.
template <bool Equal, bool IgnoreCase>
struct TextEqualMatcher {
  std::string expected;
  template <class T>
  bool matches(const T& value) const {
    if (is_null_text(value)) return !Equal;
    const std::string_view text = text_of(value);
    const bool same = IgnoreCase ? equal_ignoring_case(text, expected) : text == expected;
    return same == Equal;
  }
  std::string describe() const {
    std::string words = Equal ? "equals " : "does not equal ";
    words += ::kalu_test::value_text(expected);
    if (IgnoreCase) words += " (ignoring case)";
    return words;
  }
};

struct ContainsRegexMatcher {
  std::string pattern;
  template <class T>
  bool matches(const T& value) const {
    return !is_null_text(value) && regex_found(text_of(value), pattern);
  }
  std::string describe() const {
    return "contains a match of the regular expression " + ::kalu_test::value_text(pattern);
  }
};

// The distance in units in the last place between two floating-point
// numbers of the same type, NaN aside.
template <class F>
std::uint64_t ulps_apart(F left, F right) {
  using Bits = std::conditional_t<sizeof(F) == 8, std::uint64_t, std::uint32_t>;
  constexpr Bits sign = Bits(1) << (sizeof(F) * 8 - 1);
  // The bits of a float ordered as the numbers are: negative numbers
  // count down from the middle.
  const auto ordered = [](F number) {
    Bits bits;
    __builtin_memcpy(&bits, &number, sizeof bits);
    return (bits & sign) != 0 ? Bits(~bits + 1) : Bits(bits | sign);
  };
  const Bits a = ordered(left);
  const Bits b = ordered(right);
  return a >= b ? a - b : b - a;
}

// DoubleEq and FloatEq (and their NaN-sensitive forms): at most four units
// in the last place apart. DoubleNear and FloatNear: at most `max_error`
// apart.
template <class F, bool NanEqual, bool Near>
struct FloatingMatcher {
  F expected;
  F max_error;
  template <class T>
  bool matches(const T& given) const {
    const F value = static_cast<F>(given);
    if (std::isnan(value) || std::isnan(expected)) {
      return NanEqual && std::isnan(value) && std::isnan(expected);
    }
    if (Near) return value == expected || std::fabs(value - expected) <= max_error;
    return ulps_apart(value, expected) <= 4;
  }
  std::string describe() const {
    if (std::isnan(expected)) return NanEqual ? "is NaN" : "never matches";
    if (Near) {
      return "is within " + ::kalu_test::value_text(max_error) + " of " +
             ::kalu_test::value_text(expected);
    }
    return "is approximately " + ::kalu_test::value_text(expected);
  }
};

// IsNull, NotNull, IsTrue and IsFalse.
template <bool Null>
struct NullMatcher {
  template <class T>
  bool matches(const T& value) const {
    return (value == nullptr) == Null;
  }
  std::string describe() const { return Null ? "is null" : "is not null"; }
};
template <bool Truth>
struct TruthMatcher {
  template <class T>
  bool matches(const T& value) const {
    return static_cast<bool>(value) == Truth;
  }
  std::string describe() const { return Truth ? "is true" : "is false"; }
};

// Not: described by the negated matcher's own words for its negation
// (a defined matcher may have some), and explained by it.
template <class M>
struct NotMatcher {
  M negated;
  template <class T>
  bool matches(const T& value) const {
    return !negated.matches(value);
  }
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    return !match_and_explain(negated, value, why);
  }
  std::string describe() const { return ::testing::internal::describe(negated, true); }
  std::string describe_negation() const { return ::testing::internal::describe(negated, false); }
};

// The size of a range, as kalu_test measures it.
template <class T>
std::size_t size_of(const T& value) {
  return ::kalu_test::detail::size_of(value);
}

template <class M>
struct SizeIsMatcher {
  M size;
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    const std::size_t actual = size_of(value);
    *why << "its size is " << actual;
    return size.matches(actual);
  }
  template <class T>
  bool matches(const T& value) const {
    return size.matches(size_of(value));
  }
  std::string describe() const {
    if constexpr (::kalu_test::detail::is_equality<M>) {
      return "has size " + ::kalu_test::detail::describe_part(size);
    } else {
      return "has a size that " + ::testing::internal::describe(size, false);
    }
  }
};

// ElementsAre and UnorderedElementsAre over kalu_test's matchers; the
// explanation names the size, or the first element that does not match.
template <class Inner, bool Ordered>
struct ElementsAreMatcher {
  Inner inner;
  template <class T>
  bool matches(const T& value) const {
    return inner.matches(value);
  }
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    if (inner.matches(value)) return true;
    constexpr std::size_t expected = std::tuple_size_v<decltype(inner.elements)>;
    const std::size_t actual = size_of(value);
    if (actual != expected) {
      *why << "it has " << actual << (actual == 1 ? " element" : " elements");
    } else if constexpr (Ordered) {
      std::size_t index = 0;
      bool found = false;
      auto item = std::ranges::begin(value);
      std::apply(
          [&](const auto&... element) {
            ((void)(found || (element.matches(*item) ? (++index, ++item, false) : (found = true))),
             ...);
          },
          inner.elements);
      *why << "element #" << index << " does not match";
    } else {
      *why << "no order of its elements matches them one to one";
    }
    return false;
  }
  std::string describe() const { return inner.describe(); }
};

// ElementsAreArray and UnorderedElementsAreArray: the expected elements
// (values or matchers of one type) known only when the program runs.
template <class E, bool Ordered>
struct ElementsAreArrayMatcher {
  std::vector<KeptMatcher<const E&>> elements;

  template <class T>
  bool matches(const T& value) const {
    return !first_mismatch(value);
  }
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    const std::optional<std::string> mismatch = first_mismatch(value);
    if (!mismatch) return true;
    *why << *mismatch;
    return false;
  }
  std::string describe() const {
    std::string text = "has the elements [";
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) text += ", ";
      text += ::kalu_test::detail::describe_part(elements[i]);
    }
    return text + (Ordered ? "] in this order" : "] in any order");
  }

 private:
  // Nothing when the value matches, else why not.
  template <class T>
  std::optional<std::string> first_mismatch(const T& value) const {
    const std::size_t actual = size_of(value);
    if (actual != elements.size()) {
      return std::string("it has " + std::to_string(actual) +
                             (actual == 1 ? " element" : " elements"));
    }
    if constexpr (Ordered) {
      std::size_t index = 0;
      for (const auto& item : value) {
        if (!elements[index].matches(item)) {
          return std::string("element #" + std::to_string(index) + " does not match");
        }
        ++index;
      }
      return std::nullopt;
    } else {
      // Which expected element accepts which element of the value, then a
      // matching that gives each element one of its own.
      std::vector<std::vector<bool>> accepts;
      for (const auto& item : value) {
        std::vector<bool> row;
        for (const auto& element : elements) row.push_back(element.matches(item));
        accepts.push_back(std::move(row));
      }
      if (const auto item = kalu_test::detail::first_unassigned_element(accepts, elements.size())) {
        return std::string("element #" + std::to_string(*item) +
                           " has no expected element left to match");
      }
      return std::nullopt;
    }
  }
};

// A matcher of a part of the value (what `part` gives of it): Optional,
// Pointee, Field, Property, Key and Pair. The explanation shows the part.
template <class Part, class M>
struct PartMatcher {
  Part part;
  M inner;
  template <class T>
  bool matches(const T& value) const {
    return part.has(value) && inner.matches(part.of(value));
  }
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    if (!part.has(value)) {
      *why << part.absent();
      return false;
    }
    const auto& piece = part.of(value);
    StringMatchResultListener inner_why;
    const bool matched = match_and_explain(inner, piece, &inner_why);
    *why << part.name() << " is " << ::kalu_test::value_text(piece);
    if (!inner_why.str().empty()) *why << ", and " << inner_why.str();
    return matched;
  }
  std::string describe() const { return part.lead() + ::testing::internal::describe(inner, false); }
  std::string describe_negation() const {
    return part.lead() + ::testing::internal::describe(inner, true);
  }
};

struct OptionalPart {
  template <class T>
  static bool has(const T& value) {
    return value.has_value();
  }
  template <class T>
  static const auto& of(const T& value) {
    return *value;
  }
  static std::string name() { return "the value it holds"; }
  static std::string lead() { return "holds a value that "; }
  static std::string absent() { return "it holds no value"; }
};

struct PointeePart {
  template <class T>
  static bool has(const T& value) {
    return value != nullptr;
  }
  template <class T>
  static const auto& of(const T& value) {
    return *value;
  }
  static std::string name() { return "what it points to"; }
  static std::string lead() { return "points to a value that "; }
  static std::string absent() { return "it is null"; }
};

// An object, or a plain pointer to one (null has no members).
template <class T>
const auto& object_of(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return *value;
  } else {
    return value;
  }
}
template <class T>
bool object_exists(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return value != nullptr;
  } else {
    return true;
  }
}

template <class Member>
struct FieldPart {
  Member member;
  std::string field_name;
  template <class T>
  bool has(const T& value) const {
    return object_exists(value);
  }
  template <class T>
  const auto& of(const T& value) const {
    return object_of(value).*member;
  }
  std::string name() const {
    return field_name.empty() ? "the given field" : "the field " + field_name;
  }
  std::string lead() const { return "is an object whose " + name().substr(4) + " "; }
  static std::string absent() { return "it is null"; }
};

// A property's value is kept for the explanation: the getter may return
// by value.
template <class Getter>
struct PropertyPart {
  Getter getter;
  std::string property_name;
  template <class T>
  bool has(const T& value) const {
    return object_exists(value);
  }
  template <class T>
  auto of(const T& value) const {
    return (object_of(value).*getter)();
  }
  std::string name() const {
    return property_name.empty() ? "the given property" : "the property " + property_name;
  }
  std::string lead() const { return "is an object whose " + name().substr(4) + " "; }
  static std::string absent() { return "it is null"; }
};

struct FirstPart {
  template <class T>
  static bool has(const T&) {
    return true;
  }
  template <class T>
  static const auto& of(const T& value) {
    return value.first;
  }
  static std::string name() { return "the key"; }
  static std::string lead() { return "has a key that "; }
  static std::string absent() { return ""; }
};
struct SecondPart {
  template <class T>
  static bool has(const T&) {
    return true;
  }
  template <class T>
  static const auto& of(const T& value) {
    return value.second;
  }
  static std::string name() { return "the value"; }
  static std::string lead() { return "has a value that "; }
  static std::string absent() { return ""; }
};

// A property part of a temporary: PartMatcher keeps `piece` by reference,
// which a property's value returned by value would not outlive, so a
// property matcher evaluates the getter into a local first.
template <class Getter, class M>
struct PropertyValueMatcher {
  PropertyPart<Getter> part;
  M inner;
  template <class T>
  bool matches(const T& value) const {
    return part.has(value) && inner.matches(part.of(value));
  }
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    if (!part.has(value)) {
      *why << part.absent();
      return false;
    }
    const auto piece = part.of(value);
    StringMatchResultListener inner_why;
    const bool matched = match_and_explain(inner, piece, &inner_why);
    *why << part.name() << " is " << ::kalu_test::value_text(piece);
    if (!inner_why.str().empty()) *why << ", and " << inner_why.str();
    return matched;
  }
  std::string describe() const { return part.lead() + ::testing::internal::describe(inner, false); }
  std::string describe_negation() const {
    return part.lead() + ::testing::internal::describe(inner, true);
  }
};

template <class First, class Second>
struct PairMatcher {
  PartMatcher<FirstPart, First> first;
  PartMatcher<SecondPart, Second> second;
  template <class T>
  bool matches(const T& value) const {
    return first.matches(value) && second.matches(value);
  }
  template <class T>
  bool MatchAndExplain(const T& value, MatchResultListener* why) const {
    if (!first.matches(value)) return first.MatchAndExplain(value, why);
    return second.MatchAndExplain(value, why);
  }
  std::string describe() const {
    return first.describe() + " and a value that " +
           ::testing::internal::describe(second.inner, false);
  }
};

}  // namespace internal

// Anything at all: `_`, and A<T>() / An<T>() for a value of type T.
inline constexpr internal::AnythingMatcher _{};
template <class T>
Matcher<T> A() {
  return Matcher<T>(internal::AnythingMatcher{});
}
template <class T>
Matcher<T> An() {
  return Matcher<T>(internal::AnythingMatcher{});
}

// Comparisons, with the checks' rules (integers by value).
template <class V>
auto Eq(V&& value) {
  return ::kalu_test::match::eq(internal::Copied<V>(std::forward<V>(value)));
}
template <class V>
auto Ne(V&& value) {
  return ::kalu_test::match::ne(internal::Copied<V>(std::forward<V>(value)));
}
template <class V>
auto Lt(V&& value) {
  return ::kalu_test::match::lt(internal::Copied<V>(std::forward<V>(value)));
}
template <class V>
auto Le(V&& value) {
  return ::kalu_test::match::le(internal::Copied<V>(std::forward<V>(value)));
}
template <class V>
auto Gt(V&& value) {
  return ::kalu_test::match::gt(internal::Copied<V>(std::forward<V>(value)));
}
template <class V>
auto Ge(V&& value) {
  return ::kalu_test::match::ge(internal::Copied<V>(std::forward<V>(value)));
}

inline internal::NullMatcher<true> IsNull() { return {}; }
inline internal::NullMatcher<false> NotNull() { return {}; }
inline internal::TruthMatcher<true> IsTrue() { return {}; }
inline internal::TruthMatcher<false> IsFalse() { return {}; }

// Texts.
inline auto HasSubstr(std::string part) { return ::kalu_test::match::contains(std::move(part)); }
inline auto StartsWith(std::string prefix) {
  return ::kalu_test::match::starts_with(std::move(prefix));
}
inline auto EndsWith(std::string suffix) {
  return ::kalu_test::match::ends_with(std::move(suffix));
}
// The whole text matches (MatchesRegex), or a part of it (ContainsRegex);
// ECMAScript syntax.
inline auto MatchesRegex(std::string pattern) {
  return ::kalu_test::match::matches_regex(std::move(pattern));
}
inline internal::ContainsRegexMatcher ContainsRegex(std::string pattern) {
  return {std::move(pattern)};
}
inline internal::TextEqualMatcher<true, false> StrEq(std::string text) { return {std::move(text)}; }
inline internal::TextEqualMatcher<false, false> StrNe(std::string text) {
  return {std::move(text)};
}
inline internal::TextEqualMatcher<true, true> StrCaseEq(std::string text) {
  return {std::move(text)};
}
inline internal::TextEqualMatcher<false, true> StrCaseNe(std::string text) {
  return {std::move(text)};
}

// Floating point.
inline internal::FloatingMatcher<double, false, false> DoubleEq(double expected) {
  return {expected, 0.0};
}
inline internal::FloatingMatcher<float, false, false> FloatEq(float expected) {
  return {expected, 0.0f};
}
inline internal::FloatingMatcher<double, true, false> NanSensitiveDoubleEq(double expected) {
  return {expected, 0.0};
}
inline internal::FloatingMatcher<float, true, false> NanSensitiveFloatEq(float expected) {
  return {expected, 0.0f};
}
inline internal::FloatingMatcher<double, false, true> DoubleNear(double expected,
                                                                 double max_error) {
  return {expected, max_error};
}
inline internal::FloatingMatcher<float, false, true> FloatNear(float expected, float max_error) {
  return {expected, max_error};
}
inline internal::FloatingMatcher<double, true, true> NanSensitiveDoubleNear(double expected,
                                                                            double max_error) {
  return {expected, max_error};
}
inline internal::FloatingMatcher<float, true, true> NanSensitiveFloatNear(float expected,
                                                                          float max_error) {
  return {expected, max_error};
}

// Containers.
template <class... E>
auto ElementsAre(E&&... elements) {
  using Inner =
      decltype(::kalu_test::match::elements_are(internal::keep(std::forward<E>(elements))...));
  return internal::ElementsAreMatcher<Inner, true>{
      ::kalu_test::match::elements_are(internal::keep(std::forward<E>(elements))...)};
}
template <class... E>
auto UnorderedElementsAre(E&&... elements) {
  using Inner = decltype(::kalu_test::match::unordered_elements_are(
      internal::keep(std::forward<E>(elements))...));
  return internal::ElementsAreMatcher<Inner, false>{
      ::kalu_test::match::unordered_elements_are(internal::keep(std::forward<E>(elements))...)};
}

// The expected elements from a container, a list, an array, a pointer
// and a count, or two iterators.
template <class Iterator>
auto ElementsAreArray(Iterator first, Iterator last) {
  using E = typename std::iterator_traits<Iterator>::value_type;
  internal::ElementsAreArrayMatcher<E, true> matcher;
  for (; first != last; ++first) matcher.elements.push_back(internal::keep<const E&>(*first));
  return matcher;
}
template <class E>
auto ElementsAreArray(const E* first, std::size_t count) {
  return ElementsAreArray(first, first + count);
}
template <class E>
auto ElementsAreArray(std::initializer_list<E> elements) {
  return ElementsAreArray(elements.begin(), elements.end());
}
template <class Container>
auto ElementsAreArray(const Container& elements) {
  return ElementsAreArray(std::begin(elements), std::end(elements));
}

template <class Iterator>
auto UnorderedElementsAreArray(Iterator first, Iterator last) {
  using E = typename std::iterator_traits<Iterator>::value_type;
  internal::ElementsAreArrayMatcher<E, false> matcher;
  for (; first != last; ++first) matcher.elements.push_back(internal::keep<const E&>(*first));
  return matcher;
}
template <class E>
auto UnorderedElementsAreArray(const E* first, std::size_t count) {
  return UnorderedElementsAreArray(first, first + count);
}
template <class E>
auto UnorderedElementsAreArray(std::initializer_list<E> elements) {
  return UnorderedElementsAreArray(elements.begin(), elements.end());
}
template <class Container>
auto UnorderedElementsAreArray(const Container& elements) {
  return UnorderedElementsAreArray(std::begin(elements), std::end(elements));
}

template <class E>
auto Contains(E&& element) {
  return ::kalu_test::match::contains(internal::keep(std::forward<E>(element)));
}
template <class E>
auto Each(E&& element) {
  return ::kalu_test::match::each(internal::keep(std::forward<E>(element)));
}
template <class S>
auto SizeIs(S&& size) {
  return internal::SizeIsMatcher<internal::KeptMatcher<S&&>>{internal::keep(std::forward<S>(size))};
}
inline auto IsEmpty() { return ::kalu_test::match::is_empty(); }

// Combinations.
template <class... M>
auto AllOf(M&&... parts) {
  return ::kalu_test::match::all_of(internal::keep(std::forward<M>(parts))...);
}
template <class... M>
auto AnyOf(M&&... parts) {
  return ::kalu_test::match::any_of(internal::keep(std::forward<M>(parts))...);
}
template <class M>
internal::NotMatcher<internal::KeptMatcher<M&&>> Not(M&& negated) {
  return {internal::keep(std::forward<M>(negated))};
}

// Parts of a value.
template <class M>
auto Optional(M&& inner) {
  return internal::PartMatcher<internal::OptionalPart, internal::KeptMatcher<M&&>>{
      {}, internal::keep(std::forward<M>(inner))};
}
template <class M>
auto Pointee(M&& inner) {
  return internal::PartMatcher<internal::PointeePart, internal::KeptMatcher<M&&>>{
      {}, internal::keep(std::forward<M>(inner))};
}
template <class Class, class Type, class M>
auto Field(Type Class::*field, M&& inner) {
  return internal::PartMatcher<internal::FieldPart<Type Class::*>, internal::KeptMatcher<M&&>>{
      {field, {}}, internal::keep(std::forward<M>(inner))};
}
template <class Class, class Type, class M>
auto Field(std::string name, Type Class::*field, M&& inner) {
  return internal::PartMatcher<internal::FieldPart<Type Class::*>, internal::KeptMatcher<M&&>>{
      {field, std::move(name)}, internal::keep(std::forward<M>(inner))};
}
template <class Class, class Type, class M>
auto Property(Type (Class::*getter)() const, M&& inner) {
  return internal::PropertyValueMatcher<Type (Class::*)() const, internal::KeptMatcher<M&&>>{
      {getter, {}}, internal::keep(std::forward<M>(inner))};
}
template <class Class, class Type, class M>
auto Property(std::string name, Type (Class::*getter)() const, M&& inner) {
  return internal::PropertyValueMatcher<Type (Class::*)() const, internal::KeptMatcher<M&&>>{
      {getter, std::move(name)}, internal::keep(std::forward<M>(inner))};
}
template <class M>
auto Key(M&& inner) {
  return internal::PartMatcher<internal::FirstPart, internal::KeptMatcher<M&&>>{
      {}, internal::keep(std::forward<M>(inner))};
}
template <class First, class Second>
auto Pair(First&& first, Second&& second) {
  return internal::PairMatcher<internal::KeptMatcher<First&&>, internal::KeptMatcher<Second&&>>{
      {{}, internal::keep(std::forward<First>(first))},
      {{}, internal::keep(std::forward<Second>(second))}};
}

// Whatever `predicate` accepts.
template <class Predicate>
auto Truly(Predicate predicate) {
  return ::kalu_test::match::satisfies("satisfies the given predicate", std::move(predicate));
}

}  // namespace testing
