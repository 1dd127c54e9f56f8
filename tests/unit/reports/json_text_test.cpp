/*
 * Checks the text helpers behind the JSON and JUnit reports: string escaping and quoting, number
 * formatting and durations in seconds. Most tests walk a table of named rows and compare the
 * helper's result with a literal text, with the row name traced on failure. Two others use an
 * independent reader instead: Python's JSON parser must decode a quoted string to the same bytes,
 * and std::from_chars must turn a formatted double back into the same bits. For that second check
 * a small set of decimal helpers takes the text apart and builds neighbours with one digit less,
 * which proves that the text was the shortest.
 */
#include "reports/json_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "external_judges.hpp"
#include "required_tool.hpp"

namespace kalu_test {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Row shared by the json_escape and json_string tables. The input is a std::string, not a C
// string, so that a row can hold a NUL byte.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JsonEscape, WritesEveryCharacterAsTheTableSays) {
  // The nul row needs the s suffix: a plain "\0" would convert to an empty string and test
  // nothing. Bytes of valid UTF-8 sequences must pass through untouched, while 0x7f is escaped
  // although JSON itself would allow it raw.
  const EscapeCase cases[] = {
      {"quotation mark", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"backspace", "\b", "\\b"},
      {"tab", "\t", "\\t"},
      {"line feed", "\n", "\\n"},
      {"form feed", "\f", "\\f"},
      {"carriage return", "\r", "\\r"},
      {"nul", "\0"s, "\\u0000"},
      {"code 1", "\x01", "\\u0001"},
      {"vertical tab", "\v", "\\u000b"},
      {"code 14", "\x0e", "\\u000e"},
      {"escape", "\x1b", "\\u001b"},
      {"code 31", "\x1f", "\\u001f"},
      {"delete", "\x7f", "\\u007f"},
      {"space", " ", " "},
      {"slash stays", "/", "/"},
      {"plain ascii", "kalu21::fabric", "kalu21::fabric"},
      {"two-byte utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte utf-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four-byte utf-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"replacement character passes", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"C1 control as utf-8 passes", "\xC2\x85", "\xC2\x85"},
      {"empty", "", ""},
      {"colour code in a sentence", "\x1b[31mred\x1b[0m \"q\"\n",
       "\\u001b[31mred\\u001b[0m \\\"q\\\"\\n"},
      {"backslash before n stays two characters", "\\n", "\\\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_escape(c.input), c.expected);
  }
}

// Single bytes from 0x80 up are not valid UTF-8, yet json_escape must hand them on unchanged;
// replacing them is the work of json_string.
TEST(JsonEscape, LeavesNoRawControlByteForAnyByteValue) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const std::string escaped = json_escape(std::string(1, static_cast<char>(code)));
    for (const char c : escaped) {
      // Where char is signed, byte 0x80 would compare as -128 and count as below 0x20, so the test
      // goes through unsigned char.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7f);
    }
    if (code < 0x20 || code == 0x7f || code == '"' || code == '\\') {
      EXPECT_EQ(escaped.front(), '\\');
    } else {
      EXPECT_EQ(escaped, std::string(1, static_cast<char>(code)));
    }
  }
}

// Replacement must not swallow what follows: the cut-off pair E2 82 becomes one U+FFFD, and the
// quote after it is still escaped.
TEST(JsonString, QuotesAndReplacesInvalidUtf8) {
  const EscapeCase cases[] = {
      {"valid text", "a \"b\"", "\"a \\\"b\\\"\""},
      {"lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence then quote", "\xE2\x82\"", "\"\xEF\xBF\xBD\\\"\""},
      {"invalid byte next to a control code", "\xFF\x1b", "\"\xEF\xBF\xBD\\u001b\""},
      {"empty", "", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.input), c.expected);
  }
}

TEST(JsonString, Python3DecodesEveryAsciiCodeAndUtf8Back) {
  KALU_REQUIRE_TOOL("python3", "python3");
  std::string all;
  for (int code = 0; code < 128; ++code) all += static_cast<char>(code);
  // Only valid UTF-8 is added here, because an invalid byte would be replaced and the decoded name
  // could not equal the input.
  all += "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD";
  const std::string line = "{ \"name\": " + json_string(all) + " }\n";
  const auto verdict = judges::python_json(line);
  ASSERT_TRUE(verdict.parsed) << verdict.complaint;
  ASSERT_EQ(verdict.objects.size(), 1u);
  EXPECT_EQ(verdict.objects[0].at("name"), all);
}

// Spells out long runs of zeros in expected texts. The smallest subnormal, 5e-324, has its 5 in
// the 324th decimal place, hence 323 zeros before it.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

struct NumberCase {
  const char* name;
  double value;
  std::string expected;
};

// Expected texts carry the fewest digits that identify the double, padded with zeros, not its
// exact value. 2^70 is 1180591620717411303424, but 17 digits are enough, so the last five places
// are written as 0. Negative zero loses its sign.
TEST(DecimalText, WritesShortestPlainDecimal) {
  const NumberCase cases[] = {
      {"two", 2.0, "2"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "0"},
      {"one and a half thousandths", 0.0015, "0.0015"},
      {"1e21", 1e21, "1" + zeros(21)},
      {"1e22", 1e22, "1" + zeros(22)},
      {"1e23 keeps one digit, not its exact integral value", 1e23, "1" + zeros(23)},
      {"1e-7", 1e-7, "0.0000001"},
      {"0.1", 0.1, "0.1"},
      {"one third", 1.0 / 3.0, "0.3333333333333333"},
      {"123456.789", 123456.789, "123456.789"},
      {"smallest subnormal", 5e-324, "0." + zeros(323) + "5"},
      {"largest double", 1.7976931348623157e308, "17976931348623157" + zeros(292)},
      {"smallest normal", 2.2250738585072014e-308, "0." + zeros(307) + "22250738585072014"},
      {"2^53 + 2", 9007199254740994.0, "9007199254740994"},
      {"2^70", 1180591620717411303424.0, "1180591620717411300000"},
      {"one and a half", 1.5, "1.5"},
      {"point ten digits", 12.5e-10, "0.00000000125"},
      {"one hundred", 100.0, "100"},
      {"negative", -2.5, "-2.5"},
      {"nanoseconds of a benchmark", 1234567.891, "1234567.891"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decimal_text(c.value), c.expected);
  }
}

// JSON has no literal for NaN or infinity, so json_number gives null where decimal_text gives a
// name; for finite values both give the same digits.
TEST(DecimalText, NonFiniteValuesAreNamedAndNeverJsonNumbers) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(decimal_text(std::nan("")), "nan");
  EXPECT_EQ(decimal_text(inf), "inf");
  EXPECT_EQ(decimal_text(-inf), "-inf");
  EXPECT_EQ(json_number(std::nan("")), "null");
  EXPECT_EQ(json_number(inf), "null");
  EXPECT_EQ(json_number(-inf), "null");
  EXPECT_EQ(json_number(0.0015), "0.0015");
  EXPECT_EQ(json_number(1e21), "1" + zeros(21));
}

// The digit string of a plain decimal text, without sign, point and the
// zeros before the first and after the last significant digit, plus the
// decimal exponent of its first digit.
struct Significand {
  std::string digits;
  // Power of ten of the first digit: 2 for "123.45", -3 for "0.0015".
  int exponent = 0;
};

// The text must hold a nonzero digit. For "0" the search finds nothing and substr would throw,
// which is why the random test skips zero.
Significand significand(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view integral = text.substr(0, point);
  std::string all(integral);
  if (point != std::string_view::npos) all += text.substr(point + 1);
  const std::size_t first = all.find_first_not_of('0');
  const std::size_t last = all.find_last_not_of('0');
  Significand s;
  s.digits = all.substr(first, last - first + 1);
  // For "0.0015" the joined digits are "00015" and the first nonzero one is at index 3, so the
  // exponent is 1 - 1 - 3 = -3 and the digits are "15".
  s.exponent = static_cast<int>(integral.size()) - 1 - static_cast<int>(first);
  return s;
}

// Also checks that the whole text was consumed, since from_chars stops quietly at the first
// character it cannot use. EXPECT is used because ASSERT cannot return from a function with a
// value.
double read_back(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(result.ec, std::errc{}) << text;
  EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
  return value;
}

// A decimal with the given digits (the first before the point) and
// exponent, in scientific notation for from_chars.
std::string scientific(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + "e" + std::to_string(exponent);
}

// `digits` plus one in its last place, with the exponent adjusted for a
// carry out of the first digit.
std::pair<std::string, int> round_up(std::string digits, int exponent) {
  std::size_t i = digits.size();
  while (i > 0) {
    --i;
    if (digits[i] != '9') {
      ++digits[i];
      return {digits, exponent};
    }
    digits[i] = '0';
  }
  return {"1" + digits, exponent + 1};
}

TEST(DecimalText, RandomDoublesReadBackExactlyWithNoShorterText) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(0x6b616c7521);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover every exponent; every fourth value is a
    // plain fraction or a duration-like value instead.
    double value = std::bit_cast<double>(random());
    // The shift leaves 53 bits, which a double holds exactly, so the result lies in [0, 1).
    if (i % 4 == 1) value = std::ldexp(static_cast<double>(random() >> 11), -53);
    if (i % 4 == 2) value = static_cast<double>(random() % 100'000'000'000ULL) / 1e9;
    // Besides having no digits to shorten, negative zero is written as "0" and would fail the
    // comparison of bits below.
    if (!std::isfinite(value) || value == 0) continue;
    const std::string text = decimal_text(value);
    SCOPED_TRACE(text);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back(text)), std::bit_cast<std::uint64_t>(value));
    if (text.find('.') != std::string::npos) {
      ASSERT_NE(text.back(), '0');
    }

    // Fewest digits: neither neighbour with one significant digit less
    // reads back as the same double.
    const Significand s = significand(text);
    if (s.digits.size() > 1) {
      const std::string shorter = s.digits.substr(0, s.digits.size() - 1);
      // significand drops the sign, so it is put back before comparing with the value.
      const double sign = value < 0 ? -1.0 : 1.0;
      EXPECT_NE(sign * read_back(scientific(shorter, s.exponent)), value);
      // For 0.15 the digits are "15", and the candidates are 1e-1 and 2e-1, the nearest one-digit
      // decimals on either side.
      const auto [up, up_exponent] = round_up(shorter, s.exponent);
      EXPECT_NE(sign * read_back(scientific(up, up_exponent)), value);
    }
    ++checked;
  }
  // Guards against a loop that passes because it skipped nearly everything.
  EXPECT_GT(checked, 15000);
}

// Nanoseconds need up to nine decimal places, and trailing zeros are dropped: 1'500'000 gives
// "0.0015".
TEST(SecondsText, WritesNanosecondsAsSeconds) {
  using std::chrono::nanoseconds;
  const struct {
    const char* name;
    nanoseconds duration;
    std::string expected;
  } cases[] = {
      {"zero", nanoseconds{0}, "0"},
      {"two seconds", nanoseconds{2'000'000'000}, "2"},
      {"1.5 ms", nanoseconds{1'500'000}, "0.0015"},
      {"one nanosecond", nanoseconds{1}, "0.000000001"},
      {"odd count", nanoseconds{123'456'789'012}, "123.456789012"},
      {"a day", nanoseconds{86'400'000'000'000}, "86400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seconds_text(c.duration), c.expected);
  }
}

}  // namespace
}  // namespace kalu_test
