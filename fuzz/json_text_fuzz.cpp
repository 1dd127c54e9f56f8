// The JSON text writers: a string literal of arbitrary bytes must read back,
// through a strict JSON string reader, as the lossy UTF-8 of those bytes; a
// double must come out as a JSON number that reads back as the same double.
//
// Input: the bytes of the string; when there are at least eight, the first
// eight are also the bits of the double.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_support.hpp"
#include "reports/json_text.hpp"
#include "platform/utf8.hpp"

namespace {

using kalu_fuzz::require;

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The four hex digits of a \u escape starting at `at`.
std::optional<char32_t> read_u_escape(std::string_view text, std::size_t at) {
  if (text.size() - at < 4) return std::nullopt;
  char32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto digit = hex_value(text[at + k]);
    if (!digit) return std::nullopt;
    value = value << 4 | *digit;
  }
  return value;
}

// A JSON string literal (RFC 8259), quotes included and nothing around it,
// as the UTF-8 bytes it stands for; nothing when it is not one.
std::optional<std::string> read_json_string(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  if (!kalu_fuzz::decode_utf8(body)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto value = read_u_escape(body, i + 1);
        if (!value) return std::nullopt;
        i += 4;
        if (*value >= 0xDC00 && *value <= 0xDFFF) return std::nullopt;  // lone low half
        if (*value >= 0xD800 && *value <= 0xDBFF) {
          // A high half must be followed by an escaped low half.
          if (body.substr(i + 1, 2) != "\\u") return std::nullopt;
          const auto low = read_u_escape(body, i + 3);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          value = 0x10000 + ((*value - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
        kalu_fuzz::append_utf8(out, *value);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)? : the JSON number grammar without exponent.
bool is_plain_json_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  const std::size_t start = i;
  const std::size_t integral = digits();
  if (integral == 0 || (integral > 1 && text[start] == '0')) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

void check_number(double value) {
  const std::string number = kalu_test::json_number(value);
  if (!std::isfinite(value)) {
    require(number == "null", "JSON has no number for NaN and the infinities");
    return;
  }
  require(is_plain_json_number(number), "a finite double is a JSON number without exponent");
  require(number.find('.') == std::string::npos || number.back() != '0',
          "no trailing zero after the point");
  double back = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), back);
  require(error == std::errc{} && end == number.data() + number.size(), "the number reads back");
  require(back == value, "the number reads back as the same double");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kalu_fuzz::as_text(data, size);

  const std::string literal = kalu_test::json_string(bytes);
  const auto decoded = read_json_string(literal);
  require(decoded.has_value(), "json_string writes a valid JSON string literal");
  require(*decoded == kalu_test::utf8_lossy(bytes), "the literal reads back as the lossy text");
  for (const char c : literal) {
    require(c != '\x7f', "DEL is escaped too");
  }
  // Text that is already UTF-8 is escaped and nothing else.
  if (kalu_fuzz::decode_utf8(bytes)) {
    require(literal == "\"" + kalu_test::json_escape(bytes) + "\"",
            "valid UTF-8 is only escaped");
  }

  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    check_number(value);
  }
  return 0;
}
