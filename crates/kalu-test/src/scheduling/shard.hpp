// The split of a selection into shards: the part of a suite that one of
// several processes or machines runs.
//
// Round robin over the selection: the test at position p belongs to shard
// p modulo the total. Every selected test is in exactly one shard, shard
// sizes differ by at most one, and the split depends only on the selection,
// which follows registration order whatever the order of filters, so every
// run with the same arguments splits the same way. Neighbouring names tend
// to cost alike (one module's tests), and dealing them out spreads that cost
// over the shards. Pure: values in, values out.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "cli/run_options.hpp"

namespace kalu_test {

constexpr bool in_shard(std::size_t position, const Shard& shard) noexcept {
  return position % shard.total == shard.index;
}

// Keeps, in order, the entries of `selection` that belong to `shard`.
template <class Entry>
void keep_shard(std::vector<Entry>& selection, const Shard& shard) {
  std::size_t kept = 0;
  for (std::size_t position = 0; position < selection.size(); ++position) {
    if (!in_shard(position, shard)) continue;
    if (kept != position) selection[kept] = std::move(selection[position]);
    ++kept;
  }
  selection.erase(selection.begin() + static_cast<std::ptrdiff_t>(kept), selection.end());
}

}  // namespace kalu_test
