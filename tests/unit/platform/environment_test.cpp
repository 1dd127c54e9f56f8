/*
 * Checks that a lookup tells an unset variable from an empty one, and that text, unlike raw, also
 * answers nothing for bytes that are not UTF-8. The fake environment counts its lookups, failed
 * ones included, while the last test goes through setenv to the real process environment.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kalu_test {
namespace {

TEST(FakeEnvironment, GivesRawBytesAndCountsEveryLookup) {
  const FakeEnvironment env{{"SET", "value"}, {"EMPTY", ""}, {"BAD", "a\xFF"}};
  EXPECT_EQ(env.raw("SET"), "value");
  EXPECT_EQ(env.raw("EMPTY"), "");
  EXPECT_EQ(env.raw("BAD"), "a\xFF");
  EXPECT_EQ(env.raw("UNSET"), std::nullopt);
  EXPECT_EQ(env.raw("UNSET"), std::nullopt);

  EXPECT_EQ(env.reads("SET"), 1);
  EXPECT_EQ(env.reads("UNSET"), 2);
  EXPECT_EQ(env.reads("NEVER"), 0);
}

TEST(Environment, TextIsNothingWhenUnsetOrNotUtf8) {
  FakeEnvironment env{{"PLAIN", "abc"}, {"EMPTY", ""}, {"UTF8", "\xC3\xA9t\xC3\xA9"}};
  env.set("BAD", "caf\xE9");
  // These three bytes have the shape of a UTF-8 sequence but encode U+D800, a surrogate, which
  // UTF-8 does not allow.
  env.set("SURROGATE", "\xED\xA0\x80");
  EXPECT_EQ(env.text("PLAIN"), "abc");
  EXPECT_EQ(env.text("EMPTY"), "");
  EXPECT_EQ(env.text("UTF8"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(env.text("BAD"), std::nullopt);
  EXPECT_EQ(env.text("SURROGATE"), std::nullopt);
  EXPECT_EQ(env.text("UNSET"), std::nullopt);
  // text is one lookup, not two.
  EXPECT_EQ(env.reads("PLAIN"), 1);
  EXPECT_EQ(env.reads("BAD"), 1);
}

TEST(ProcessEnvironment, ReadsTheProcessEnvironment) {
  ASSERT_EQ(::setenv("KALU_CLI_UNIT_TEST_SET", "x y", 1), 0);
  ASSERT_EQ(::setenv("KALU_CLI_UNIT_TEST_EMPTY", "", 1), 0);
  ASSERT_EQ(::unsetenv("KALU_CLI_UNIT_TEST_UNSET"), 0);
  const ProcessEnvironment env;
  EXPECT_EQ(env.raw("KALU_CLI_UNIT_TEST_SET"), "x y");
  EXPECT_EQ(env.raw("KALU_CLI_UNIT_TEST_EMPTY"), "");
  EXPECT_EQ(env.raw("KALU_CLI_UNIT_TEST_UNSET"), std::nullopt);
  // The 27 bytes are the 22 of the set name, a NUL and "junk". A lookup that stopped at the NUL
  // would find "x y".
  EXPECT_EQ(env.raw(std::string("KALU_CLI_UNIT_TEST_SET\0junk", 27)), std::nullopt);
  ::unsetenv("KALU_CLI_UNIT_TEST_SET");
  ::unsetenv("KALU_CLI_UNIT_TEST_EMPTY");
}

}  // namespace
}  // namespace kalu_test
