// The run: selection, order, starting tests serially or up to the worker
// count at once, the events of every step and the verdict.
//
// Everything here runs on the main thread; tests run on their workers and
// come back over the completion channel. run_schedule is the loop itself,
// given the writer and the execution seams, so that it can be driven with a
// recording writer and short warning deadlines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cli/run_options.hpp"
#include "events/report_writer.hpp"
#include "execution/run_test.hpp"
#include "kalu_test/descriptor.hpp"
#include "scheduling/test_list.hpp"

namespace kalu_test {

class Environment;

struct ScheduleSettings {
  // Tests running at once; 1 is serial mode.
  std::size_t workers = 1;
  // How long a test runs in parallel mode before it is reported as slow.
  std::chrono::steady_clock::duration warning_delay = std::chrono::seconds(60);
  ExecutionSettings execution{};
  // Tests run in child processes (contained_run.hpp) instead of this one.
  bool contained = false;
  // Called in the process that ran the tests, after the last of them.
  void (*after_tests)() = nullptr;
  // Where an unseeded shuffle takes its seed from.
  std::chrono::system_clock::time_point (*wall_clock)() = &std::chrono::system_clock::now;
};

// The shuffle seed drawn from the wall clock: nanoseconds since 1970-01-01
// 00:00:00 UTC modulo 2^64, or nothing when the clock reads earlier.
std::optional<std::uint64_t> seed_from_wall_clock(std::chrono::system_clock::time_point now);

// The byte length of the longest benchmark name (0 without benchmarks).
std::size_t benchmark_name_width(TestList registrations);

// Runs everything after the writer exists and returns run_finished's
// verdict, or the first output error. `sorted` promises that the
// registrations ascend by name.
VerdictOrError run_schedule(const RunOptions& options,
                            TestList registrations, bool sorted,
                            ReportWriter& writer, const ScheduleSettings& settings);

// The registrations a program hands over, in ascending name order, with
// what a run would otherwise have to read every one of them for.
struct RegistrationList {
  TestList tests;
  std::size_t benchmark_name_width = 0;
};

// The whole run of the product: worker count, writer, then run_schedule.
// `after_tests` runs in the process that ran the tests, once they are done.
VerdictOrError schedule_run(const RunOptions& options, const RegistrationList& registrations,
                            const Environment& env, void (*after_tests)() = nullptr);

}  // namespace kalu_test
