// The permutation test of the r880 topology. Its checks report positions in
// the fabric module's source as the registration records them, so a failure
// reads the same whichever file the body is compiled from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>

#include "kalu21/fabric.hpp"
#include "kalu_test/check.hpp"

namespace kalu_target::kalu21::fabric::tests {
namespace {

constexpr kalu_test::SourcePosition at(std::uint32_t line, std::uint32_t column) {
  return {"crates/kalu-target/src/kalu21/fabric", line, column};
}

}  // namespace

void r880_mapping_is_a_permutation() {
  const Topology topology = Topology::r880();
  std::set<std::uint16_t> physical;
  const auto count = static_cast<std::uint16_t>(topology.tile_count());
  for (std::uint16_t logical = 0; logical < count; ++logical) {
    physical.insert(kalu_test::demand(topology.physical(logical), at(162, 55)));
  }

  kalu_test::check_eq(physical.size(), std::size_t{1472}, at(164, 9));
  kalu_test::check_eq(kalu_test::demand(topology.physical(46), at(165, 42)), std::uint16_t{1409},
                      at(165, 9));
  kalu_test::check(std::all_of(physical.begin(), physical.end(),
                               [](std::uint16_t tile) { return tile < 1472; }),
                   "physical.iter().all(|tile| *tile < 1472)", at(166, 9));
}

}  // namespace kalu_target::kalu21::fabric::tests
