/*
 * Puts plain text or one coloured word on a ConsoleSink, returning at the first step that fails,
 * so a failed write is not followed by a flush.
 */
#include "reports/console_output.hpp"

#include <utility>
#include <variant>

namespace kalu_test {

IoStatus write_text(ConsoleSink& sink, std::string_view text) {
  if (IoStatus status = sink.write(text); !status.ok()) return status;
  return sink.flush();
}

IoStatus write_colored(ConsoleSink& sink, bool colored, std::string_view word, Color color) {
  const bool styled = colored && sink.has_description();
  if (styled) {
    auto set = sink.set_foreground(color);
    // Only an error stops the word; a false result, for a colour the terminal lacks, is ignored.
    if (auto* error = std::get_if<IoError>(&set)) return std::move(*error);
  }
  if (IoStatus status = sink.write(word); !status.ok()) return status;
  if (styled) {
    auto reset = sink.reset_attributes();
    if (auto* error = std::get_if<IoError>(&reset)) return std::move(*error);
  }
  return sink.flush();
}

}  // namespace kalu_test
