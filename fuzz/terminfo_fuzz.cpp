// Compiled terminfo entries: the bytes of a database file, parsed, and the
// capabilities the console sink uses expanded as it would expand them.
//
// Input: the whole file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "reports/terminfo.hpp"

namespace {

using kalu_fuzz::require;
using namespace kalu_test;

void check_description(std::string_view bytes, const TerminalDescription& description) {
  require(bytes.size() <= max_wide_entry_size, "oversized entries are rejected");
  require(!description.terminal_names.empty(), "an entry has a name");
  for (const auto& [name, value] : description.strings) {
    require(!name.empty(), "a string capability has a name");
    require(value.find('\0') == std::string::npos, "a string value ends at its NUL");
    require(value.size() < bytes.size(), "a string value lies inside the entry");
  }
  for (const auto& [name, value] : description.numbers) {
    require(!name.empty(), "a number capability has a name");
    require(value <= 0x7fffffffu, "numbers are never negative values read as unsigned");
  }
  const bool can_colour =
      description.strings.contains("setaf") && description.strings.contains("setab");
  if (description.color_count != 0) {
    require(can_colour && description.numbers.contains("colors") &&
                description.numbers.at("colors") == description.color_count,
            "color_count is \"colors\" of an entry that can colour");
  }
}

// The console sink expands "setaf" with each colour below color_count, and
// the first of "sgr0", "sgr", "op" without parameters. Either may fail as
// invalid input; neither may do anything else.
void expand_as_the_console_does(const TerminalDescription& description) {
  const auto expect_text_or_invalid = [](const std::variant<std::string, IoError>& result) {
    if (const auto* error = std::get_if<IoError>(&result)) {
      require(error->invalid_input && !error->message.empty(),
              "a capability that cannot be expanded is invalid input");
    }
  };
  if (const auto setaf = description.strings.find("setaf"); setaf != description.strings.end()) {
    for (const std::int32_t colour : {1, 2, 3, 6}) {
      if (static_cast<std::uint32_t>(colour) >= description.color_count) continue;
      const TermParam param{colour};
      expect_text_or_invalid(expand_capability(setaf->second, std::span(&param, 1)));
    }
  }
  for (const char* reset : {"sgr0", "sgr", "op"}) {
    if (const auto found = description.strings.find(reset); found != description.strings.end()) {
      expect_text_or_invalid(expand_capability(found->second, {}));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kalu_fuzz::as_text(data, size);
  const auto description = parse_terminfo(bytes);
  if (!description) return 0;
  check_description(bytes, *description);
  expand_as_the_console_does(*description);
  return 0;
}
