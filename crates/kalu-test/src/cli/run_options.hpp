// The parsed command line and settings of one run.
//
// Built once by parse_run_options before any test is selected, and read-only
// afterwards: selection, execution and the reports only read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalu_test {

enum class ReportFormat { Pretty, Terse, Json, Junit };
enum class ColorMode { Auto, Always, Never };
enum class IgnoredSelection { Exclude, Include, Only };

// Durations that no test can reach saturate at nanoseconds::max(), which
// compares the same as the exact value would.
struct TimeLimit {
  std::chrono::nanoseconds warn{};
  std::chrono::nanoseconds critical{};
  friend bool operator==(const TimeLimit&, const TimeLimit&) = default;
};

struct TimeReportOptions {
  bool fail_on_excess = false;
  TimeLimit unit_limits{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeLimit integration_limits{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeLimit doctest_limits{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  friend bool operator==(const TimeReportOptions&, const TimeReportOptions&) = default;
};

// Where tests run. Shared: all in one child process that the runner forks,
// so that a test that crashes or hangs costs itself, not the run. Test: each
// in a child of its own. Off: in the runner's own process.
enum class Isolation { Shared, Test, Off };

// One part of a suite split over several processes or machines: the
// selected tests whose position modulo `total` is `index`.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 1;  // never 0; index < total
  friend bool operator==(const Shard&, const Shard&) = default;
};

// Selection by tag: a test is taken when it has one of the wanted tags (any
// test, when none is wanted) and none of the refused ones.
struct TagSelection {
  std::vector<std::string> wanted;
  std::vector<std::string> refused;
  friend bool operator==(const TagSelection&, const TagSelection&) = default;
};

// The report file beside the console (KALU_TEST_REPORT, or Bazel's
// XML_OUTPUT_FILE): which report, and where.
enum class ReportFileFormat { Junit, Json };
struct ReportFileRequest {
  ReportFileFormat format = ReportFileFormat::Junit;
  std::string path;
  friend bool operator==(const ReportFileRequest&, const ReportFileRequest&) = default;
};

// Selection by whole-name patterns in which '*' stands for any text and '?'
// for any one character: a test is taken when its name matches one of
// `wanted` (any name, when none is given) and none of `refused`.
struct PatternSelection {
  std::vector<std::string> wanted;
  std::vector<std::string> refused;
  friend bool operator==(const PatternSelection&, const PatternSelection&) = default;
};

// What list mode prints: a line per test in the runner's own words, or each
// suite's name (the part of test names before their first '.') followed by
// the rest of its tests' names, indented.
enum class ListLayout { Runner, Suites };

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredSelection ignored = IgnoredSelection::Exclude;
  bool include_tests = true;
  bool bench = false;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;
  bool fail_fast = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  bool show_output = false;
  ColorMode color = ColorMode::Auto;
  ReportFormat format = ReportFormat::Pretty;
  std::optional<std::uint64_t> test_threads;  // never 0
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeReportOptions> time_report;
  // Where tests run: from the isolation setting, not from options.
  Isolation isolation = Isolation::Shared;
  // The hard time limit per test, from its setting; absent means none.
  std::optional<std::chrono::nanoseconds> hard_time_limit;
  // From the sharding settings a build system or CI sets, not from options.
  std::optional<Shard> shard;
  std::optional<std::string> shard_status_file;  // touched before anything is listed or run
  // From KALU_TEST_TAGS; applies on top of the name filters.
  std::optional<TagSelection> tags;
  std::optional<ReportFileRequest> report_file;
  // Set only by a front over the runner (execution/front_hooks.hpp).
  std::optional<PatternSelection> patterns;
  ListLayout list_layout = ListLayout::Runner;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

}  // namespace kalu_test
