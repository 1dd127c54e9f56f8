// Unsigned decimal numbers as the runner accepts them in option values and
// settings: digits with at most one leading "+", nothing else, and a value
// that fits in 64 bits.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace kalu_test {

enum class NumberError { Empty, InvalidDigit, TooLarge };

// The text shown inside "(error: {})" messages.
std::string_view number_error_text(NumberError error) noexcept;

// Reads left to right; the first problem met decides the error.
std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text) noexcept;

}  // namespace kalu_test
