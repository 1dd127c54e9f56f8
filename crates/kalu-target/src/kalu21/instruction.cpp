#include "kalu21/instruction.hpp"

#include <ostream>

namespace kalu_target::kalu21::instruction {

std::string debug_string(InstructionError error) {
  // The texts are plain ASCII literals today; escaping keeps the rendering
  // unambiguous should one ever hold a quote, a backslash or a control byte.
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "InstructionError(\"";
  for (const char c : error.text()) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += "\")";
  return out;
}

std::ostream& operator<<(std::ostream& out, InstructionError error) { return out << debug_string(error); }

}  // namespace kalu_target::kalu21::instruction
