#include "r880.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kalu_target::r880 {
namespace {

constexpr unsigned tile_count = 1472;

struct Mapping {
  std::uint16_t logical;
  std::uint16_t physical;
};

TEST(R880Numbering, WorkedValuesAndBlockBoundaries) {
  const Mapping cases[] = {
      {0, 0},       // the first pair: lanes two columns apart
      {1, 2},
      {2, 64},      // the next pair one row down
      {45, 1410},   // last tile of block 0, row 22 ...
      {46, 1409},   // ... first of block 1 in the same row, one column left
      {47, 1411},
      {91, 3},      // block 1 climbs back to row 0
      {92, 4},      // block 2 starts the next group of four columns
      {1471, 63},   // the last tile: row 0, last column
      {1472, 64},   // beyond the card: computed, and collides with tile 2
      {65535, 3810},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(logical_to_physical(c.logical), c.physical);
  }
}

// Which logical tile lands on each grid place of the card.
std::vector<int> grid_owners() {
  std::vector<int> owner(tile_count, -1);
  for (unsigned logical = 0; logical < tile_count; ++logical) {
    const auto physical = logical_to_physical(static_cast<std::uint16_t>(logical));
    if (physical < tile_count) owner[physical] = static_cast<int>(logical);
  }
  return owner;
}

TEST(R880Numbering, GridRows) {
  struct Run {
    const char* what;
    unsigned first_place;
    std::vector<int> logical;
  };
  const Run runs[] = {
      {"row 0, columns 0-7", 0, {0, 90, 1, 91, 92, 182, 93, 183}},
      {"row 0, columns 60-63", 60, {1380, 1470, 1381, 1471}},
      {"row 22, columns 0-7", 22 * 64, {44, 46, 45, 47, 136, 138, 137, 139}},
  };
  const auto owner = grid_owners();
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    const std::vector<int> got(owner.begin() + run.first_place,
                               owner.begin() + run.first_place + run.logical.size());
    EXPECT_EQ(got, run.logical);
  }
}

TEST(R880Numbering, CardTilesFillTheGridExactlyOnce) {
  std::vector<int> hits(tile_count, 0);
  for (unsigned logical = 0; logical < tile_count; ++logical) {
    const auto physical = logical_to_physical(static_cast<std::uint16_t>(logical));
    ASSERT_LT(physical, tile_count) << "logical " << logical;
    ++hits[physical];
  }
  for (unsigned place = 0; place < tile_count; ++place) {
    EXPECT_EQ(hits[place], 1) << "physical " << place;
  }
}

// Over all 16-bit inputs the layout keeps its shape: two lanes of a pair sit
// two columns apart, and every 92 tiles (two blocks) the pattern repeats four
// columns further right. A wrapped intermediate would break either rule; the
// largest result is 4255, well inside 16 bits.
TEST(R880Numbering, EverySixteenBitInputKeepsTheLayout) {
  unsigned largest = 0;
  for (unsigned logical = 0; logical <= 0xFFFF; ++logical) {
    const unsigned physical = logical_to_physical(static_cast<std::uint16_t>(logical));
    largest = std::max(largest, physical);
    if (logical % 2 == 1) {
      ASSERT_EQ(physical, logical_to_physical(static_cast<std::uint16_t>(logical - 1)) + 2u) << logical;
    }
    if (logical >= 92) {
      ASSERT_EQ(physical, logical_to_physical(static_cast<std::uint16_t>(logical - 92)) + 4u) << logical;
    }
  }
  EXPECT_EQ(largest, 4255u);
}

}  // namespace
}  // namespace kalu_target::r880
