// Parsing a TCP port number from text: the code the example tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace example {

struct PortError {
  std::string_view reason;  // a string literal

  friend bool operator==(const PortError&, const PortError&) = default;
};

// PortError("out of range"): how checks show the error when one fails.
std::string debug_string(const PortError& error);

// Either a port number or the reason the text is not one.
class PortResult {
 public:
  PortResult(std::uint16_t port) : value_(port) {}
  PortResult(PortError error) : value_(error) {}

  bool ok() const { return std::holds_alternative<std::uint16_t>(value_); }
  // Only when ok().
  std::uint16_t value() const { return std::get<std::uint16_t>(value_); }
  // Only when not ok().
  PortError error() const { return std::get<PortError>(value_); }

 private:
  std::variant<std::uint16_t, PortError> value_;
};

// Decimal digits only, 1 to 65535.
PortResult parse_port(std::string_view text);

// The same, for callers that want an exception (std::invalid_argument).
std::uint16_t port_or_throw(std::string_view text);

}  // namespace example
