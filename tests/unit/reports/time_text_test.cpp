/*
 * Checks the text forms of durations, grouped numbers, benchmark samples and counts against fixed
 * strings. Each table row carries an input and its exact text, and the rows gather around the
 * points where rounding, carrying or padding changes the result. The functions under test take a
 * value and return text, so the rows share no state and may be reordered or extended freely.
 */
#include "reports/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace kalu_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// One duration with both of its texts. The two are rounded separately from the same value: 5 ms is
// "0.005s" for a test and "0.01s" for a run.
struct DurationCase {
  const char* name;
  nanoseconds duration;
  const char* test_text;  // 3 decimals
  const char* run_text;   // 2 decimals
};

TEST(TimeText, DurationsAreSecondsRoundedToTheNearestFixedValue) {
  // At two decimals 15 ms gives 0.01 because its double lies just below 0.015, while 25 ms gives
  // 0.03 because its double lies just above 0.025. Only 125 ms is exact in binary, hence a true
  // tie.
  const DurationCase cases[] = {
      {"zero", nanoseconds(0), "0.000s", "0.00s"},
      {"a few milliseconds", nanoseconds(4'200'000), "0.004s", "0.00s"},
      {"fifty milliseconds", milliseconds(50), "0.050s", "0.05s"},
      {"over a minute", milliseconds(61'500), "61.500s", "61.50s"},
      {"whole seconds", seconds(12) + milliseconds(300), "12.300s", "12.30s"},
      {"over an hour", seconds(3725), "3725.000s", "3725.00s"},
      // The double nearest 0.0005 lies just above it, that of 0.0045 just
      // below: the nearest value of the double decides, not the decimal.
      {"half a millisecond rounds up", nanoseconds(500'000), "0.001s", "0.00s"},
      {"4.5 ms rounds down", nanoseconds(4'500'000), "0.004s", "0.00s"},
      {"5 ms", milliseconds(5), "0.005s", "0.01s"},
      {"15 ms", milliseconds(15), "0.015s", "0.01s"},
      {"25 ms", milliseconds(25), "0.025s", "0.03s"},
      // Exact ties go to the even digit.
      {"tie", milliseconds(125), "0.125s", "0.12s"},
      {"carry into the seconds", nanoseconds(59'999'500'000), "59.999s", "60.00s"},
      {"seconds and a fraction", nanoseconds(1'000'500'000), "1.000s", "1.00s"},
      {"one nanosecond", nanoseconds(1), "0.000s", "0.00s"},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(duration_text(c.duration), c.test_text);
    EXPECT_EQ(run_time_text(c.duration), c.run_text);
  }
}

TEST(TimeText, LongestDurationIsWrittenInFull) {
  // The largest count is 9223372036854775807 ns, or 9223372036.8547... seconds: three decimals
  // round up to .855, two round down to .85.
  EXPECT_EQ(duration_text(nanoseconds::max()), "9223372036.855s");
  EXPECT_EQ(run_time_text(nanoseconds::max()), "9223372036.85s");
}

struct GroupCase {
  const char* name;
  double value;
  const char* text;
};

TEST(TimeText, NumbersAreGroupedByThousands) {
  // Two decimals are kept, and the commas must follow the rounded number. Grouping 999.999 before
  // rounding would give "1000.00" without its comma.
  const GroupCase cases[] = {
      {"millions", 1234567.891, "1,234,567.89"},
      {"thousands", 1000.25, "1,000.25"},
      {"single digit", 5.5, "5.50"},
      {"below one", 0.25, "0.25"},
      {"zero", 0.0, "0.00"},
      {"three digits", 999.99, "999.99"},
      {"inner zero groups", 1000000.5, "1,000,000.50"},
      {"inner zero digits", 1050.5, "1,050.50"},
      {"billions", 123456789012.5, "123,456,789,012.50"},
      {"exactly a billion", 1e9, "1,000,000,000.00"},
      {"trillion", 1e12, "1,000,000,000,000.00"},
      {"four digits", 1234.0, "1,234.00"},
      // Rounding the last group may carry into the groups before it.
      {"carry into a new group", 999.999, "1,000.00"},
      {"carry into the group before", 1999.999, "2,000.00"},
      {"carry through every group", 999999.995001, "1,000,000.00"},
      {"rounds down", 999.994, "999.99"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grouped_number(c.value), c.text);
  }
}

TEST(TimeText, NumbersWithoutDecimalFormAreWrittenPlain) {
  // Neither text gets the two decimals or a comma.
  EXPECT_EQ(grouped_number(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(grouped_number(std::numeric_limits<double>::quiet_NaN()), "nan");
}

struct SampleCase {
  const char* name;
  // Filled in order: the first value is the median, the second the figure after "+/-", and the
  // fourth the MB/s, which is left out when zero.
  BenchSamples samples;
  const char* text;
};

TEST(TimeText, BenchSampleTextAlignsTheMedianAndAddsThroughput) {
  // The median is right-aligned in 14 characters after grouping: "1,234,567.89" has 12 and gets
  // two spaces. A wider one is written whole and pushes the rest to the right. The deviation is
  // grouped but not padded, and the throughput is not grouped.
  const SampleCase cases[] = {
      {"grouped median padded to 14",
       {1234567.891, 1000.25, 0, 0},
       "  1,234,567.89 ns/iter (+/- 1,000.25)"},
      {"small median", {5.5, 0.25, 0, 0}, "          5.50 ns/iter (+/- 0.25)"},
      {"with throughput", {5.5, 0.25, 0, 120}, "          5.50 ns/iter (+/- 0.25) = 120 MB/s"},
      {"median wider than the field",
       {123456789012.5, 0, 0, 0},
       "123,456,789,012.50 ns/iter (+/- 0.00)"},
      {"median exactly as wide as the field",
       {123456789.25, 3, 0, 18446744073709551615u},
       "123,456,789.25 ns/iter (+/- 3.00) = 18446744073709551615 MB/s"},
      {"median one short of the field",
       {12345678.25, 3, 0, 1},
       " 12,345,678.25 ns/iter (+/- 3.00) = 1 MB/s"},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bench_sample_text(c.samples), c.text);
  }
}

TEST(TimeText, CountsAreDecimalWithoutGrouping) {
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(1234567), "1234567");
  // The largest 64-bit unsigned value, which a conversion through a signed type or a double would
  // change.
  EXPECT_EQ(count_text(18446744073709551615u), "18446744073709551615");
}

}  // namespace
}  // namespace kalu_test
