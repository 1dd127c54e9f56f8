// Why a test was not run: the one place the reports that show a reason take
// it from, so that a new way of not running a test shows up in all of them.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "execution/outcome.hpp"
#include "kalu_test/descriptor.hpp"

namespace kalu_test {

// The reason an ignored test gives (its registration's ignore message), or
// nothing for a test without one and for every other outcome.
inline std::optional<std::string_view> skip_reason(const TestDescriptor& descriptor,
                                                   const TestOutcome& outcome) noexcept {
  if (!std::holds_alternative<outcome::Ignored>(outcome)) return std::nullopt;
  return descriptor.ignore_message;
}

}  // namespace kalu_test
