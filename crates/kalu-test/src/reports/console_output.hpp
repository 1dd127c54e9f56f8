// How the console formats put text on their sink: every piece is flushed as
// soon as it is written, so each result shows while the run goes on, and
// colour marks single words only.
//
// Colour reaches the output only through a sink with a terminal
// description; on a plain sink `colored` changes nothing.
#pragma once

#include <string_view>

#include "reports/console_sink.hpp"
#include "platform/io_error.hpp"

namespace kalu_test {

// Writes `text` and flushes.
IoStatus write_text(ConsoleSink& sink, std::string_view text);

// Writes `word`, framed by the colour's control sequence and the attribute
// reset when `colored` and the sink has a description, then flushes. The
// reset follows the word even when the terminal has no such colour, so a
// word never leaves an attribute switched on.
IoStatus write_colored(ConsoleSink& sink, bool colored, std::string_view word, Color color);

}  // namespace kalu_test
