#include "cli/isolation_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kalu_test {
namespace {

using std::chrono::nanoseconds;

TEST(ParseIsolation, ValuesAndErrors) {
  struct Case {
    std::optional<std::string_view> value;
    std::variant<Isolation, std::string> expected;
  };
  const std::string should = ", should be `shared`, `test` or `off`.";
  const std::vector<Case> cases = {
      {std::nullopt, Isolation::Shared},
      {"shared", Isolation::Shared},
      {"test", Isolation::Test},
      {"off", Isolation::Off},
      {"", "KALU_TEST_ISOLATION is ``" + should},
      {"Off", "KALU_TEST_ISOLATION is `Off`" + should},
      {"process", "KALU_TEST_ISOLATION is `process`" + should},
      {"test ", "KALU_TEST_ISOLATION is `test `" + should},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("<absent>")));
    EXPECT_EQ(parse_isolation(c.value), c.expected);
  }
}

TEST(ParseHardTimeLimit, ValuesAndErrors) {
  using Limit = std::optional<nanoseconds>;
  struct Case {
    std::optional<std::string_view> value;
    std::variant<Limit, std::string> expected;
  };
  const auto error = [](std::string_view value) {
    return "KALU_TEST_TIMEOUT is `" + std::string(value) +
           "`, should be a positive number of seconds.";
  };
  const std::vector<Case> cases = {
      {std::nullopt, Limit()},
      {"30", Limit(nanoseconds(30'000'000'000))},
      {"2.5", Limit(nanoseconds(2'500'000'000))},
      {"0.000000001", Limit(nanoseconds(1))},
      {"007", Limit(nanoseconds(7'000'000'000))},
      {"3153600000", Limit(nanoseconds(3'153'600'000'000'000'000))},
      {"3153600001", error("3153600001")},
      {"0", error("0")},
      {"0.0", error("0.0")},
      {"", error("")},
      {".5", error(".5")},
      {"5.", error("5.")},
      {"0.0000000001", error("0.0000000001")},
      {"-1", error("-1")},
      {"+1", error("+1")},
      {"1e3", error("1e3")},
      {"1.2.3", error("1.2.3")},
      {"10s", error("10s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("<absent>")));
    EXPECT_EQ(parse_hard_time_limit(c.value), c.expected);
  }
}

}  // namespace
}  // namespace kalu_test
