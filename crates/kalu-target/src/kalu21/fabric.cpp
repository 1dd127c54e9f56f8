/*
 * Builds the r880 table in ascending logical order, so that an entry's position is its logical
 * number, and renders lookup errors as text for both direct callers and streams.
 */
#include "kalu21/fabric.hpp"

#include <charconv>
#include <ostream>
#include <type_traits>

#include "r880.hpp"

namespace kalu_target::kalu21::fabric {

namespace {
constexpr std::uint16_t r880_tile_count = 1472;
}  // namespace

Topology Topology::r880() {
  std::vector<std::uint16_t> table;
  table.reserve(r880_tile_count);
  for (std::uint16_t logical = 0; logical < r880_tile_count; ++logical) {
    table.push_back(kalu_target::r880::logical_to_physical(logical));
  }
  return Topology{std::move(table)};
}

std::string debug_string(const TopologyError& error) {
  return std::visit(
      [](auto kind) -> std::string {
        if constexpr (std::is_same_v<decltype(kind), Tile>) {
          // A 16-bit number has at most five digits (65535), so it fits; to_chars writes no
          // terminator, hence the append by range.
          char digits[8];
          const auto end = std::to_chars(digits, digits + sizeof digits, kind.logical).ptr;
          std::string out = "Tile(";
          out.append(digits, end);
          out += ')';
          return out;
        } else {
          // A new alternative in Kind stops the build here instead of printing as InvalidMapping.
          static_assert(std::is_same_v<decltype(kind), InvalidMapping>);
          return "InvalidMapping";
        }
      },
      error.kind());
}

std::ostream& operator<<(std::ostream& out, const TopologyError& error) { return out << debug_string(error); }

}  // namespace kalu_target::kalu21::fabric
