/*
 * Reads the worker stack size from the environment, keeping the default when the setting is absent
 * or malformed.
 */
#include "execution/execution_settings.hpp"

#include <charconv>

#include "platform/environment.hpp"

namespace kalu_test {

std::optional<std::size_t> parse_stack_size(std::string_view text) {
  // Only one plus is dropped: "+4096" gives 4096, while "++4096" is refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars would also accept a sign of its own; only digits may remain.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "64k", where from_chars stops after 64
  // without an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ExecutionSettings execution_settings(const Environment& env) {
  ExecutionSettings result;
  if (const auto value = env.raw(settings::min_stack)) {
    if (const auto size = parse_stack_size(*value)) result.stack_size = *size;
  }
  return result;
}

}  // namespace kalu_test
