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

namespace {

// Augmenting paths: tries to give `element` a matcher, moving the elements
// that hold one to another where that frees it. The lists are short.
bool assign(const std::vector<std::vector<bool>>& accepts, std::size_t element,
            std::vector<std::ptrdiff_t>& owner, std::vector<bool>& seen) {
  for (std::size_t m = 0; m < owner.size(); ++m) {
    if (!accepts[element][m] || seen[m]) continue;
    seen[m] = true;
    if (owner[m] < 0 || assign(accepts, static_cast<std::size_t>(owner[m]), owner, seen)) {
      owner[m] = static_cast<std::ptrdiff_t>(element);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::size_t> first_unassigned_element(const std::vector<std::vector<bool>>& accepts,
                                                    std::size_t matchers) {
  std::vector<std::ptrdiff_t> owner(matchers, -1);
  for (std::size_t element = 0; element < accepts.size(); ++element) {
    std::vector<bool> seen(matchers, false);
    if (!assign(accepts, element, owner, seen)) return element;
  }
  return std::nullopt;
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
