#include "r880.hpp"

namespace kalu_target::r880 {

// Every step stays in unsigned 16-bit values: pair is at most 32767, and the
// largest value steps 6 and 7 form over all 65536 inputs is 4255, so nothing
// wraps and the mirror cannot go negative (row is at most 22).
std::uint16_t logical_to_physical(std::uint16_t logical) noexcept {
  const auto pair = static_cast<std::uint16_t>(logical / 2u);
  const auto lane = static_cast<std::uint16_t>(logical % 2u);
  // Pairs come in blocks of 23, one pair per grid row.
  const auto block = static_cast<std::uint16_t>(pair / 23u);
  auto row = static_cast<std::uint16_t>(pair % 23u);
  // Blocks run in a serpentine: odd blocks fill the rows bottom-up.
  if (block % 2u == 1u) row = static_cast<std::uint16_t>(22u - row);
  // Blocks 2m and 2m+1 interleave in columns 4m..4m+3; lane 1 sits two
  // columns right of lane 0.
  const auto column = static_cast<std::uint16_t>((block / 2u) * 4u + block % 2u);
  return static_cast<std::uint16_t>(row * 64u + column + lane * 2u);
}

}  // namespace kalu_target::r880
