/*
 * Looks variables up by name; text() goes through the virtual raw(), so its UTF-8 check covers
 * real and fake environments alike.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "platform/utf8.hpp"

namespace kalu_test {

std::optional<std::string> Environment::text(std::string_view name) const {
  std::optional<std::string> value = raw(name);
  // Ill-formed bytes look the same as an unset variable here; only raw() tells them apart.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> ProcessEnvironment::raw(std::string_view name) const {
  // getenv needs a terminated name; a name with a NUL inside cannot be set.
  const std::string terminated(name);
  if (terminated.find('\0') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(terminated.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later setenv may invalidate the pointer getenv returned.
  return std::string(value);
}

std::optional<std::string> FakeEnvironment::raw(std::string_view name) const {
  auto counted = reads_.find(name);
  if (counted == reads_.end()) counted = reads_.emplace(std::string(name), 0).first;
  // Counted before the lookup, so reads of unset names and those made through text() count too.
  ++counted->second;
  if (const auto found = vars_.find(name); found != vars_.end()) return found->second;
  return std::nullopt;
}

int FakeEnvironment::reads(std::string_view name) const {
  const auto counted = reads_.find(name);
  return counted == reads_.end() ? 0 : counted->second;
}

}  // namespace kalu_test
