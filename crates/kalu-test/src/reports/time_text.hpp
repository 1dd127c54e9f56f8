// Texts of durations and benchmark measurements in the console reports and
// the log file.
//
// Numbers are written with std::to_chars, so the texts never depend on the
// locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "execution/outcome.hpp"

namespace kalu_test {

// An unsigned integer in decimal, without grouping.
std::string count_text(std::uint64_t value);

// A test's duration: seconds, nearest value with 3 decimals, then "s"
// ("0.004s", "61.500s").
std::string duration_text(std::chrono::nanoseconds duration);

// The run time of a run: seconds with 2 decimals, then "s" ("0.05s").
std::string run_time_text(std::chrono::nanoseconds run_time);

// `value` rounded to 2 decimals, its integer digits grouped by three with
// "," ("1,234,567.89", "5.50").
std::string grouped_number(double value);

// "{median} ns/iter (+/- {spread})", the grouped median right-aligned in 14
// characters, followed by " = {} MB/s" when a throughput was measured.
std::string bench_sample_text(const BenchSamples& samples);

}  // namespace kalu_test
