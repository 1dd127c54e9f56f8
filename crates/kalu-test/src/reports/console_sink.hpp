// Standard output for the report writers, with or without a terminal
// description for colour.
//
// A sink with a description can colour single words; a plain one never
// writes a control sequence. The bytes go to a ByteSink, so the writers can
// be tested against a string.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_sink.hpp"
#include "platform/io_error.hpp"
#include "reports/terminfo.hpp"

namespace kalu_test {

// Terminfo colour numbers.
enum class Color : int { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

class ConsoleSink {
 public:
  // A PlainSink when `description` is empty, else a TerminalSink.
  ConsoleSink(std::unique_ptr<ByteSink> out, std::optional<TerminalDescription> description)
      : out_(std::move(out)), description_(std::move(description)) {}

  bool has_description() const noexcept { return description_.has_value(); }
  const std::optional<TerminalDescription>& description() const noexcept { return description_; }

  IoStatus write(std::string_view bytes) { return out_->write(bytes); }
  IoStatus flush() { return out_->flush(); }

  // Writes the "setaf" expansion when the colour is below color_count; the
  // bool says whether anything was written.
  std::variant<bool, IoError> set_foreground(Color color);
  // Writes the first of "sgr0", "sgr", "op" the description holds.
  std::variant<bool, IoError> reset_attributes();

 private:
  std::unique_ptr<ByteSink> out_;
  std::optional<TerminalDescription> description_;
};

}  // namespace kalu_test
