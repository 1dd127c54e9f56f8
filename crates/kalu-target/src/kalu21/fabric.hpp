// The tile topology of a card: a table from logical to physical tile number,
// built once by its constructor and never changed afterwards, so any number
// of threads may share one. Lookups report a tile outside the table as a
// TopologyError value. No I/O, no threads, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "result.hpp"

namespace kalu_target::kalu21::fabric {

// A logical tile number with no entry in the table.
struct Tile {
  std::uint16_t logical;
  friend constexpr bool operator==(const Tile&, const Tile&) noexcept = default;
};

struct InvalidMapping {
  friend constexpr bool operator==(const InvalidMapping&, const InvalidMapping&) noexcept = default;
};

class TopologyError {
 public:
  using Kind = std::variant<Tile, InvalidMapping>;

  constexpr TopologyError(Tile tile) noexcept : kind_(tile) {}
  constexpr TopologyError(InvalidMapping mapping) noexcept : kind_(mapping) {}

  [[nodiscard]] constexpr const Kind& kind() const noexcept { return kind_; }

  friend constexpr bool operator==(const TopologyError&, const TopologyError&) noexcept = default;

 private:
  Kind kind_;
};

// Renders `Tile(1472)` or `InvalidMapping`.
[[nodiscard]] std::string debug_string(const TopologyError& error);
std::ostream& operator<<(std::ostream& out, const TopologyError& error);

class Topology {
 public:
  // The 1472-tile table of the r880 card; each call builds a fresh one.
  [[nodiscard]] static Topology r880();

  [[nodiscard]] std::size_t tile_count() const noexcept { return logical_to_physical.size(); }

  [[nodiscard]] Result<std::uint16_t, TopologyError> physical(std::uint16_t logical) const noexcept {
    if (logical < logical_to_physical.size()) return logical_to_physical[logical];
    return TopologyError{Tile{logical}};
  }

 private:
  explicit Topology(std::vector<std::uint16_t> table) noexcept : logical_to_physical(std::move(table)) {}

  // Entry i is the physical number of logical tile i. Private so that nothing
  // can change the table once built.
  std::vector<std::uint16_t> logical_to_physical;
};

}  // namespace kalu_target::kalu21::fabric
