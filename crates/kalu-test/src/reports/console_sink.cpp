#include "reports/console_sink.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

namespace kalu_test {
namespace {

// Expands `capability` and writes the result; an expansion error is the
// caller's output error, since the word it was meant to colour cannot be
// shown correctly.
std::variant<bool, IoError> write_expansion(ByteSink& out, std::string_view capability,
                                            std::span<const TermParam> params) {
  auto expanded = expand_capability(capability, params);
  if (auto* error = std::get_if<IoError>(&expanded)) return std::move(*error);
  if (IoStatus status = out.write(std::get<std::string>(expanded)); !status.ok()) {
    return status.error();
  }
  return true;
}

}  // namespace

std::variant<bool, IoError> ConsoleSink::set_foreground(Color color) {
  if (!description_) return false;
  const auto number = static_cast<std::uint32_t>(color);
  if (number >= description_->color_count) return false;
  const auto setaf = description_->strings.find("setaf");
  // color_count is only non-zero with "setaf" present, but a description
  // assembled by hand need not keep that promise.
  if (setaf == description_->strings.end()) return false;
  const std::array<TermParam, 1> params{static_cast<std::int32_t>(number)};
  return write_expansion(*out_, setaf->second, params);
}

std::variant<bool, IoError> ConsoleSink::reset_attributes() {
  if (!description_) return false;
  for (std::string_view name : {"sgr0", "sgr", "op"}) {
    const auto found = description_->strings.find(name);
    if (found != description_->strings.end()) {
      return write_expansion(*out_, found->second, {});
    }
  }
  return false;
}

}  // namespace kalu_test
