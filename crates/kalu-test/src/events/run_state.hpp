// The tallies and result lists of one run, and the counters of list mode.
// Touched by the main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/outcome.hpp"
#include "kalu_test/descriptor.hpp"
#include "platform/log_file.hpp"

namespace kalu_test {

struct TestResultEntry {
  TestDescriptor descriptor;
  std::string output;
};

struct RunState {
  std::optional<LogFile> log_file;
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t measured = 0;
  std::optional<std::chrono::nanoseconds> run_time;
  std::map<std::string, BenchSamples, std::less<>> metrics;
  std::vector<TestResultEntry> failures;             // Failed, FailedWithMessage
  std::vector<TestResultEntry> successes;            // Passed
  std::vector<TestResultEntry> time_limit_failures;  // TimeLimitExceeded
};

struct DiscoveryTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
  std::optional<LogFile> log_file;
};

}  // namespace kalu_test
