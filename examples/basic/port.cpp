/*
 * Builds the port number digit by digit, stopping at the first fault, and derives the throwing
 * form from the result-returning one.
 */
#include "port.hpp"

#include <stdexcept>

namespace example {

std::string debug_string(const PortError& error) {
  return "PortError(\"" + std::string(error.reason) + "\")";
}

PortResult parse_port(std::string_view text) {
  if (text.empty()) return PortError{"empty"};
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return PortError{"not a number"};
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Stop before a long run of digits can overflow.
    if (port > 65535) return PortError{"out of range"};
  }
  // Zero is tested after the loop so leading zeros pass: "0080" gives 80, while "000" is out of
  // range.
  if (port == 0) return PortError{"out of range"};
  return static_cast<std::uint16_t>(port);
}

std::uint16_t port_or_throw(std::string_view text) {
  PortResult result = parse_port(text);
  if (!result.ok()) throw std::invalid_argument(std::string(result.error().reason));
  return result.value();
}

}  // namespace example
