// How workers are started, from the environment: the stack size of worker
// threads from the minimum-thread-stack setting.
//
// The run entry builds this once per process and passes it on, so the
// setting is read once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "execution/run_test.hpp"

namespace kalu_test {

class Environment;

// A decimal number of bytes, an optional leading "+" allowed. Nothing for
// an empty text, any other character, or a number too large for size_t.
std::optional<std::size_t> parse_stack_size(std::string_view text);

// Default settings with the stack size taken from settings::min_stack when
// it holds a number (2 MiB otherwise).
ExecutionSettings execution_settings(const Environment& env);

}  // namespace kalu_test
