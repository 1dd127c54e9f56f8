// The tag setting (KALU_TEST_TAGS): which tags a run takes and which it
// leaves out, as in "slow,!db".
//
// Pure: takes the setting's value and returns the selection or the message
// that stops the runner. Matching tests against it is selection's part.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/run_options.hpp"

namespace kalu_test {

// Tag names (letters, digits, '_', '-', '.') separated by commas, each one
// wanted, or refused when it begins with "!". An empty value selects
// nothing by tag (no selection at all).
std::variant<std::optional<TagSelection>, std::string> parse_tag_selection(std::string_view value);

}  // namespace kalu_test
