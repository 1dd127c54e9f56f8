// The out-of-line parts of the matchers of matchers.hpp.
#include "kalu_test/matchers.hpp"

#include <regex>

namespace kalu_test::detail {

bool regex_matches(std::string_view text, std::string_view pattern) {
  try {
    const std::regex expression(pattern.begin(), pattern.end(), std::regex::ECMAScript);
    return std::regex_match(text.begin(), text.end(), expression);
  } catch (const std::regex_error&) {
    return false;
  }
}

std::string match_message(std::string_view value_source, const std::string& value,
                          const std::string& description) {
  std::string message = "expected ";
  if (value_source.empty()) {
    message += "the value";
  } else {
    message += '`';
    message += value_source;
    message += '`';
  }
  message += " to match: ";
  message += description;
  message += "\n  value: ";
  message += value;
  return message;
}

}  // namespace kalu_test::detail
