/*
 * Checks the R880 table that turns logical tile numbers into physical ones, and the errors it
 * returns. Logical numbers 0 to 1471 have to succeed and agree with r880::logical_to_physical,
 * while every larger 16-bit number has to come back as a Tile error holding that same number. The
 * error type is also checked for its text form, its equality and access to the stored alternative.
 */
#include "kalu21/fabric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "r880.hpp"

namespace kalu_target::kalu21::fabric {
namespace {

TEST(Topology, R880HasEveryCardTile) { EXPECT_EQ(Topology::r880().tile_count(), 1472u); }

TEST(Topology, Lookups) {
  const auto topology = Topology::r880();
  struct Case {
    std::uint16_t logical;
    Result<std::uint16_t, TopologyError> want;
  };
  // 1471 is the last entry of the table and 1472 the first number refused.
  const Case cases[] = {
      {0, std::uint16_t{0}},
      {46, std::uint16_t{1409}},
      {1471, std::uint16_t{63}},
      {1472, TopologyError{Tile{1472}}},
      {65535, TopologyError{Tile{65535}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logical);
    const auto got = topology.physical(c.logical);
    // Both sides must agree on success before value() or error() is read, since the choice between
    // them below looks only at the expected side.
    ASSERT_EQ(got.ok(), c.want.ok());
    if (c.want.ok()) {
      EXPECT_EQ(got.value(), c.want.value());
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(Topology, CardTilesHaveDistinctPhysicalNumbers) {
  const auto topology = Topology::r880();
  std::set<std::uint16_t> seen;
  for (unsigned logical = 0; logical < 1472; ++logical) {
    const auto got = topology.physical(static_cast<std::uint16_t>(logical));
    ASSERT_TRUE(got.ok()) << "logical " << logical << ": " << got.error();
    EXPECT_LT(got.value(), 1472u);
    // The table is the numbering, entry for entry and in order.
    EXPECT_EQ(got.value(), r880::logical_to_physical(static_cast<std::uint16_t>(logical)));
    seen.insert(got.value());
  }
  // 1472 different numbers, each below 1472, mean that the table is a permutation: no physical
  // number is left out or used twice.
  EXPECT_EQ(seen.size(), 1472u);
}

// Numbers past the table are rejected even where the numbering alone would
// give a real tile's place (1472 computes to 64).
TEST(Topology, EveryNumberPastTheTableIsReportedAsItself) {
  const auto topology = Topology::r880();
  // The counter is wider than the 16-bit tile number because a std::uint16_t would wrap from 65535
  // to 0 and the loop would not end.
  for (unsigned logical = 1472; logical <= 0xFFFF; ++logical) {
    const auto number = static_cast<std::uint16_t>(logical);
    const auto got = topology.physical(number);
    ASSERT_FALSE(got.ok()) << "logical " << logical << " gave " << got.value();
    ASSERT_EQ(got.error(), TopologyError{Tile{number}});
  }
}

TEST(Topology, CopiesAndFreshTablesAgree) {
  const auto first = Topology::r880();
  const auto copy = first;
  const auto second = Topology::r880();
  for (const std::uint16_t logical : {0, 46, 735, 1471}) {
    SCOPED_TRACE(logical);
    EXPECT_EQ(copy.physical(logical).value(), first.physical(logical).value());
    EXPECT_EQ(second.physical(logical).value(), first.physical(logical).value());
  }
  EXPECT_EQ(copy.tile_count(), 1472u);
  EXPECT_EQ(second.tile_count(), 1472u);
}

TEST(TopologyError, DebugRendering) {
  const struct {
    TopologyError error;
    const char* want;
  } cases[] = {
      {Tile{0}, "Tile(0)"},
      {Tile{46}, "Tile(46)"},
      {Tile{1472}, "Tile(1472)"},
      {Tile{65535}, "Tile(65535)"},
      {InvalidMapping{}, "InvalidMapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_string(c.error), c.want);
    std::ostringstream stream;
    stream << c.error;
    EXPECT_EQ(stream.str(), c.want);
  }
  EXPECT_EQ(debug_string(Topology::r880().physical(1472).error()), "Tile(1472)");
}

TEST(TopologyError, Equality) {
  EXPECT_EQ(TopologyError{Tile{46}}, TopologyError{Tile{46}});
  EXPECT_NE(TopologyError{Tile{46}}, TopologyError{Tile{47}});
  // Equality takes in the alternative as well as the number, so even tile 0 differs from
  // InvalidMapping.
  EXPECT_NE(TopologyError{Tile{0}}, TopologyError{InvalidMapping{}});
  EXPECT_EQ(TopologyError{InvalidMapping{}}, TopologyError{InvalidMapping{}});
  EXPECT_TRUE(std::holds_alternative<Tile>(TopologyError{Tile{5}}.kind()));
  EXPECT_EQ(std::get<Tile>(TopologyError{Tile{5}}.kind()).logical, 5);
}

}  // namespace
}  // namespace kalu_target::kalu21::fabric
