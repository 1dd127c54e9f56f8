/*
 * Shuffles tests in place with a Fisher-Yates pass, drawing each swap from a SipHash chain over
 * the seed and a hash of the names in their incoming order.
 */
#include "scheduling/shuffle_order.hpp"

#include <utility>

namespace kalu_test {

void shuffle_order(std::uint64_t seed, std::span<ScheduledTest> tests) {
  const std::uint64_t n = tests.size();
  SipHasher13 names;
  names.write_u64(n);
  for (const ScheduledTest& test : tests) {
    names.write_u64(2);
    names.write(test.name());
    names.write_u8(0xff);
    names.write_u64(0);
  }
  const std::uint64_t names_hash = names.finish();

  std::uint64_t state = seed;
  for (std::uint64_t i = 0; i < n; ++i) {
    SipHasher13 step;
    step.write_u64(state);
    step.write_u64(names_hash);
    state = step.finish();
    // With n = 5, i = 2 and state 7, j is 2 + 7 % 3 = 3.
    const std::uint64_t j = i + state % (n - i);
    if (j != i) std::swap(tests[i], tests[j]);
  }
}

}  // namespace kalu_test
