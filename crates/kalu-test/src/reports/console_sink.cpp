#include "reports/console_sink.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "reports/terminfo.hpp"

namespace kalu_test {
namespace {

constexpr std::array<Color, 4> console_colors{Color::Red, Color::Green, Color::Yellow, Color::Cyan};

// Gives the slot in `foreground_`, not the terminfo number: Cyan is 6 but sits in slot 3. A Color
// missing from `console_colors` would give 4, one past the last slot, so the list and the array
// must grow together.
std::size_t color_index(Color color) {
  return static_cast<std::size_t>(
      std::find(console_colors.begin(), console_colors.end(), color) - console_colors.begin());
}

}  // namespace

std::optional<TerminalStyle> TerminalStyle::from(const TerminalDescription& description) {
  TerminalStyle style;
  // color_count is only non-zero with "setaf" present, but a description
  // assembled by hand need not keep that promise.
  if (const auto setaf = description.strings.find("setaf"); setaf != description.strings.end()) {
    for (const Color color : console_colors) {
      const auto number = static_cast<std::uint32_t>(color);
      if (number >= description.color_count) continue;
      const std::array<TermParam, 1> params{static_cast<std::int32_t>(number)};
      auto expanded = expand_capability(setaf->second, params);
      if (!std::holds_alternative<std::string>(expanded)) return std::nullopt;
      style.foreground_[color_index(color)] = std::move(std::get<std::string>(expanded));
    }
  }
  for (std::string_view name : {"sgr0", "sgr", "op"}) {
    const auto found = description.strings.find(name);
    if (found == description.strings.end()) continue;
    // Expanded without parameters: ctrm's "sgr0" holds %{0}%PA... codes
    // that the expansion evaluates. A "sgr0" or "op" that does not expand
    // goes out as written: tvi9065's ends in ESC '%', a command of that
    // terminal, not a code.
    auto expanded = expand_capability(found->second, {});
    if (!std::holds_alternative<std::string>(expanded)) {
      if (name == "sgr") return std::nullopt;
      style.reset_ = without_delays(found->second);
      break;
    }
    style.reset_ = std::move(std::get<std::string>(expanded));
    break;
  }
  return style;
}

const std::optional<std::string>& TerminalStyle::foreground(Color color) const noexcept {
  return foreground_[color_index(color)];
}

bool console_can_use(const TerminalDescription& description) {
  return TerminalStyle::from(description).has_value();
}

// False means there was no sequence to write, which is not an error.
std::variant<bool, IoError> ConsoleSink::write_sequence(const std::optional<std::string>& sequence) {
  if (!sequence) return false;
  if (IoStatus status = write(*sequence); !status.ok()) return status.error();
  return true;
}

std::variant<bool, IoError> ConsoleSink::set_foreground(Color color) {
  if (!style_) return false;
  return write_sequence(style_->foreground(color));
}

std::variant<bool, IoError> ConsoleSink::reset_attributes() {
  if (!style_) return false;
  return write_sequence(style_->reset());
}

}  // namespace kalu_test
