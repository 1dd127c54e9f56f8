// Terminal descriptions from the host's terminfo database (compiled
// entries), and expansion of parameterised capability strings.
//
// Parsing works on bytes and checks every offset and length against them:
// a truncated, oversized or garbage entry is "no description", never a
// crash. Loading never reports an error: an unusable entry means no colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/io_error.hpp"

namespace kalu_test {

class Environment;

struct TerminalDescription {
  std::vector<std::string> terminal_names;
  std::set<std::string, std::less<>> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;
  // "colors" when both "setaf" and "setab" are present, else 0.
  std::uint32_t color_count = 0;
};

// The largest entries accepted. Offsets and sizes are 16-bit, and compilers
// keep entries within 32 KiB; the 32-bit number format gets twice that for
// its wider numbers. Larger files are rejected, not cut.
inline constexpr std::size_t max_legacy_entry_size = 32768;
inline constexpr std::size_t max_wide_entry_size = 65536;

// Parses one compiled entry (legacy or 32-bit number format), including the
// user-defined capabilities of an extended section. Structural damage
// (counts, sizes, sections past the end, a partial extended section) rejects
// the entry; a single unusable value (a string offset outside the table, a
// negative number) only makes that capability absent.
std::optional<TerminalDescription> parse_terminfo(std::string_view bytes);

// Finds and parses the entry for TERM, following TERMINFO, TERMINFO_DIRS,
// the home directory and the system directories; falls back to the built-in
// description when MSYSCON is "mintty.exe". An entry that `usable` refuses
// counts as absent, the fallback included.
using DescriptionCheck = bool (*)(const TerminalDescription&);
std::optional<TerminalDescription> load_terminal_description(const Environment& env,
                                                             DescriptionCheck usable = nullptr);

// The built-in description used for MSYSCON=mintty.exe.
TerminalDescription builtin_mintty_description();

// The bytes a terminal is sent for a capability that takes no parameters
// ("sgr0", "op"): such a string is not a parameterised one, so a '%' in it
// is text for the terminal, and only its padding delays are dropped.
std::string without_delays(std::string_view capability);

// A parameter of a capability string: a number or a string.
using TermParam = std::variant<std::int32_t, std::string>;

// Expands `capability` with `params` (at most nine) as terminfo(5)
// describes, into the bytes a terminal is sent: padding delays ("$<5>") are
// dropped. An invalid string is an InvalidInput error naming the problem.
// Missing parameters and pops from an empty stack give 0 (or ""), division
// by zero gives 0, and both variable sets are reset for every call; the
// full list of such choices heads terminfo_expand.cpp.
std::variant<std::string, IoError> expand_capability(std::string_view capability,
                                                     std::span<const TermParam> params);

}  // namespace kalu_test
