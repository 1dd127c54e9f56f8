/*
 * Checks the encoders that pack operands into 32-bit instruction words or return an error text for
 * operands that do not fit. Expected words are written out as constants or built by combining a
 * constant with the field value, and expect_result compares the word or the error text itself.
 * Operands of 8 and 16 bits are swept completely, while 32-bit operands are tried in blocks around
 * their bounds and at a few extreme values. The sweeps go through all_hold, which stays silent
 * until a comparison fails. The closing tests cover the unchecked builders, the closed set of
 * error texts, and how errors print and compare.
 */
#include "kalu21/instruction.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace kalu_target::kalu21::instruction {
namespace {

// The encoders are usable where a constant is needed.
static_assert(encode_br_m(15).value() == 0x43F00000u);
// -32 is 0xFFE0 in 16-bit two's complement and register 11 is the digit B, once as source in bits
// 23-20 and once as destination in bits 19-16.
static_assert(encode_add_m_immediate(11, 11, -32).value() == 0x22BBFFE0u);
// 0x100000 is the first value that needs more than 20 bits. The rejection, too, has to be
// computable at compile time.
static_assert(encode_setzi_m(0, 0x100000).error() == InstructionError{"setzi operand"});

// The complete set of texts: ErrorTextsAreExactlyTheElevenLiterals compares the texts the encoders
// produce with it in both directions, so a text added to or changed in an encoder has to be
// changed here as well.
constexpr std::array<std::string_view, 11> all_error_texts = {
    "branch register", "setzi operand", "put source register", "add immediate operand",
    "add register operand", "and operand", "shift-left operand", "brz operand",
    "call operand", "ld32 operand", "st32 operand",
};

std::string hex(std::uint32_t word) {
  // Two characters for `0x`, eight digits and the terminating NUL make 11.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

// Compares case, word and error text directly rather than through the debug
// rendering, so a broken rendering cannot make two different errors look alike.
void expect_result(const EncodeResult& got, const EncodeResult& want) {
  if (want.ok()) {
    ASSERT_TRUE(got.ok()) << "expected " << hex(want.value()) << ", got " << got.error();
    // Comparing the hex texts makes a failure print both words in hexadecimal, where the 4-bit
    // fields can be read off digit by digit.
    EXPECT_EQ(hex(got.value()), hex(want.value()));
  } else {
    ASSERT_FALSE(got.ok()) << "expected " << want.error() << ", got " << hex(got.value());
    EXPECT_EQ(got.error().text(), want.error().text());
  }
}

struct EdgeCase {
  const char* call;
  EncodeResult got;
  EncodeResult want;
};

// The call's own text labels the row, so a failure names the exact call.
#define EDGE(call, want) EdgeCase{#call, call, want}

// Returns an EncodeResult, not an InstructionError, so that both arms of the `fits ?
// EncodeResult{...} : error(...)` expressions below have the same type.
EncodeResult error(const char* text) { return InstructionError{text}; }

// The silent counterpart of expect_result. Results of different kinds are sorted out first, so
// value() and error() are read only when both sides hold that alternative.
bool same(const EncodeResult& got, const EncodeResult& want) {
  if (got.ok() != want.ok()) return false;
  return got.ok() ? got.value() == want.value() : got.error() == want.error();
}

struct Expectation {
  const char* encoder;
  EncodeResult got;
  EncodeResult want;
};

// For sweeps of a million inputs: the trace is built only when something is
// wrong, and the caller stops at the first bad input.
template <class Input, std::size_t n>
bool all_hold(const Expectation (&expectations)[n], const Input& input) {
  // The loop does not stop at the first mismatch, so one bad input reports every encoder that gets
  // it wrong before the caller ends its sweep.
  bool held = true;
  for (const auto& e : expectations) {
    // SCOPED_TRACE formats its message at once, so matching rows have to leave before it is
    // reached.
    if (same(e.got, e.want)) continue;
    SCOPED_TRACE(testing::Message() << e.encoder << " with " << input);
    expect_result(e.got, e.want);
    held = false;
  }
  return held;
}

TEST(InstructionEncoders, EdgeCases) {
  // Branch targets are byte addresses stored as word addresses: 0x4C100 / 4 = 0x13040, and the
  // highest target 0x1FFFFC / 4 = 0x7FFFF fills bits 18-0. In the shift row, source 7, destination
  // 10 and amount 2 join the fixed 0x4200A000 to give 0x427AA002. The add row with register 16 and
  // immediate 40000 breaks two rules at once and pins down which one is reported.
  const EdgeCase cases[] = {
      EDGE(encode_setzi_m(15, 0xFFFFF), 0x19FFFFFFu),
      EDGE(encode_setzi_m(16, 0), error("setzi operand")),
      EDGE(encode_setzi_m(0, 0x100000), error("setzi operand")),
      EDGE(encode_br_m(15), 0x43F00000u),
      EDGE(encode_br_m(16), error("branch register")),
      EDGE(encode_put_special_m(255, 15), 0x43F080FFu),
      EDGE(encode_put_special_m(0xA6, 8), 0x438080A6u),
      EDGE(encode_put_special_m(0, 16), error("put source register")),
      EDGE(encode_add_m_immediate(0, 0, 32767), 0x22007FFFu),
      EDGE(encode_add_m_immediate(0, 0, -32768), 0x22008000u),
      EDGE(encode_add_m_immediate(11, 11, -32), 0x22BBFFE0u),
      EDGE(encode_add_m_immediate(0, 0, 32768), error("add immediate operand")),
      EDGE(encode_add_m_immediate(16, 0, 40000), error("add immediate operand")),
      EDGE(encode_add_m_immediate(16, 0, 0), error("add register operand")),
      EDGE(encode_and_m_immediate(0, 8, 1), 0x42800001u),
      EDGE(encode_and_m_immediate(15, 15, 4095), 0x42FF0FFFu),
      EDGE(encode_and_m_immediate(0, 0, 4096), error("and operand")),
      EDGE(encode_shl_m_immediate(10, 7, 2), 0x427AA002u),
      EDGE(encode_shl_m_immediate(0, 0, 4096), error("shift-left operand")),
      EDGE(encode_brz_m_immediate(0, 0x4C100), 0x13013040u),
      EDGE(encode_brz_m_immediate(15, 0x1FFFFC), 0x13F7FFFFu),
      EDGE(encode_brz_m_immediate(0, 0x200000), error("brz operand")),
      EDGE(encode_brz_m_immediate(0, 2), error("brz operand")),
      EDGE(encode_call_m_immediate(10, 0x4C100), 0x18A13040u),
      EDGE(encode_call_m_immediate(16, 0), error("call operand")),
      EDGE(encode_call_m_immediate(0, 2), error("call operand")),
      EDGE(encode_call_m_immediate(0, 0x200000), error("call operand")),
      EDGE(encode_ld32_m_immediate(8, 11, 15, 1), 0x01B8F001u),
      EDGE(encode_ld32_m_immediate(8, 11, 16, 1), error("ld32 operand")),
      EDGE(encode_ld32_m_immediate(8, 11, 15, 4096), error("ld32 operand")),
      EDGE(encode_st32_m_immediate(2, 11, 15, 0), 0x4FB2F000u),
      EDGE(encode_st32_m_immediate(2, 11, 16, 0), error("st32 operand")),
      EDGE(encode_st32_m_immediate(2, 11, 15, 4096), error("st32 operand")),
      // All-zero operands leave exactly the fixed part of each word.
      EDGE(encode_br_m(0), 0x43000000u),
      EDGE(encode_put_special_m(0, 0), 0x43008000u),
      EDGE(encode_setzi_m(0, 0), 0x19000000u),
      EDGE(encode_add_m_immediate(0, 0, 0), 0x22000000u),
      EDGE(encode_and_m_immediate(0, 0, 0), 0x42000000u),
      EDGE(encode_shl_m_immediate(0, 0, 0), 0x4200A000u),
      EDGE(encode_brz_m_immediate(0, 0), 0x13000000u),
      EDGE(encode_call_m_immediate(0, 0), 0x18000000u),
      EDGE(encode_ld32_m_immediate(0, 0, 0, 0), 0x01000000u),
      EDGE(encode_st32_m_immediate(0, 0, 0, 0), 0x4F000000u),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    expect_result(c.got, c.want);
  }
}

#undef EDGE

// One register operand of one encoder, the other operands fixed at valid,
// distinctive values.
struct RegisterOperand {
  const char* name;
  // Only lambdas without captures convert to this plain function pointer, so each row writes its
  // fixed operands inside the lambda.
  EncodeResult (*encode)(std::uint8_t);
  int shift;                     // low bit of the operand's 4-bit field
  std::uint32_t word_with_zero;  // the whole word when this operand is 0
  const char* error_text;
};

// The fixed operands differ from each other so that swapped fields show up. In the `add
// destination` row, source 3 and immediate -32 give 0x2230FFE0; destination 5 then adds 5 << 16
// and makes 0x2235FFE0. A new register operand needs a row here to be covered by the sweep below.
const RegisterOperand register_operands[] = {
    {"br_m register", [](std::uint8_t r) { return encode_br_m(r); }, 20, 0x43000000u, "branch register"},
    {"setzi_m register", [](std::uint8_t r) { return encode_setzi_m(r, 0xABCDE); }, 20, 0x190ABCDEu,
     "setzi operand"},
    {"put_special_m register", [](std::uint8_t r) { return encode_put_special_m(0xA6, r); }, 20, 0x430080A6u,
     "put source register"},
    {"add destination", [](std::uint8_t r) { return encode_add_m_immediate(r, 3, -32); }, 16, 0x2230FFE0u,
     "add register operand"},
    {"add source", [](std::uint8_t r) { return encode_add_m_immediate(5, r, -32); }, 20, 0x2205FFE0u,
     "add register operand"},
    {"and destination", [](std::uint8_t r) { return encode_and_m_immediate(r, 3, 0x5A5); }, 16, 0x423005A5u,
     "and operand"},
    {"and source", [](std::uint8_t r) { return encode_and_m_immediate(5, r, 0x5A5); }, 20, 0x420505A5u,
     "and operand"},
    {"shl destination", [](std::uint8_t r) { return encode_shl_m_immediate(r, 3, 0x5A5); }, 16, 0x4230A5A5u,
     "shift-left operand"},
    {"shl source", [](std::uint8_t r) { return encode_shl_m_immediate(5, r, 0x5A5); }, 20, 0x4205A5A5u,
     "shift-left operand"},
    {"brz register", [](std::uint8_t r) { return encode_brz_m_immediate(r, 0x4C100); }, 20, 0x13013040u,
     "brz operand"},
    {"call return_register", [](std::uint8_t r) { return encode_call_m_immediate(r, 0x4C100); }, 20,
     0x18013040u, "call operand"},
    {"ld32 destination", [](std::uint8_t r) { return encode_ld32_m_immediate(r, 3, 6, 0x9C3); }, 16,
     0x013069C3u, "ld32 operand"},
    {"ld32 base", [](std::uint8_t r) { return encode_ld32_m_immediate(5, r, 6, 0x9C3); }, 20, 0x010569C3u,
     "ld32 operand"},
    {"ld32 delta", [](std::uint8_t r) { return encode_ld32_m_immediate(5, 3, r, 0x9C3); }, 12, 0x013509C3u,
     "ld32 operand"},
    {"st32 source", [](std::uint8_t r) { return encode_st32_m_immediate(r, 3, 6, 0x9C3); }, 16, 0x4F3069C3u,
     "st32 operand"},
    {"st32 base", [](std::uint8_t r) { return encode_st32_m_immediate(5, r, 6, 0x9C3); }, 20, 0x4F0569C3u,
     "st32 operand"},
    {"st32 delta", [](std::uint8_t r) { return encode_st32_m_immediate(5, 3, r, 0x9C3); }, 12, 0x4F3509C3u,
     "st32 operand"},
};

// Every 8-bit value of every register operand: 0..15 land in their own field
// and nowhere else; 16..255 are rejected, not masked into the field.
TEST(InstructionEncoders, EveryRegisterOperandValue) {
  for (const auto& operand : register_operands) {
    SCOPED_TRACE(operand.name);
    // An unsigned counter is needed because a std::uint8_t never exceeds 255 and the loop would
    // not end.
    for (unsigned value = 0; value <= 255; ++value) {
      SCOPED_TRACE(value);
      const auto got = operand.encode(static_cast<std::uint8_t>(value));
      if (value <= 15) {
        // The whole word is compared, so a stray bit in another field fails too. For the brz
        // register, 9 gives 0x13013040 | 9 << 20 = 0x13913040.
        expect_result(got, operand.word_with_zero | (std::uint32_t{value} << operand.shift));
      } else {
        expect_result(got, InstructionError{operand.error_text});
      }
    }
  }
}

TEST(InstructionEncoders, PutSpecialTakesEverySpecialUnchecked) {
  // The special number fills the low 8 bits, so each of its 256 values fits and none is refused.
  // Registers 0 and 15 are tried with each to show that neither field disturbs the other.
  for (unsigned special = 0; special <= 255; ++special) {
    SCOPED_TRACE(special);
    expect_result(encode_put_special_m(static_cast<std::uint8_t>(special), 0), 0x43008000u | special);
    expect_result(encode_put_special_m(static_cast<std::uint8_t>(special), 15), 0x43F08000u | special);
  }
}

// The 12-bit immediates of and/shl and the word offsets of ld32/st32 take
// 16-bit parameters: every value of the parameter is tried.
TEST(InstructionEncoders, EveryTwelveBitFieldValue) {
  // The counter is 32 bits wide because a std::uint16_t would wrap to 0 after 0xFFFF.
  for (std::uint32_t value = 0; value <= 0xFFFF; ++value) {
    const auto field = static_cast<std::uint16_t>(value);
    const bool fits = value <= 4095;
    // The largest value that fits, 4095, gives 0x42490FFF for `and`. The next one, 4096, is bit
    // 12, which for ld32 and st32 is the lowest bit of the delta field, so it has to be refused
    // and not merged into the word.
    const Expectation expectations[] = {
        {"and", encode_and_m_immediate(9, 4, field), fits ? EncodeResult{0x42490000u | value} : error("and operand")},
        {"shl", encode_shl_m_immediate(9, 4, field),
         fits ? EncodeResult{0x4249A000u | value} : error("shift-left operand")},
        {"ld32", encode_ld32_m_immediate(9, 4, 7, field),
         fits ? EncodeResult{0x01497000u | value} : error("ld32 operand")},
        {"st32", encode_st32_m_immediate(9, 4, 7, field),
         fits ? EncodeResult{0x4F497000u | value} : error("st32 operand")},
    };
    if (!all_hold(expectations, value)) return;  // one broken bound is enough to read
  }
}

TEST(InstructionEncoders, SetziImmediateAroundItsBound) {
  auto holds = [](std::uint32_t immediate) {
    const Expectation expectations[] = {
        {"setzi", encode_setzi_m(15, immediate),
         immediate <= 0xFFFFF ? EncodeResult{0x19F00000u | immediate} : error("setzi operand")},
    };
    return all_hold(expectations, hex(immediate));
  };
  // Every value of the low 16 bits, and every value near the bound.
  for (const auto& [first, last] : {std::pair{0x0u, 0xFFFFu}, std::pair{0xF0000u, 0x10FFFFu}}) {
    // The second block holds 65536 values on each side of the bound: 0xF0000 to 0xFFFFF fit,
    // 0x100000 to 0x10FFFF do not.
    for (std::uint32_t immediate = first; immediate <= last; ++immediate) {
      if (!holds(immediate)) return;
    }
  }
  // The low 20 bits of 0x80000000 and 0xFFF00000 are all zero, so an encoder that masked before
  // checking would accept them as 0.
  for (const std::uint32_t immediate : {0x7FFFFFFFu, 0x80000000u, 0xFFF00000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    holds(immediate);
  }
}

TEST(InstructionEncoders, AddImmediateAroundItsBounds) {
  auto holds = [](std::int32_t immediate) {
    const bool fits = immediate >= -32768 && immediate <= 32767;
    // The low 16 bits of the two's-complement value, nothing above them.
    const auto pattern = static_cast<std::uint32_t>(immediate) & 0xFFFFu;
    const Expectation expectations[] = {
        {"add", encode_add_m_immediate(2, 13, immediate),
         fits ? EncodeResult{0x22D20000u | pattern} : error("add immediate operand")},
    };
    return all_hold(expectations, immediate);
  };
  // The range runs past 65536 in both directions, where the low 16 bits start to repeat: 65536 has
  // the same low bits as 0 and must still be refused.
  for (std::int32_t immediate = -70000; immediate <= 70000; ++immediate) {
    if (!holds(immediate)) return;
  }
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  // 65535 would fit an unsigned 16-bit field, but the field is signed and ends at 32767.
  for (const std::int32_t immediate : {min, min + 1, -65536, 65535, 65536, max - 1, max}) holds(immediate);
}

// The immediate is judged first: with it out of range, bad registers go
// unmentioned. With it in range, either bad register gives the register error.
TEST(InstructionEncoders, AddReportsTheImmediateBeforeTheRegisters) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  // 15 and 16 lie on either side of the register bound, and 255 is the largest value the parameter
  // can hold.
  const std::uint8_t registers[] = {0, 15, 16, 255};
  for (const auto destination : registers) {
    for (const auto source : registers) {
      const bool registers_fit = destination <= 15 && source <= 15;
      // -32769 and 32768 are the nearest immediates out of range, so the order of the checks is
      // tested right at the bounds.
      for (const std::int32_t immediate : {min, -32769, 32768, 40000, max}) {
        // The registers are widened to int because a stream prints a std::uint8_t as a character.
        SCOPED_TRACE(testing::Message() << int{destination} << ", " << int{source} << ", " << immediate);
        expect_result(encode_add_m_immediate(destination, source, immediate), error("add immediate operand"));
      }
      // Two good registers with an immediate in range give a word and not an error, so that pair
      // has nothing to show in the second half.
      if (registers_fit) continue;
      for (const std::int32_t immediate : {-32768, 0, 32767}) {
        SCOPED_TRACE(testing::Message() << int{destination} << ", " << int{source} << ", " << immediate);
        expect_result(encode_add_m_immediate(destination, source, immediate), error("add register operand"));
      }
    }
  }
}

// Byte addresses: word-aligned and below 2 MiB, stored as word addresses in
// bits 18-0 with bit 19 clear.
TEST(InstructionEncoders, BranchTargetsAroundTheirBounds) {
  auto holds = [](std::uint32_t address) {
    // The two conditions are independent: 2 is in range but not aligned, 0x200000 is aligned but
    // too high. The bound follows from the field, since 0x200000 / 4 = 0x80000 is bit 19, which
    // must stay clear.
    const bool valid = address % 4 == 0 && address < 0x200000u;
    const Expectation expectations[] = {
        {"brz", encode_brz_m_immediate(7, address),
         valid ? EncodeResult{0x13700000u | address / 4} : error("brz operand")},
        {"call", encode_call_m_immediate(12, address),
         valid ? EncodeResult{0x18C00000u | address / 4} : error("call operand")},
    };
    return all_hold(expectations, hex(address));
  };
  // Every address in the low 64 KiB, and every address near the bound.
  for (const auto& [first, last] : {std::pair{0x0u, 0xFFFFu}, std::pair{0x1F0000u, 0x20FFFFu}}) {
    // The second block covers 64 KiB on each side of 0x200000, and about three quarters of the
    // addresses in either block are refused for their alignment.
    for (std::uint32_t address = first; address <= last; ++address) {
      if (!holds(address)) return;
    }
  }
  // All but the last of these are word-aligned, so only the range check can refuse them. 0x400000
  // / 4 = 0x100000 would reach bit 20, the lowest bit of the register field.
  for (const std::uint32_t address : {0x3FFFFCu, 0x400000u, 0x7FFFFFFCu, 0x80000000u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
    holds(address);
  }
}

TEST(InstructionEncoders, UncheckedBuildersMatchTheirEncodersAndNeverMask) {
  for (std::uint8_t reg = 0; reg <= 15; ++reg) {
    SCOPED_TRACE(int{reg});
    // The builder returns a bare word, which converts to a successful EncodeResult for the
    // comparison.
    expect_result(encode_br_m(reg), br_m(reg));
    expect_result(encode_setzi_m(reg, 0x5A5A5), setzi_m(reg, 0x5A5A5));
  }
  // Out-of-field operands spill: that is why only validated operands reach
  // the builders.
  EXPECT_EQ(hex(br_m(0x40)), hex(0x47000000u));
  // Bit 20 of the immediate lands in the register field, so this word is the one for register 1
  // with immediate 0. In the line above, 0x40 << 20 = 0x04000000 turns the leading byte 0x43 into
  // 0x47, which no longer marks the same instruction.
  EXPECT_EQ(hex(setzi_m(0, 0x100000)), hex(0x19100000u));
}

// Every rejection, whichever operand causes it, carries one of the eleven
// texts, and each text is produced by exactly the encoder it belongs to.
TEST(InstructionEncoders, ErrorTextsAreExactlyTheElevenLiterals) {
  struct Rejection {
    const char* call;
    EncodeResult result;
    std::string_view text;
  };
  // Each row breaks one rule and keeps its other operands valid, so the text can be put down to
  // that operand. The range rows use aligned addresses and the alignment rows low ones for the
  // same reason.
  const Rejection rejections[] = {
      {"br register", encode_br_m(16), "branch register"},
      {"setzi register", encode_setzi_m(255, 0), "setzi operand"},
      {"setzi immediate", encode_setzi_m(0, 0xFFFFFFFF), "setzi operand"},
      {"put register", encode_put_special_m(0, 255), "put source register"},
      {"add immediate", encode_add_m_immediate(0, 0, -32769), "add immediate operand"},
      {"add destination", encode_add_m_immediate(16, 0, 0), "add register operand"},
      {"add source", encode_add_m_immediate(0, 16, 0), "add register operand"},
      {"and destination", encode_and_m_immediate(16, 0, 0), "and operand"},
      {"and source", encode_and_m_immediate(0, 16, 0), "and operand"},
      {"and immediate", encode_and_m_immediate(0, 0, 65535), "and operand"},
      {"shl destination", encode_shl_m_immediate(16, 0, 0), "shift-left operand"},
      {"shl source", encode_shl_m_immediate(0, 16, 0), "shift-left operand"},
      {"shl immediate", encode_shl_m_immediate(0, 0, 65535), "shift-left operand"},
      {"brz register", encode_brz_m_immediate(16, 0), "brz operand"},
      {"brz alignment", encode_brz_m_immediate(0, 1), "brz operand"},
      {"brz range", encode_brz_m_immediate(0, 0xFFFFFFFC), "brz operand"},
      {"call register", encode_call_m_immediate(16, 0), "call operand"},
      {"call alignment", encode_call_m_immediate(0, 3), "call operand"},
      {"call range", encode_call_m_immediate(0, 0x200004), "call operand"},
      {"ld32 destination", encode_ld32_m_immediate(16, 0, 0, 0), "ld32 operand"},
      {"ld32 base", encode_ld32_m_immediate(0, 16, 0, 0), "ld32 operand"},
      {"ld32 delta", encode_ld32_m_immediate(0, 0, 16, 0), "ld32 operand"},
      {"ld32 word_offset", encode_ld32_m_immediate(0, 0, 0, 65535), "ld32 operand"},
      {"st32 source", encode_st32_m_immediate(16, 0, 0, 0), "st32 operand"},
      {"st32 base", encode_st32_m_immediate(0, 16, 0, 0), "st32 operand"},
      {"st32 delta", encode_st32_m_immediate(0, 0, 16, 0), "st32 operand"},
      {"st32 word_offset", encode_st32_m_immediate(0, 0, 0, 65535), "st32 operand"},
  };
  const std::set<std::string_view> literals(all_error_texts.begin(), all_error_texts.end());
  // A set drops duplicates, so a size of 11 shows that the listed texts all differ.
  ASSERT_EQ(literals.size(), 11u);
  std::set<std::string_view> seen;
  for (const auto& rejection : rejections) {
    SCOPED_TRACE(rejection.call);
    ASSERT_FALSE(rejection.result.ok());
    const auto text = rejection.result.error().text();
    EXPECT_TRUE(literals.count(text)) << "unexpected text \"" << text << '"';
    EXPECT_EQ(text, rejection.text);
    seen.insert(text);
  }
  // Equality works both ways: no encoder produced a text outside the list, and no listed text was
  // left without a rejection that produces it.
  EXPECT_EQ(seen, literals);
}

TEST(InstructionError, DebugRendering) {
  for (const auto text : all_error_texts) {
    SCOPED_TRACE(text);
    const InstructionError error{text.data()};  // views of literals: NUL-terminated
    const std::string want = "InstructionError(\"" + std::string(text) + "\")";
    // The stream operator and debug_string have to give the same text, since failure messages in
    // these tests print errors through the stream.
    EXPECT_EQ(debug_string(error), want);
    std::ostringstream stream;
    stream << error;
    EXPECT_EQ(stream.str(), want);
  }
  EXPECT_EQ(debug_string(encode_br_m(16).error()), "InstructionError(\"branch register\")");
  // Quotes, backslashes and control bytes cannot break out of the quotes.
  EXPECT_EQ(debug_string(InstructionError{"a\"b\\c\n\t\x01\x7f"}),
            "InstructionError(\"a\\\"b\\\\c\\n\\t\\x01\\x7f\")");
  // An empty text keeps its pair of quotes, so it cannot be mistaken for a missing one.
  EXPECT_EQ(debug_string(InstructionError{""}), "InstructionError(\"\")");
}

// The local array has an address of its own, so comparing pointers would fail the first check. The
// text one letter short guards against comparing only up to the end of the shorter one.
TEST(InstructionError, EqualityComparesTheText) {
  const char copy[] = "branch register";  // same text, different address
  EXPECT_EQ(InstructionError{copy}, InstructionError{"branch register"});
  EXPECT_NE(InstructionError{"branch register"}, InstructionError{"branch registe"});
  EXPECT_NE(InstructionError{"add immediate operand"}, InstructionError{"add register operand"});
}

}  // namespace
}  // namespace kalu_target::kalu21::instruction
