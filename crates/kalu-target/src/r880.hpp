// Tile numbering of the r880 card: logical tile number to physical tile
// number (row * 64 + column in a 23 x 64 grid). One constant-time function,
// defined for every 16-bit input; no table, no state, no I/O, no exceptions.
// Inputs of 1472 and above are not tiles of the card: keeping them out is
// the caller's job.
#pragma once

#include <cstdint>

namespace kalu_target::r880 {

[[nodiscard]] std::uint16_t logical_to_physical(std::uint16_t logical) noexcept;

}  // namespace kalu_target::r880
