// The front's flags (--gtest_...) and their environment forms (GTEST_...):
// taken out of the arguments, checked, and turned into the runner's options.
// Pure: the process arguments and environment are handed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/run_options.hpp"

namespace kalu_test {
class Environment;
}

namespace kalu_test::gtest_front {

struct Flags {
  std::optional<std::string> filter;
  bool list_tests = false;
  bool also_run_disabled_tests = false;
  bool shuffle = false;
  std::uint64_t random_seed = 0;  // 0: the runner picks one
  std::int64_t repeat = 1;        // negative: until the program is stopped
  std::optional<std::string> output;
  bool brief = false;
  bool fail_fast = false;
  bool break_on_failure = false;
  std::optional<std::string> color;
  friend bool operator==(const Flags&, const Flags&) = default;
};

struct FlagError {
  std::string message;
  friend bool operator==(const FlagError&, const FlagError&) = default;
};

// Whether `argument` is written as one of the front's flags (with one or
// two dashes), known or not.
bool is_front_flag(const std::string& argument);

// Reads the environment forms first, then the flags in `arguments` (the
// program name first), which win; the flags are removed from `arguments`.
// An unknown flag of the front, or a bad value, is an error.
std::variant<Flags, FlagError> take_flags(std::vector<std::string>& arguments,
                                          const Environment& env);

// Leaves in `arguments` only what the runner's parser knows: its options
// (with their values) and free arguments. What else a main of the
// program's own was given is the program's business, not the runner's.
void keep_runner_arguments(std::vector<std::string>& arguments);

// The filter's patterns: ':' separates them, and a '-' starts the refused
// ones. An empty wanted part wants every test.
PatternSelection filter_patterns(const std::string& filter);

// Applies the flags to the parsed options. `program` names the report file
// when the output flag names a directory. GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX shard the run unless the runner's own sharding
// settings already did.
std::optional<FlagError> apply_flags(const Flags& flags, const std::string& program,
                                     const Environment& env, RunOptions& options);

}  // namespace kalu_test::gtest_front
