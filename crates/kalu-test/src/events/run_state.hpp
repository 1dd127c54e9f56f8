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
  // Whether passed tests are recorded in `successes`. Only a report that
  // shows the output of passing tests reads them; without one, a passed
  // test leaves nothing behind but its count, so a long run's memory does
  // not grow with its passing tests.
  bool keep_passed_output = true;
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t measured = 0;
  std::optional<std::chrono::nanoseconds> run_time;
  std::map<std::string, BenchSamples, std::less<>> metrics;
  std::vector<TestResultEntry> failures;             // Failed, FailedWithMessage
  std::vector<TestResultEntry> successes;            // Passed, when kept
  std::vector<TestResultEntry> time_limit_failures;  // TimeLimitExceeded
};

struct DiscoveryTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
  std::optional<LogFile> log_file;
};

}  // namespace kalu_test
