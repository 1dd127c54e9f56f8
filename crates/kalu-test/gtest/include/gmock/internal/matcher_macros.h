// MATCHER, MATCHER_P and MATCHER_P2: matchers defined by a body that sees
// the value as `arg` (of type `arg_type`), may tell why it does not match
// through `result_listener`, and reads its parameters by name (of types
// `<name>_type`). The description is an expression that may read the
// parameters and `negation`; an empty one is made from the matcher's name
// ("IsEven" is "is even") and the parameters' values.
//
// Each defines a class of this front's matchers and a function that makes
// one; like the test macros, they belong at namespace scope.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "gmock/internal/matcher.h"
#include "kalu_test/value_text.hpp"

namespace testing::internal {

// The words of a matcher's name, in lower case: "IsEven" -> "is even",
// "HasSize2" -> "has size 2".
std::string words_of_name(std::string_view name);

// A defined matcher's description: the given one, or one made of the
// name's words and the parameters.
std::string defined_description(std::string_view name, bool negation, const std::string& given,
                                 const std::string& parameters);

// The parameters as a made description shows them: one alone, several as
// a tuple.
template <class... Parameters>
std::string parameters_text(const Parameters&... parameters) {
  if constexpr (sizeof...(Parameters) == 1) {
    return (::kalu_test::value_text(parameters), ...);
  } else {
    std::string text = "(";
    bool first = true;
    ((text += first ? "" : ", ", first = false, text += ::kalu_test::value_text(parameters)), ...);
    return text + ")";
  }
}

// What every defined matcher has beside its body: the kalu_test matcher's
// members.
template <class Defined>
struct DefinedMatcher {
  template <class T>
  bool matches(const T& value) const {
    MatchResultListener quiet(nullptr);
    return static_cast<bool>(self().MatchAndExplain(value, &quiet));
  }
  std::string describe() const { return self().gmock_description_(false); }
  std::string describe_negation() const { return self().gmock_description_(true); }

 private:
  const Defined& self() const { return static_cast<const Defined&>(*this); }
};

}  // namespace testing::internal

#define KALU_GMOCK_BODY_PARAMETERS_                               \
  [[maybe_unused]] const arg_type& arg,                           \
      [[maybe_unused]] ::testing::MatchResultListener* result_listener

#define MATCHER(name, description)                                                         \
  class name##Matcher : public ::testing::internal::DefinedMatcher<name##Matcher> {        \
   public:                                                                                 \
    template <class arg_type>                                                              \
    bool MatchAndExplain(const arg_type& arg,                                              \
                         ::testing::MatchResultListener* result_listener) const;           \
    ::std::string gmock_description_([[maybe_unused]] bool negation) const {               \
      return ::testing::internal::defined_description(#name, negation, (description), ""); \
    }                                                                                      \
  };                                                                                       \
  [[maybe_unused]] inline name##Matcher name() { return {}; }                              \
  template <class arg_type>                                                                \
  bool name##Matcher::MatchAndExplain(KALU_GMOCK_BODY_PARAMETERS_) const

#define MATCHER_P(name, p0, description)                                                     \
  template <class p0##_type>                                                                 \
  class name##MatcherP                                                                       \
      : public ::testing::internal::DefinedMatcher<name##MatcherP<p0##_type>> {              \
   public:                                                                                   \
    explicit name##MatcherP(p0##_type gmock_p0) : p0(::std::move(gmock_p0)) {}               \
    template <class arg_type>                                                                \
    bool MatchAndExplain(const arg_type& arg,                                                \
                         ::testing::MatchResultListener* result_listener) const;             \
    ::std::string gmock_description_([[maybe_unused]] bool negation) const {                 \
      return ::testing::internal::defined_description(                                       \
          #name, negation, (description), ::testing::internal::parameters_text(p0));         \
    }                                                                                        \
    p0##_type const p0;                                                                      \
  };                                                                                         \
  template <class p0##_type>                                                                 \
  name##MatcherP<p0##_type> name(p0##_type p0) {                                             \
    return name##MatcherP<p0##_type>(::std::move(p0));                                       \
  }                                                                                          \
  template <class p0##_type>                                                                 \
  template <class arg_type>                                                                  \
  bool name##MatcherP<p0##_type>::MatchAndExplain(KALU_GMOCK_BODY_PARAMETERS_) const

#define MATCHER_P2(name, p0, p1, description)                                                \
  template <class p0##_type, class p1##_type>                                                \
  class name##MatcherP2 : public ::testing::internal::DefinedMatcher<                        \
                              name##MatcherP2<p0##_type, p1##_type>> {                       \
   public:                                                                                   \
    name##MatcherP2(p0##_type gmock_p0, p1##_type gmock_p1)                                  \
        : p0(::std::move(gmock_p0)), p1(::std::move(gmock_p1)) {}                            \
    template <class arg_type>                                                                \
    bool MatchAndExplain(const arg_type& arg,                                                \
                         ::testing::MatchResultListener* result_listener) const;             \
    ::std::string gmock_description_([[maybe_unused]] bool negation) const {                 \
      return ::testing::internal::defined_description(                                       \
          #name, negation, (description), ::testing::internal::parameters_text(p0, p1));     \
    }                                                                                        \
    p0##_type const p0;                                                                      \
    p1##_type const p1;                                                                      \
  };                                                                                         \
  template <class p0##_type, class p1##_type>                                                \
  name##MatcherP2<p0##_type, p1##_type> name(p0##_type p0, p1##_type p1) {                   \
    return name##MatcherP2<p0##_type, p1##_type>(::std::move(p0), ::std::move(p1));          \
  }                                                                                          \
  template <class p0##_type, class p1##_type>                                                \
  template <class arg_type>                                                                  \
  bool name##MatcherP2<p0##_type, p1##_type>::MatchAndExplain(KALU_GMOCK_BODY_PARAMETERS_) const
