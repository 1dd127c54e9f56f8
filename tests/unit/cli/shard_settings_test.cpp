/*
 * Runs parse_shard over a table of total and index texts and compares each result with a parsed
 * shard, no shard or an exact error message. The rows also fix the order of the checks: a setting
 * given alone is reported first, then a bad total, then an index that is not a number below the
 * total. Values go in as total then index while Shard holds the index first, so "3" and "2" give
 * Shard{2, 3}.
 */
#include "cli/shard_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kalu_test {
namespace {

using Value = std::optional<std::string_view>;
using Expected = std::variant<std::optional<Shard>, std::string>;

// A Value of nullopt means the setting is not set, while an empty text means it is set to nothing;
// the two lead to different messages. Expected holds a message for refused input and otherwise an
// optional shard, which is empty when neither setting is given.
struct Case {
  const char* what;
  Value total;
  Value index;
  Expected expected;
};

const std::string neither = "; set both to run one shard, or neither.";

TEST(ParseShard, ValuesAndErrors) {
  const std::vector<Case> cases = {
      {"neither setting: no shard", std::nullopt, std::nullopt, std::optional<Shard>()},
      {"first of three", "3", "0", std::optional<Shard>(Shard{0, 3})},
      {"last of three", "3", "2", std::optional<Shard>(Shard{2, 3})},
      {"one shard holds everything", "1", "0", std::optional<Shard>(Shard{0, 1})},
      {"a leading plus, as every number the runner reads", "+4", "+3",
       std::optional<Shard>(Shard{3, 4})},
      {"the largest total", "18446744073709551615", "18446744073709551614",
       std::optional<Shard>(Shard{18446744073709551614u, 18446744073709551615u})},
      {"total without index", "3", std::nullopt,
       "TEST_TOTAL_SHARDS is `3` but TEST_SHARD_INDEX is not set" + neither},
      {"index without total", std::nullopt, "0",
       "TEST_SHARD_INDEX is `0` but TEST_TOTAL_SHARDS is not set" + neither},
      {"an empty total is set, not absent", "", std::nullopt,
       "TEST_TOTAL_SHARDS is `` but TEST_SHARD_INDEX is not set" + neither},
      {"total 0", "0", "0", "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {"total empty", "", "0", "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
      {"total with a sign", "-3", "0", "TEST_TOTAL_SHARDS is `-3`, should be a positive integer."},
      {"total with a space", " 3", "0", "TEST_TOTAL_SHARDS is ` 3`, should be a positive integer."},
      {"total too large", "18446744073709551616", "0",
       "TEST_TOTAL_SHARDS is `18446744073709551616`, should be a positive integer."},
      {"total checked before index", "x", "y",
       "TEST_TOTAL_SHARDS is `x`, should be a positive integer."},
      {"index equal to total", "3", "3",
       "TEST_SHARD_INDEX is `3`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"index above total", "3", "7",
       "TEST_SHARD_INDEX is `7`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"index not a number", "3", "one",
       "TEST_SHARD_INDEX is `one`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"index empty", "3", "",
       "TEST_SHARD_INDEX is ``, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"index negative", "3", "-1",
       "TEST_SHARD_INDEX is `-1`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"the message gives the total as read", "+03", "3",
       "TEST_SHARD_INDEX is `3`, should be a number below TEST_TOTAL_SHARDS (3)."},
      {"a value that is not text is shown with replacement characters", "3\xff", "0",
       "TEST_TOTAL_SHARDS is `3\xEF\xBF\xBD`, should be a positive integer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two variants are equal only if they hold the same alternative with equal values, so an error
    // message can never pass for a shard. A mismatch does not end the loop, and the later rows
    // still run.
    EXPECT_EQ(parse_shard(c.total, c.index), c.expected);
  }
}

}  // namespace
}  // namespace kalu_test
