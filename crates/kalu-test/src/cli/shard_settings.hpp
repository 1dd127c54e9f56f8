// The sharding settings: which part of the selected tests this process runs
// when a build system or CI splits one suite over several processes or
// machines (TEST_TOTAL_SHARDS, TEST_SHARD_INDEX).
//
// Pure: takes the raw values of the two settings and returns the shard,
// none, or the message that stops the runner. Reading the environment,
// splitting the selection and touching the status file happen elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/run_options.hpp"

namespace kalu_test {

// Both settings absent: no shard, the whole selection runs. Otherwise both
// must be present, the total a positive number and the index a number
// below it (decimal digits with at most one leading "+", as every number
// the runner reads). The first problem found, in that order, is the error.
std::variant<std::optional<Shard>, std::string> parse_shard(std::optional<std::string_view> total,
                                                            std::optional<std::string_view> index);

}  // namespace kalu_test
