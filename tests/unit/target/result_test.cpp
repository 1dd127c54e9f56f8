/*
 * Pins down the contract of Result, partly at compile time and partly at run time: it holds a
 * value or an error, and reading the wrong one ends the process.
 */
#include "result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

namespace kalu_target {
namespace {

struct Fault {
  int code;
};

using Number = Result<int, Fault>;

static_assert(!std::is_default_constructible_v<Number>, "a result is always a value or an error");
static_assert(std::is_trivially_copyable_v<Number>, "small results stay cheap to return");
// Evaluated by the compiler, so construction, ok() and both accessors must stay constexpr.
static_assert(Number{7}.ok() && Number{7}.value() == 7);
static_assert(!Number{Fault{3}}.ok() && Number{Fault{3}}.error().code == 3);

TEST(Result, HoldsExactlyOneCase) {
  // Copy-initialization from a plain int compiles only while the converting constructor is not
  // explicit.
  const Number value = 42;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 42);

  const Number error = Fault{9};
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().code, 9);
}

TEST(Result, RvalueAccessMovesTheValueOut) {
  Result<std::string, Fault> text = std::string(100, 'x');
  const std::string taken = std::move(text).value();
  EXPECT_EQ(taken, std::string(100, 'x'));
}

#ifdef NDEBUG
constexpr const char* value_on_error = "";
constexpr const char* error_on_value = "";
#else
// EXPECT_DEATH matches this as a regular expression against stderr, hence the escaped parentheses.
constexpr const char* value_on_error = "value\\(\\) called on an error";
constexpr const char* error_on_value = "error\\(\\) called on a value";
#endif

// GoogleTest runs suites named *DeathTest first, before other tests can start threads.
TEST(ResultDeathTest, WrongCaseStopsTheProgram) {
  const Number value = 1;
  const Number error = Fault{1};
  EXPECT_DEATH((void)error.value(), value_on_error);
  EXPECT_DEATH((void)value.error(), error_on_value);
}

}  // namespace
}  // namespace kalu_target
