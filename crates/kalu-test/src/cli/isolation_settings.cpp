#include "cli/isolation_settings.hpp"

#include <cstdint>

#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace kalu_test {
namespace {

std::string setting_is(std::string_view name, std::string_view value) {
  return std::string(name) + " is `" + utf8_lossy(value) + "`";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::variant<Isolation, std::string> parse_isolation(std::optional<std::string_view> value) {
  if (!value || *value == "shared") return Isolation::Shared;
  if (*value == "test") return Isolation::Test;
  if (*value == "off") return Isolation::Off;
  return setting_is(settings::isolation, *value) + ", should be `shared`, `test` or `off`.";
}

std::variant<std::optional<std::chrono::nanoseconds>, std::string> parse_hard_time_limit(
    std::optional<std::string_view> value) {
  if (!value) return std::optional<std::chrono::nanoseconds>();
  const std::string message =
      setting_is(settings::timeout, *value) + ", should be a positive number of seconds.";
  const std::string_view text = *value;
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || fraction.size() > 9 || (point != std::string_view::npos && fraction.empty())) {
    return message;
  }
  std::uint64_t seconds = 0;
  for (const char c : whole) {
    if (!is_digit(c)) return message;
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    // Beyond a century is no limit anyone means; it also keeps the sum
    // below from overflowing.
    if (seconds > 3'153'600'000) return message;
  }
  std::uint64_t nanoseconds = 0;
  std::uint64_t scale = 100'000'000;
  for (const char c : fraction) {
    if (!is_digit(c)) return message;
    nanoseconds += static_cast<std::uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  const std::uint64_t total = seconds * 1'000'000'000 + nanoseconds;
  if (total == 0) return message;
  return std::optional<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(total)));
}

}  // namespace kalu_test
