// Reading "key = value" lines: the code the example tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace example {

struct Setting {
  std::string key;
  std::string value;
};

// Blank lines and lines starting with '#' are skipped; every other line
// must be "key = value" (spaces around both trimmed, the key not empty).
// Throws std::invalid_argument naming the first bad line, from 1.
std::vector<Setting> parse_settings(std::string_view text);

// The value of the last setting named `key`, if any.
std::optional<std::string> lookup(const std::vector<Setting>& settings, std::string_view key);

}  // namespace example
