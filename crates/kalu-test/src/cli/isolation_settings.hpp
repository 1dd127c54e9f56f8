// The settings that say where tests run (KALU_TEST_ISOLATION: `shared`,
// `test` or `off`) and how long one may run before it is ended
// (KALU_TEST_TIMEOUT: seconds, a decimal number such as 30 or 2.5).
//
// Pure: takes the raw values and returns the setting or the message that
// stops the runner.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/run_options.hpp"

namespace kalu_test {

// Absent means `shared`.
std::variant<Isolation, std::string> parse_isolation(std::optional<std::string_view> value);

// Absent means no limit. A positive decimal number of seconds, with at most
// nine digits after the point; anything else is the message.
std::variant<std::optional<std::chrono::nanoseconds>, std::string> parse_hard_time_limit(
    std::optional<std::string_view> value);

}  // namespace kalu_test
