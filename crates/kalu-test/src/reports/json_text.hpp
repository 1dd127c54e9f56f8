// Text pieces of the JSON event lines: escaped strings and plain decimal
// numbers. The number text is shared with the JUnit document's times.
//
// Pure functions on values; nothing here writes or allocates beyond the
// returned string.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kalu_test {

// `text` with quotation mark, backslash and every control code (0-31, 127)
// escaped; all other bytes, UTF-8 sequences included, pass unchanged.
std::string json_escape(std::string_view text);

// A JSON string literal, quotes included, of arbitrary bytes: decoded as
// UTF-8 with every invalid sequence replaced by U+FFFD, then escaped, so the
// line stays valid JSON whatever a test name or message holds.
std::string json_string(std::string_view bytes);

// A finite double in plain decimal notation with the fewest digits that read
// back as the same double: never an exponent, no point for integral values
// (2.0 gives "2", 1e-7 gives "0.0000001"). Zero, negative zero included, is
// "0". NaN and the infinities have no such form; they come out as "nan",
// "inf" and "-inf" (never valid JSON: see json_number).
std::string decimal_text(double value);

// A double as a JSON number value: decimal_text for finite values, "null"
// for the ones JSON has no number for.
std::string json_number(double value);

// A duration in seconds as decimal_text (1500000 ns gives "0.0015").
std::string seconds_text(std::chrono::nanoseconds duration);

}  // namespace kalu_test
