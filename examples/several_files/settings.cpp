/*
 * Splits text into trimmed pairs kept in input order, repeats included, so a search from the back
 * finds the latest value.
 */
#include "settings.hpp"

#include <stdexcept>

namespace example {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<Setting> parse_settings(std::string_view text) {
  std::vector<Setting> settings;
  std::size_t number = 0;
  while (!text.empty()) {
    // Counted before any skip, so blank and comment lines keep error numbers true to the text.
    ++number;
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // On a last line without a newline, end + 1 would wrap to 0 and the loop would never finish.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view{} : trim(line.substr(0, equals));
    // A missing '=' also ends here, so below this check equals is a real position; "a=" stores an
    // empty value.
    if (key.empty()) {
      throw std::invalid_argument("line " + std::to_string(number) + ": expected key = value");
    }
    settings.push_back({std::string(key), std::string(trim(line.substr(equals + 1)))});
  }
  return settings;
}

std::optional<std::string> lookup(const std::vector<Setting>& settings, std::string_view key) {
  for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  return std::nullopt;
}

}  // namespace example
