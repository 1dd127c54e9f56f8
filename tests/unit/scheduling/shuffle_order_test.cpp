#include "scheduling/shuffle_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kalu_test {
namespace {

// The reference key 00 01 .. 0f.
constexpr std::uint64_t key0 = 0x0706050403020100u;
constexpr std::uint64_t key1 = 0x0f0e0d0c0b0a0908u;

std::vector<unsigned char> counting_bytes(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}

// The published SipHash-2-4 vectors (key 00..0f, message 00 01 .. of the
// given length) pin down the round function and the padding shared with
// SipHash-1-3.
TEST(SipHash, ReferenceVectorsOf24) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31u}, {1, 0x74f839c593dc67fdu}, {2, 0x0d6c8009d9a94f5au},
      {3, 0x85676696d7fb7e2du}, {4, 0xcf2794e0277187b7u}, {15, 0xa129ca6149be45e5u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SipHasher<2, 4> hasher(key0, key1);
    hasher.write(counting_bytes(c.length));
    EXPECT_EQ(hasher.finish(), c.hash);
  }
}

// SipHash-1-3 values worked out from the algorithm's description, by a
// separate implementation that also reproduces the 2-4 vectors above.
TEST(SipHash, VectorsOf13) {
  struct Case {
    bool reference_key;
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {true, 0, 0xabac0158050fc4dcu},  {true, 1, 0xc9f49bf37d57ca93u},
      {true, 7, 0xd3927d989bb11140u},  {true, 8, 0x369095118d299a8eu},
      {true, 9, 0x25a48eb36c063de4u},  {true, 15, 0xd320d86d2a519956u},
      {true, 16, 0xcc4fdd1a7d908b66u}, {true, 63, 0x9d199062b7bbb3a8u},
      {false, 0, 0xd1fba762150c532cu}, {false, 1, 0x68a914128e01e473u},
      {false, 8, 0xead411e67ebe2eeau}, {false, 15, 0xf30eb725bb91c9eau},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.reference_key ? "key 00..0f" : "zero key")
                                      << ", length " << c.length);
    SipHasher13 hasher = c.reference_key ? SipHasher13(key0, key1) : SipHasher13();
    hasher.write(counting_bytes(c.length));
    EXPECT_EQ(hasher.finish(), c.hash);
  }
}

// Integers go in as 8 little-endian bytes, and the split into writes does
// not matter.
TEST(SipHash, StreamingAgreesWithOneWrite) {
  const auto bytes = counting_bytes(63);
  SipHasher13 whole(key0, key1);
  whole.write(bytes);
  SipHasher13 pieces(key0, key1);
  pieces.write_u64(0x0706050403020100u);
  pieces.write_u8(8);
  pieces.write(std::span(bytes).subspan(9, 20));
  pieces.write(std::string_view("\x1d\x1e\x1f", 3));
  pieces.write(std::span(bytes).subspan(32));
  EXPECT_EQ(pieces.finish(), whole.finish());
  // finish() leaves the hasher usable.
  pieces.write_u8(63);
  SipHasher13 longer(key0, key1);
  longer.write(counting_bytes(64));
  EXPECT_EQ(pieces.finish(), longer.finish());
}

// Scheduled tests point at their registrations, which live as long as the
// test program; a deque keeps the ones made here in place.
std::vector<ScheduledTest> tests_named(const std::vector<std::string>& names) {
  static std::deque<std::string> name_store;
  static std::deque<TestDescriptor> registrations;
  std::vector<ScheduledTest> tests;
  for (std::size_t i = 0; i < names.size(); ++i) {
    TestDescriptor& d = registrations.emplace_back();
    d.name = name_store.emplace_back(names[i]);
    tests.push_back({i, &d});
  }
  return tests;
}

std::vector<std::string> names_of(const std::vector<ScheduledTest>& tests) {
  std::vector<std::string> names;
  for (const auto& t : tests) names.emplace_back(t.name());
  return names;
}

const std::vector<std::string> greek = {"alpha", "beta", "gamma", "delta",
                                        "epsilon", "zeta", "eta", "theta"};
const std::vector<std::string> builtin = {"kalu21::fabric::tests::permutation",
                                          "kalu21::instruction::tests::encoders"};

// Orders worked out by the same separate implementation: they fix how the
// names and the seed are fed to the hash.
TEST(ShuffleOrder, KnownOrders) {
  struct Case {
    std::uint64_t seed;
    const std::vector<std::string>* names;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {42, &greek, {"beta", "delta", "theta", "epsilon", "gamma", "eta", "alpha", "zeta"}},
      {UINT64_MAX, &greek, {"gamma", "alpha", "delta", "epsilon", "beta", "theta", "zeta", "eta"}},
      {0, &builtin, builtin},
      {1, &builtin, builtin},
      {2, &builtin, {builtin[1], builtin[0]}},
      {6, &builtin, {builtin[1], builtin[0]}},
      {7, &builtin, builtin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    auto tests = tests_named(*c.names);
    shuffle_order(c.seed, tests);
    EXPECT_EQ(names_of(tests), c.expected);
  }
}

TEST(ShuffleOrder, SameSeedSameOrderAndRunIndicesTravelAlong) {
  auto first = tests_named(greek);
  auto second = tests_named(greek);
  shuffle_order(1234, first);
  shuffle_order(1234, second);
  EXPECT_EQ(names_of(first), names_of(second));
  for (const auto& t : first) {
    EXPECT_EQ(t.name(), greek[t.run_index]);
  }
}

TEST(ShuffleOrder, DifferentSeedsGiveDifferentOrders) {
  // With 8 names a repeated order among a few seeds would be a fault, not luck.
  std::vector<std::vector<std::string>> seen;
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    auto tests = tests_named(greek);
    shuffle_order(seed, tests);
    const auto order = names_of(tests);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), order), 0) << "seed " << seed;
    seen.push_back(order);
  }
}

TEST(ShuffleOrder, IsAPermutationForEverySize) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("t" + std::to_string(i));
    auto tests = tests_named(names);
    shuffle_order(n * 7919, tests);
    auto shuffled = names_of(tests);
    std::sort(shuffled.begin(), shuffled.end());
    auto original = names;
    std::sort(original.begin(), original.end());
    EXPECT_EQ(shuffled, original);
  }
}

// The order depends on the names, not only on how many there are.
TEST(ShuffleOrder, DependsOnTheNames) {
  auto renamed = greek;
  renamed[0] = "alpha2";
  auto a = tests_named(greek);
  auto b = tests_named(renamed);
  shuffle_order(42, a);
  shuffle_order(42, b);
  std::vector<std::size_t> order_a, order_b;
  for (const auto& t : a) order_a.push_back(t.run_index);
  for (const auto& t : b) order_b.push_back(t.run_index);
  EXPECT_NE(order_a, order_b);
}

}  // namespace
}  // namespace kalu_test
