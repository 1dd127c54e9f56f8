// Parameterised capability strings: the string and its parameters from the
// input, expanded; and the string as each capability the console sends,
// where colouring a word with it must never fail.
//
// Input: one byte giving the parameter count (modulo 11, so the refusal of
// a tenth parameter is reached too); then each parameter, a tag byte
// followed by four little-endian bytes of a number (even tag) or by a
// NUL-terminated string (odd tag); the rest is the capability string.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console_fuzz_support.hpp"
#include "fuzz_support.hpp"
#include "reports/terminfo.hpp"

namespace {

using kalu_fuzz::require;
using namespace kalu_test;

struct Input {
  std::vector<TermParam> params;
  std::string_view capability;
};

Input split_input(std::string_view bytes) {
  Input input;
  if (bytes.empty()) return input;
  const std::size_t count = static_cast<std::uint8_t>(bytes.front()) % 11;
  bytes.remove_prefix(1);
  for (std::size_t i = 0; i < count && !bytes.empty(); ++i) {
    const bool is_string = (static_cast<std::uint8_t>(bytes.front()) & 1) != 0;
    bytes.remove_prefix(1);
    if (is_string) {
      const std::size_t end = std::min(bytes.find('\0'), bytes.size());
      input.params.emplace_back(std::string(bytes.substr(0, end)));
      bytes.remove_prefix(std::min(end + 1, bytes.size()));
    } else {
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 4 && !bytes.empty(); ++k) {
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes.front())} << (8 * k);
        bytes.remove_prefix(1);
      }
      input.params.emplace_back(static_cast<std::int32_t>(value));
    }
  }
  input.capability = bytes;
  return input;
}

// The string as each capability the console sends: the colour string of
// an eight-colour terminal, the reset, and the last-resort reset "op".
void colour_with_it(std::string_view capability) {
  TerminalDescription as_setaf;
  as_setaf.terminal_names = {"fuzz"};
  as_setaf.strings = {{"setaf", std::string(capability)}, {"setab", "x"}, {"sgr0", "</>"}};
  as_setaf.numbers = {{"colors", 8}};
  as_setaf.color_count = 8;
  kalu_fuzz::colour_words_as_the_console_does(as_setaf);

  TerminalDescription as_sgr0 = as_setaf;
  as_sgr0.strings["setaf"] = "<%p1%d>";
  as_sgr0.strings["sgr0"] = std::string(capability);
  kalu_fuzz::colour_words_as_the_console_does(as_sgr0);

  TerminalDescription as_op = as_sgr0;
  as_op.strings.erase("sgr0");
  as_op.strings["op"] = std::string(capability);
  kalu_fuzz::colour_words_as_the_console_does(as_op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split_input(kalu_fuzz::as_text(data, size));
  colour_with_it(input.capability);
  const auto result = expand_capability(input.capability, input.params);

  if (const auto* error = std::get_if<IoError>(&result)) {
    require(error->invalid_input && error->code == 0, "expansion fails only as invalid input");
    require(error->message.starts_with("invalid capability string: ") &&
                error->message.size() > 27,
            "an expansion error names the problem");
    require(input.params.size() > 9 || input.capability.find('%') != std::string_view::npos,
            "only a '%' code can make a string invalid");
    return 0;
  }
  require(input.params.size() <= 9, "a tenth parameter is refused");
  const std::string& text = std::get<std::string>(result);

  if (input.capability.find('%') == std::string_view::npos &&
      input.capability.find('$') == std::string_view::npos) {
    require(text == input.capability, "a string without codes or delays expands to itself");
  }
  // Nothing loops backwards, so every code prints at most one field: a
  // number (width at most 1024 plus sign and prefix) or one parameter string.
  std::size_t longest_string = 0;
  for (const TermParam& param : input.params) {
    if (const auto* s = std::get_if<std::string>(&param)) {
      longest_string = std::max(longest_string, s->size());
    }
  }
  require(text.size() <= input.capability.size() * (1024 + 16 + longest_string),
          "the expansion is bounded by the string");

  // Expansion keeps no state between calls.
  const auto again = expand_capability(input.capability, input.params);
  require(std::holds_alternative<std::string>(again) && std::get<std::string>(again) == text,
          "the same string and parameters expand the same way");
  return 0;
}
