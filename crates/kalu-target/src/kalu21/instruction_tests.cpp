// The encoder test: operands land in their fields and out-of-range operands
// are rejected. Positions are those of the instruction module's source as
// the registration records them.
#include <cstdint>

#include "kalu21/instruction.hpp"
#include "kalu_test/check.hpp"

namespace kalu_target::kalu21::instruction::tests {
namespace {

// Every check gets its position from here. Without it, the default argument would report the line
// in this C++ file instead of the recorded one.
constexpr kalu_test::SourcePosition at(std::uint32_t line, std::uint32_t column) {
  return {"crates/kalu-target/src/kalu21/instruction", line, column};
}

using kalu_test::check;
using kalu_test::check_eq;
using kalu_test::demand;
using Word = std::uint32_t;

}  // namespace

// The first failure throws and skips the remaining checks; demand also fails the test if an
// encoder returns an error for a valid operand.
void scalar_instruction_encoders_preserve_operands_and_reject_overflow() {
  // 15 and 0xFFFFF fill a 4-bit and a 20-bit field with ones, so a field cut short by even one bit
  // shows up.
  Word w = demand(encode_setzi_m(15, 0xFFFFF), at(169, 55));
  check_eq((w >> 20) & 0xFu, Word{15}, at(170, 9));
  check_eq(w & 0xFFFFFu, Word{1048575}, at(171, 9));

  w = demand(encode_put_special_m(0xA6, 8), at(173, 49));
  check_eq((w >> 20) & 0xFu, Word{8}, at(174, 9));
  check_eq(w & 0xFFu, Word{166}, at(175, 9));
  check_eq((demand(encode_br_m(10), at(176, 37)) >> 20) & 0xFu, Word{10}, at(176, 9));

  // The target is stored in units of four: 0x4C100 becomes 0x13040 in the low 19 bits, and
  // shifting left by 2 gives back 311552.
  w = demand(encode_call_m_immediate(10, 0x4C100), at(178, 57));
  check_eq((w >> 20) & 0xFu, Word{10}, at(179, 9));
  check_eq((w & 0x7FFFFu) << 2, Word{311552}, at(180, 9));

  check(!encode_setzi_m(16, 0).ok(), "encode_setzi_m(16, 0).is_err()", at(182, 9));
  check(!encode_setzi_m(0, 0x100000).ok(), "encode_setzi_m(0, 1 << 20).is_err()", at(183, 9));
  check(!encode_put_special_m(0, 16).ok(), "encode_put_special_m(0, 16).is_err()", at(184, 9));
  check(!encode_br_m(16).ok(), "encode_br_m(16).is_err()", at(185, 9));
  check(!encode_call_m_immediate(16, 0).ok(), "encode_call_m_immediate(16, 0).is_err()",
        at(186, 9));
  // 2 is not a multiple of four, so its low bits would be lost; 0x200000 below is the first
  // multiple whose quarter, 0x80000, needs a twentieth bit.
  check(!encode_call_m_immediate(0, 2).ok(), "encode_call_m_immediate(0, 2).is_err()",
        at(187, 9));
  check(!encode_call_m_immediate(0, 0x200000).ok(),
        "encode_call_m_immediate(0, 1 << 21).is_err()", at(188, 9));

  check_eq(demand(encode_ld32_m_immediate(8, 11, 15, 1), at(190, 58)), Word{28897281}, at(190, 9));
  check_eq(demand(encode_st32_m_immediate(2, 11, 15, 0), at(191, 58)), Word{1337126912},
           at(191, 9));
  // Whole words pin the opcode bits too. This one is 0x22BBFFE0, whose low twelve bits 0xFE0 are
  // -32 in two's complement (4096 - 32).
  check_eq(demand(encode_add_m_immediate(11, 11, -32), at(192, 56)), Word{582746080}, at(192, 9));
  check_eq(demand(encode_and_m_immediate(0, 8, 1), at(193, 52)), Word{1115684865}, at(193, 9));
  check_eq(demand(encode_shl_m_immediate(10, 7, 2), at(194, 53)), Word{1115332610}, at(194, 9));
  check(!encode_shl_m_immediate(0, 0, 4096).ok(),
        "encode_shl_m_immediate(0, 0, 1 << 12).is_err()", at(195, 9));
  check_eq(demand(encode_brz_m_immediate(0, 0x4C100), at(196, 55)), Word{318844992}, at(196, 9));
}

}  // namespace kalu_target::kalu21::instruction::tests
