/*
 * Turns decimal text into a 64-bit value or an error kind in a single pass, and maps each kind to
 * the words that callers put in their own messages.
 */
#include "cli/number.hpp"

#include <limits>

namespace kalu_test {

std::string_view number_error_text(NumberError error) noexcept {
  switch (error) {
    case NumberError::Empty:
      return "cannot parse integer from empty string";
    case NumberError::InvalidDigit:
      return "invalid digit found in string";
    case NumberError::TooLarge:
      return "number too large to fit in target type";
  }
  return "invalid digit found in string";
}

std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text) noexcept {
  if (text.empty()) return NumberError::Empty;
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return NumberError::InvalidDigit;  // a lone "+"
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. At 1844674407370955161 a next digit 5
    // still fits and gives the maximum, while 6 lowers the bound to ...160 and is refused.
    if (value > (max - digit) / 10) return NumberError::TooLarge;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kalu_test
