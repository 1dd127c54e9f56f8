/*
 * Pins down how unsigned decimal text is parsed: one test covers accepted text and its value, the
 * other rejected text and the wording of its error. parse_unsigned returns a variant, so each case
 * first asserts which alternative it holds and then reads it.
 */
#include "cli/number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

namespace kalu_test {
namespace {

// The largest value is 2^64 - 1, tried with and without the plus. "007" gives 7, so a leading zero
// does not switch to octal.
TEST(ParseUnsigned, AcceptsDigitsWithOneOptionalPlus) {
  const struct {
    const char* text;
    std::uint64_t value;
  } cases[] = {
      {"0", 0},
      {"+3", 3},
      {"007", 7},
      {"42", 42},
      {"18446744073709551615", 18446744073709551615u},
      {"+18446744073709551615", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse_unsigned(c.text);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(result));
    EXPECT_EQ(std::get<std::uint64_t>(result), c.value);
  }
}

// In the last two cases, "1x" fails at its second character before the later digits could
// overflow, while twenty nines already exceed the range before the "x" is reached.
TEST(ParseUnsigned, RejectsEverythingElseWithItsReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"++1", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"1_000", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"\xD9\xA3", "invalid digit found in string"},  // ARABIC-INDIC DIGIT THREE
      {"18446744073709551616", "number too large to fit in target type"},
      {"99999999999999999999", "number too large to fit in target type"},
      {"000000000000000000000000000001", nullptr},  // leading zeros never overflow
      // Left to right: whichever problem comes first decides.
      {"1x99999999999999999999", "invalid digit found in string"},
      {"99999999999999999999x", "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse_unsigned(c.text);
    // A null error marks text that must parse, here one longer than the 20 digits of the largest
    // value.
    if (c.error == nullptr) {
      EXPECT_TRUE(std::holds_alternative<std::uint64_t>(result));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<NumberError>(result));
    EXPECT_EQ(number_error_text(std::get<NumberError>(result)), c.error);
  }
}

}  // namespace
}  // namespace kalu_test
