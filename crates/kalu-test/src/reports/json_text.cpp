#include "reports/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "platform/utf8.hpp"

namespace kalu_test {

std::string json_escape(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (code < 0x20 || code == 0x7f) {
          out += "\\u00";
          out += hex[code >> 4];
          out += hex[code & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  // Only decode when needed: test names and messages are nearly always
  // well-formed already.
  out += is_valid_utf8(bytes) ? json_escape(bytes) : json_escape(utf8_lossy(bytes));
  out += '"';
  return out;
}

std::string decimal_text(double value) {
  if (value == 0) return "0";  // also -0.0: a duration is never negative
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form; they are
  // then placed around the point here. The fixed form of to_chars is no
  // substitute: above 2^53 it writes the exact integral value (all 309
  // digits of the largest double) instead of the shortest digits.
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::scientific);
  if (error != std::errc{}) return "0";  // cannot happen: at most 24 characters
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  // "-d.ddde+XX": sign, digits without the point, exponent.
  const std::size_t exponent_at = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, exponent_at);
  std::string_view exponent_text = scientific.substr(exponent_at + 1);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.remove_prefix(1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }

  // Number of digits before the point; the shortest digits never end in 0,
  // so a fractional part is never padded.
  const long integral = 1L + exponent;
  const long count = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  if (integral <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integral), '0');
    out += digits;
  } else if (integral >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(integral - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(integral));
    out += '.';
    out.append(digits, static_cast<std::size_t>(integral));
  }
  return out;
}

std::string json_number(double value) {
  return std::isfinite(value) ? decimal_text(value) : std::string("null");
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  // One correctly rounded division: 1500000 ns is the double nearest 0.0015.
  return decimal_text(static_cast<double>(duration.count()) / 1e9);
}

}  // namespace kalu_test
