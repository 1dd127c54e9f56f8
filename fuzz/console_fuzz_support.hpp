// The property the terminfo targets share: taking a terminal description and
// colouring a word with it, as the console does, never fails a run. A
// description whose colour strings cannot all be expanded is used as no
// description (the word alone); any other frames the word in exactly the
// sequences it asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "fuzz_support.hpp"
#include "reports/console_output.hpp"
#include "reports/console_sink.hpp"
#include "reports/terminfo.hpp"

namespace kalu_fuzz {

// The expansion of `name` in `description`, when it holds the name and the
// string expands; `absent` tells the two failures apart.
inline std::optional<std::string> expansion_of(const kalu_test::TerminalDescription& description,
                                               const char* name,
                                               std::span<const kalu_test::TermParam> params,
                                               bool& absent) {
  const auto found = description.strings.find(name);
  absent = found == description.strings.end();
  if (absent) return std::nullopt;
  auto expanded = kalu_test::expand_capability(found->second, params);
  if (auto* text = std::get_if<std::string>(&expanded)) return std::move(*text);
  return std::nullopt;
}

inline void colour_words_as_the_console_does(const kalu_test::TerminalDescription& description) {
  using namespace kalu_test;
  constexpr Color colours[] = {Color::Red, Color::Green, Color::Yellow, Color::Cyan};

  // What the console sends, worked out here from the description: "setaf"
  // for each colour below color_count, and the first reset it holds.
  bool expandable = true;
  std::optional<std::string> setaf[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto number = static_cast<std::int32_t>(colours[i]);
    if (static_cast<std::uint32_t>(number) >= description.color_count) continue;
    const TermParam param{number};
    bool absent = false;
    setaf[i] = expansion_of(description, "setaf", std::span(&param, 1), absent);
    if (!absent && !setaf[i]) expandable = false;
  }
  // The reset is the first of "sgr0", "sgr" and "op" the description
  // holds, expanded without parameters. A "sgr0" or "op" that does not
  // expand goes out as written (less its delays); a "sgr" that does not
  // makes the description unusable.
  std::optional<std::string> reset;
  for (const char* name : {"sgr0", "sgr", "op"}) {
    bool absent = false;
    reset = expansion_of(description, name, {}, absent);
    if (absent) continue;
    if (!reset) {
      if (std::string_view(name) == "sgr") {
        expandable = false;
      } else {
        reset = without_delays(description.strings.find(name)->second);
      }
    }
    break;
  }
  require(console_can_use(description) == expandable,
          "the console refuses a description exactly when a string it sends cannot be expanded");

  for (std::size_t i = 0; i < 4; ++i) {
    auto bytes = std::make_unique<StringSink>();
    const StringSink& written = *bytes;
    ConsoleSink sink(std::move(bytes), description);
    require(sink.has_description() == expandable, "an unusable description gives a plain sink");
    const IoStatus status = write_colored(sink, true, "word", colours[i]);
    require(status.ok(), "colouring a word never fails a run");
    std::string expected = "word";
    if (expandable) expected = setaf[i].value_or("") + expected + reset.value_or("");
    require(written.data == expected, "the word is framed by exactly the terminal's sequences");
    require(written.flushes == 1, "a coloured word is flushed once");
  }
}

}  // namespace kalu_fuzz
