// Compiled terminfo entries: the bytes of a database file, parsed, and
// words coloured with the description as the console colours them, which
// must never fail.
//
// Input: the whole file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console_fuzz_support.hpp"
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

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kalu_fuzz::as_text(data, size);
  const auto description = parse_terminfo(bytes);
  if (!description) return 0;
  check_description(bytes, *description);
  kalu_fuzz::colour_words_as_the_console_does(*description);
  return 0;
}
