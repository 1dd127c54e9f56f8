/*
 * Checks sharding at three levels: keep_shard on bare positions, select_tests with a shard in its
 * options, and a whole run_schedule recorded by a writer. The common rule is that the shards of
 * one selection are disjoint, together give back that selection, and differ in size by at most
 * one. Filters, skips and ignore handling come before the split, and shuffling comes after it, so
 * which shard a test lands in depends on neither filter order nor seed.
 */
#include "scheduling/shard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "../events/recording_writer.hpp"
#include "scheduling/schedule_run.hpp"
#include "scheduling/select_tests.hpp"
#include "scheduling/shuffle_order.hpp"

namespace kalu_test {
namespace {

// Each value equals its own index, so whatever keep_shard leaves in the vector names the original
// positions directly.
std::vector<std::size_t> positions(std::size_t n) {
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

TEST(Shard, EveryPositionInExactlyOneShardInOrderAndBalanced) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 10u, 19u, 200u}) {
    // The last two totals exceed the number of tests, so some shards must come out empty.
    for (std::uint64_t total : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                                std::uint64_t{7}, std::uint64_t{n + 1}, std::uint64_t{n + 5}}) {
      SCOPED_TRACE(std::to_string(n) + " tests in " + std::to_string(total) + " shards");
      std::vector<std::uint64_t> owner(n, total);  // total: no shard yet
      std::vector<std::size_t> sizes;
      for (std::uint64_t index = 0; index < total; ++index) {
        std::vector<std::size_t> part = positions(n);
        // keep_shard cuts the vector down in place, so each index needs a fresh full list.
        keep_shard(part, Shard{index, total});
        EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
        for (std::size_t position : part) {
          // Stops the test before a bad position is used to index owner.
          ASSERT_LT(position, n);
          EXPECT_EQ(owner[position], total) << position << " is in two shards";
          owner[position] = index;
        }
        sizes.push_back(part.size());
      }
      EXPECT_EQ(std::count(owner.begin(), owner.end(), total), 0) << "a test is in no shard";
      const auto [smallest, largest] = std::minmax_element(sizes.begin(), sizes.end());
      // For 10 tests in 3 shards this allows only sizes 4, 3 and 3, in some order.
      EXPECT_LE(*largest - *smallest, 1u);
    }
  }
}

TEST(Shard, TotalsFarAboveTheSelection) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::size_t> part = positions(5);
  // Stepping from index by total would overflow here: 3 + most wraps round to 2, which is a valid
  // position among five. The only right answer is position 3.
  keep_shard(part, Shard{3, most});
  EXPECT_EQ(part, std::vector<std::size_t>{3});
  part = positions(5);
  // The highest valid index for this total lies far beyond five positions, so nothing is left.
  keep_shard(part, Shard{most - 1, most});
  EXPECT_TRUE(part.empty());
}

TestDescriptor entry(std::string_view name, bool ignore = false) {
  TestDescriptor d{};
  d.name = name;
  d.ignore = ignore;
  return d;
}

// Sorted by name, as a test program registers them.
const std::vector<TestDescriptor> registrations = {
    entry("a::0"), entry("a::1", true), entry("a::2"), entry("a::3"), entry("b::0"),
    entry("b::1"), entry("b::2", true), entry("b::3"), entry("c::0"), entry("c::1"),
    entry("c::2"), entry("c::3", true), entry("c::4"),
};

std::vector<std::string> render(const std::vector<TestDescriptor>& selected) {
  std::vector<std::string> out;
  // Carrying the flag in the text lets the comparisons also catch a shard whose ignore flags
  // differ from the unsharded selection.
  for (const auto& d : selected) out.push_back(std::string(d.name) + (d.ignore ? "(ignored)" : ""));
  return out;
}

// The shards of `options`'s selection dealt back into one list, in the
// order the round robin took them out.
std::vector<std::string> merged_shards(RunOptions options, std::uint64_t total, bool sorted) {
  std::vector<std::vector<std::string>> parts;
  for (std::uint64_t index = 0; index < total; ++index) {
    // options is a by-value copy, so the caller's options stay unsharded.
    options.shard = Shard{index, total};
    parts.push_back(render(select_tests(options, registrations, sorted)));
  }
  std::vector<std::string> merged;
  for (std::size_t round = 0;; ++round) {
    bool any = false;
    for (const auto& part : parts) {
      // Shards may differ in length: 13 entries in 5 shards give three of length 3 and two of
      // length 2, so the third round finds only three names.
      if (round < part.size()) {
        merged.push_back(part[round]);
        any = true;
      }
    }
    // A round that adds nothing means each part is used up, since a longer part would still have
    // supplied a name.
    if (!any) return merged;
  }
}

TEST(Shard, SplitsWhatTheUnshardedRunSelects) {
  struct Case {
    const char* what;
    RunOptions options;
  };
  RunOptions filtered;
  // Nine names match the filters and the skip leaves eight, so with 20 shards twelve are empty.
  filtered.filters = {"b::", "c::"};
  filtered.skip = {"c::2"};
  RunOptions only_ignored;
  only_ignored.ignored = IgnoredSelection::Only;
  RunOptions include_ignored;
  include_ignored.ignored = IgnoredSelection::Include;
  // Matches six entries, among them the ignored "a::1" and "c::3", which must appear without the
  // suffix.
  include_ignored.filters = {"::1", "::3"};
  const std::vector<Case> cases = {
      {"everything", RunOptions{}},
      {"filters and skips first", filtered},
      {"only the ignored, flags cleared", only_ignored},
      {"ignored included, flags cleared", include_ignored},
  };
  for (const Case& c : cases) {
    for (std::uint64_t total : {1u, 2u, 3u, 5u, 20u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(total) + " shards");
      EXPECT_EQ(merged_shards(c.options, total, true),
                render(select_tests(c.options, registrations, true)));
    }
  }
}

TEST(Shard, FilterOrderAndTheWayNamesAreFoundDoNotMoveATest) {
  RunOptions forward;
  forward.exact = true;
  forward.filters = {"a::0", "a::2", "b::1", "c::0", "c::4"};
  RunOptions backward = forward;
  std::reverse(backward.filters.begin(), backward.filters.end());
  for (std::uint64_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    forward.shard = backward.shard = Shard{index, 2};
    const auto expected = render(select_tests(forward, registrations, true));
    // Binary search on a sorted list, the linear scan otherwise.
    EXPECT_EQ(render(select_tests(backward, registrations, true)), expected);
    EXPECT_EQ(render(select_tests(backward, registrations, false)), expected);
  }
  // The five selected names have positions 0 to 4 and shard 1 of 2 takes 1 and 3. Dealing over the
  // full registrations would instead put "a::2", at position 2 there, into shard 0.
  forward.shard = Shard{1, 2};
  EXPECT_EQ(render(select_tests(forward, registrations, true)),
            (std::vector<std::string>{"a::2", "c::0"}));
}

void passes() {}

TEST(Shard, RunCountsTheOtherShardsAsFilteredOutAndShufflesItsOwnTests) {
  std::vector<TestDescriptor> list;
  // Rebuilds the entries with a function to run and without carrying over the ignore flags, so the
  // 13 tests all run and pass.
  for (const TestDescriptor& d : registrations) list.push_back(test(d.name, passes));
  std::vector<std::string> ran_in_some_shard;
  for (std::uint64_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    RunOptions options;
    options.shuffle_seed = 7;
    options.shard = Shard{index, 3};
    testing::RecordingWriter writer;
    ScheduleSettings settings;
    // One worker starts tests one after another, which makes the recorded order comparable with
    // the shuffled list.
    settings.workers = 1;
    const VerdictOrError verdict = run_schedule(options, list, true, writer, settings);
    // The alternative is checked first because std::get throws when the verdict holds an error.
    ASSERT_TRUE(std::holds_alternative<bool>(verdict) && std::get<bool>(verdict));

    // The shard is taken from the unshuffled selection, then shuffled.
    RunOptions unshuffled;
    unshuffled.shard = options.shard;
    std::vector<ScheduledTest> own;
    for (const SelectedEntry& entry : select_entries(unshuffled, list, true)) {
      // The size before insertion numbers the entries 0, 1, 2 within the shard, before the shuffle
      // moves them.
      own.emplace_back(own.size(), entry.registration, entry.ignore);
    }
    const std::size_t count = own.size();
    shuffle_order(7, own);
    std::vector<std::string> expected = {"run_started " + std::to_string(count) + " seed 7"};
    for (const ScheduledTest& t : own) expected.push_back("test_started " + std::string(t.name()));
    std::vector<std::string> started;
    for (const std::string& call : writer.calls) {
      if (call.starts_with("run_started") || call.starts_with("test_started")) started.push_back(call);
      // 13 is the length of "test_started " with its trailing space, so the rest is the test name.
      if (call.starts_with("test_started ")) ran_in_some_shard.push_back(call.substr(13));
    }
    EXPECT_EQ(started, expected);
    // Shard 0 of 3 holds 5 of the 13 tests, so its last call must report total 5 and filtered 8.
    EXPECT_EQ(writer.calls.back(), "run_finished total " + std::to_string(count) + " seen " +
                                       std::to_string(count) + "/0/0/0 filtered " +
                                       std::to_string(list.size() - count));
  }
  // Start order is shuffled, so sort before comparing with the name-ordered list. Equality then
  // shows that each test ran in exactly one shard, as a repeat or a gap would change the vector.
  std::sort(ran_in_some_shard.begin(), ran_in_some_shard.end());
  std::vector<std::string> all;
  for (const TestDescriptor& d : list) all.emplace_back(d.name);
  EXPECT_EQ(ran_in_some_shard, all);
}

}  // namespace
}  // namespace kalu_test
