// Scalar instruction encoders of the kalu21 processor: register numbers and
// immediates in, 32-bit instruction words out. Every operand is checked
// against the width of its field before anything is packed; an operand that
// does not fit is reported, never masked. Pure functions: no state, no
// allocation, no I/O, no exceptions.
#pragma once

#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kalu_target::kalu21::instruction {

// Names the operand group an encoder rejected. The text is always a string
// literal, so the error can be copied freely and never owns or frees it.
class InstructionError {
 public:
  constexpr explicit InstructionError(const char* text) noexcept : text_(text) {
    assert(text != nullptr && "InstructionError needs a text");
  }

  [[nodiscard]] constexpr std::string_view text() const noexcept { return text_; }

  // By content: the same literal may live at different addresses in
  // different translation units.
  friend constexpr bool operator==(InstructionError a, InstructionError b) noexcept {
    return a.text() == b.text();
  }

 private:
  const char* text_;
};

// Renders `InstructionError("branch register")`.
[[nodiscard]] std::string debug_string(InstructionError error);
std::ostream& operator<<(std::ostream& out, InstructionError error);

using EncodeResult = Result<std::uint32_t, InstructionError>;

// Unchecked word builders. The caller has already validated the operands;
// nothing here masks or tests them.
[[nodiscard]] constexpr std::uint32_t br_m(std::uint8_t reg) noexcept {
  return 0x43000000u | (std::uint32_t{reg} << 20);
}

[[nodiscard]] constexpr std::uint32_t setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
  return 0x19000000u | (std::uint32_t{reg} << 20) | immediate;
}

namespace detail {
constexpr bool is_register(std::uint8_t reg) noexcept { return reg <= 15; }

// Branch targets are byte addresses of words in the first 2 MiB.
constexpr bool is_branch_target(std::uint32_t target_address) noexcept {
  return target_address % 4 == 0 && target_address < 0x200000u;
}
}  // namespace detail

constexpr EncodeResult encode_br_m(std::uint8_t reg) noexcept {
  if (!detail::is_register(reg)) return InstructionError{"branch register"};
  return br_m(reg);
}

constexpr EncodeResult encode_setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
  if (!detail::is_register(reg) || immediate > 0xFFFFFu) return InstructionError{"setzi operand"};
  return setzi_m(reg, immediate);
}

// `special` fills its whole 8-bit field, so every value of it is valid.
constexpr EncodeResult encode_put_special_m(std::uint8_t special, std::uint8_t reg) noexcept {
  if (!detail::is_register(reg)) return InstructionError{"put source register"};
  return 0x43008000u | (std::uint32_t{reg} << 20) | std::uint32_t{special};
}

// The immediate is checked before the registers, so an out-of-range immediate
// is what gets reported even when a register is bad too.
constexpr EncodeResult encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                              std::int32_t immediate) noexcept {
  if (immediate < -32768 || immediate > 32767) return InstructionError{"add immediate operand"};
  if (!detail::is_register(destination) || !detail::is_register(source)) {
    return InstructionError{"add register operand"};
  }
  // The 16-bit two's-complement pattern, not sign-extended into the
  // register fields.
  const auto pattern = static_cast<std::uint16_t>(immediate);
  return 0x22000000u | (std::uint32_t{source} << 20) | (std::uint32_t{destination} << 16) |
         std::uint32_t{pattern};
}

constexpr EncodeResult encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                              std::uint16_t immediate) noexcept {
  if (!detail::is_register(destination) || !detail::is_register(source) || immediate > 4095) {
    return InstructionError{"and operand"};
  }
  return 0x42000000u | (std::uint32_t{source} << 20) | (std::uint32_t{destination} << 16) |
         std::uint32_t{immediate};
}

// The shift amount has the same 12-bit field as the and-immediate: amounts up
// to 4095 are encodable even though only 0..31 shift meaningfully.
constexpr EncodeResult encode_shl_m_immediate(std::uint8_t destination, std::uint8_t source,
                                              std::uint16_t immediate) noexcept {
  if (!detail::is_register(destination) || !detail::is_register(source) || immediate > 4095) {
    return InstructionError{"shift-left operand"};
  }
  return 0x4200A000u | (std::uint32_t{source} << 20) | (std::uint32_t{destination} << 16) |
         std::uint32_t{immediate};
}

// The word holds the word address (byte address / 4) in bits 18-0.
constexpr EncodeResult encode_brz_m_immediate(std::uint8_t reg, std::uint32_t target_address) noexcept {
  if (!detail::is_register(reg) || !detail::is_branch_target(target_address)) {
    return InstructionError{"brz operand"};
  }
  return 0x13000000u | (std::uint32_t{reg} << 20) | (target_address >> 2);
}

constexpr EncodeResult encode_call_m_immediate(std::uint8_t return_register,
                                               std::uint32_t target_address) noexcept {
  if (!detail::is_register(return_register) || !detail::is_branch_target(target_address)) {
    return InstructionError{"call operand"};
  }
  return 0x18000000u | (std::uint32_t{return_register} << 20) | (target_address >> 2);
}

constexpr EncodeResult encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                               std::uint8_t delta, std::uint16_t word_offset) noexcept {
  if (!detail::is_register(destination) || !detail::is_register(base) || !detail::is_register(delta) ||
      word_offset > 4095) {
    return InstructionError{"ld32 operand"};
  }
  return 0x01000000u | (std::uint32_t{base} << 20) | (std::uint32_t{destination} << 16) |
         (std::uint32_t{delta} << 12) | std::uint32_t{word_offset};
}

constexpr EncodeResult encode_st32_m_immediate(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                               std::uint16_t word_offset) noexcept {
  if (!detail::is_register(source) || !detail::is_register(base) || !detail::is_register(delta) ||
      word_offset > 4095) {
    return InstructionError{"st32 operand"};
  }
  return 0x4F000000u | (std::uint32_t{base} << 20) | (std::uint32_t{source} << 16) |
         (std::uint32_t{delta} << 12) | std::uint32_t{word_offset};
}

}  // namespace kalu_target::kalu21::instruction
