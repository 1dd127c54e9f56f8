// Standard output for the report writers, with or without a terminal
// description for colour.
//
// A sink with a description can colour single words; a plain one never
// writes a control sequence. The bytes go to a ByteSink, so the writers can
// be tested against a string.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/byte_sink.hpp"
#include "platform/io_error.hpp"
#include "reports/terminfo.hpp"

namespace kalu_test {

// Terminfo colour numbers.
enum class Color : int { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

// The control sequences a terminal description gives the console, made
// once when the description is taken: "setaf" expanded for each colour the
// reports use that is below color_count, and the first of "sgr0", "sgr",
// "op" the description holds, expanded without parameters ("sgr" so with
// every attribute off); a "sgr0" or "op" that does not expand is sent as
// written. Padding delays are dropped everywhere. Colouring a word then only writes bytes already
// made, so a description can never make a run fail.
class TerminalStyle {
 public:
  // Nothing when a string the console would expand cannot be expanded:
  // such a terminal is used as one without a description.
  static std::optional<TerminalStyle> from(const TerminalDescription& description);

  // The sequence that sets `color`; nothing when the terminal lacks it.
  const std::optional<std::string>& foreground(Color color) const noexcept;
  // The sequence that ends every attribute; nothing when there is none.
  const std::optional<std::string>& reset() const noexcept { return reset_; }

 private:
  std::array<std::optional<std::string>, 4> foreground_;  // red, green, yellow, cyan
  std::optional<std::string> reset_;
};

// Whether the console can use `description` at all (TerminalStyle::from
// succeeds); the loader treats a refused entry as absent.
bool console_can_use(const TerminalDescription& description);

class ConsoleSink {
 public:
  // A TerminalSink when `description` is present and usable, else a
  // PlainSink.
  ConsoleSink(std::unique_ptr<ByteSink> out, const std::optional<TerminalDescription>& description)
      : out_(std::move(out)),
        style_(description ? TerminalStyle::from(*description) : std::nullopt) {}

  bool has_description() const noexcept { return style_.has_value(); }

  IoStatus write(std::string_view bytes) {
    if (holding_) {
      held_.append(bytes);
      return {};
    }
    return out_->write(bytes);
  }
  IoStatus flush() { return holding_ ? IoStatus{} : out_->flush(); }

  // Between these two, what is written (colour sequences included) is held
  // and then handed on in one write: a result line written in pieces (name,
  // coloured word, time) reaches the descriptor whole, so that a test that
  // prints without capture at the same time cannot land inside it.
  void hold() noexcept { holding_ = true; }
  IoStatus release() {
    holding_ = false;
    if (!held_.empty()) {
      IoStatus status = out_->write(held_);
      held_.clear();
      if (!status.ok()) return status;
    }
    return out_->flush();
  }

  // Writes the "setaf" expansion when the colour is below color_count; the
  // bool says whether anything was written. Only a failed write is an error.
  std::variant<bool, IoError> set_foreground(Color color);
  // Writes the sequence of the first of "sgr0", "sgr", "op" the
  // description holds.
  std::variant<bool, IoError> reset_attributes();

 private:
  std::variant<bool, IoError> write_sequence(const std::optional<std::string>& sequence);

  std::unique_ptr<ByteSink> out_;
  std::optional<TerminalStyle> style_;
  bool holding_ = false;
  std::string held_;
};

}  // namespace kalu_test
