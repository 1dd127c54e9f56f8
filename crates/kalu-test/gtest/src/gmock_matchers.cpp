// The out-of-line parts of the front's matchers: failure messages, made
// descriptions, texts compared without case, regular expressions found
// inside a text.
#include <cctype>
#include <string>
#include <string_view>

#include "gmock/gmock.h"

namespace testing::internal {

std::string that_message(std::string_view value_source, const std::string& value,
                         const std::string& description, const std::string& why_not) {
  std::string message = ::kalu_test::detail::match_message(value_source, value, description);
  if (!why_not.empty()) {
    message += "\n  why not: ";
    message += why_not;
  }
  return message;
}

bool equal_ignoring_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Letters of ASCII only: no locale decides what a test sees.
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

bool regex_found(std::string_view text, std::string_view pattern) {
  // A match of the whole text with anything around the pattern; `^` and
  // `$` inside it still mean the text's ends, and the group keeps the
  // pattern's own groups numbered as written.
  std::string around = "[\\s\\S]*(?:";
  around += pattern;
  around += ")[\\s\\S]*";
  return ::kalu_test::detail::regex_matches(text, around);
}

std::string words_of_name(std::string_view name) {
  std::string words;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    const bool previous_digit = i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9';
    if (c == '_') {
      if (!words.empty() && words.back() != ' ') words += ' ';
      continue;
    }
    if (!words.empty() && words.back() != ' ' && (upper || (digit && !previous_digit))) {
      words += ' ';
    }
    words += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return words;
}

std::string defined_description(std::string_view name, bool negation, const std::string& given,
                                 const std::string& parameters) {
  if (!given.empty()) return given;
  std::string made = words_of_name(name);
  if (!parameters.empty()) made += " " + parameters;
  return negation ? "not (" + made + ")" : made;
}

}  // namespace testing::internal
