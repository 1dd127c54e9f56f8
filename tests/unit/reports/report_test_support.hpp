// Shared helpers of the report tests: sinks that keep what they get,
// descriptors built in one line, and a player that drives a writer through
// the real event handler.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events/event_handler.hpp"
#include "events/report_writer.hpp"
#include "events/run_event.hpp"
#include "events/run_state.hpp"
#include "kalu_test/bench.hpp"
#include "kalu_test/descriptor.hpp"
#include "reports/console_sink.hpp"
#include "reports/terminfo.hpp"

namespace kalu_test::report_testing {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A console sink over a StringSink the test can still read.
struct Probe {
  std::unique_ptr<ConsoleSink> sink;
  StringSink* bytes;  // owned by `sink`
};

// A description whose control sequences are visible text: colour n is
// "<n>", the reset "</>".
inline TerminalDescription marker_description(std::uint32_t color_count = 8) {
  TerminalDescription description;
  description.terminal_names = {"marker"};
  description.strings["setaf"] = "<%p1%d>";
  description.strings["setab"] = "[%p1%d]";
  description.strings["sgr0"] = "</>";
  description.numbers["colors"] = color_count;
  description.color_count = color_count;
  return description;
}

inline Probe make_probe(std::optional<TerminalDescription> description) {
  auto bytes = std::make_unique<StringSink>();
  StringSink* raw = bytes.get();
  return {std::make_unique<ConsoleSink>(std::move(bytes), std::move(description)), raw};
}
inline Probe plain_probe() { return make_probe(std::nullopt); }
inline Probe marker_probe() { return make_probe(marker_description()); }

// A sink whose every write fails the way a closed pipe does.
class BrokenSink final : public ByteSink {
 public:
  IoStatus write(std::string_view) override { return IoError::from_errno(EPIPE); }
  IoStatus flush() override { return {}; }
};

// Descriptors. Names are string literals, so they outlive every test.
inline TestDescriptor unit(std::string_view name) {
  TestDescriptor d;
  d.name = name;
  d.test_kind = TestKind::Unit;
  return d;
}
inline TestDescriptor with_kind(TestDescriptor d, TestKind kind) {
  d.test_kind = kind;
  return d;
}
inline void empty_bench(Bencher&) {}
// A benchmark measured as one (aligned in the reports).
inline TestDescriptor benchmark(std::string_view name) {
  TestDescriptor d = unit(name);
  d.function = TestFunction(&empty_bench);
  return d;
}
// A benchmark that runs once as a test (shown like any test).
inline TestDescriptor benchmark_as_test(std::string_view name) {
  TestDescriptor d = benchmark(name);
  d.function = d.function.as_test();
  return d;
}

// Script steps.
inline RunEvent filtered_out(std::size_t n) { return event::FilteredOut{n}; }
inline RunEvent run_start(std::size_t n, std::optional<std::uint64_t> seed = std::nullopt) {
  return event::RunStart{n, seed};
}
inline RunEvent started(const TestDescriptor& d) { return event::TestStart{d}; }
inline RunEvent timed_out(const TestDescriptor& d) { return event::TestTimeout{d}; }
inline RunEvent finished(const TestDescriptor& d, TestOutcome outcome, std::string output = {},
                         std::optional<nanoseconds> duration = std::nullopt) {
  return event::TestFinished{TestCompletion{0, d, std::move(outcome), duration, std::move(output)}};
}

// Start and finish of one test, for serial scripts.
inline std::vector<RunEvent> serial(const TestDescriptor& d, TestOutcome outcome,
                                    std::string output = {},
                                    std::optional<nanoseconds> duration = std::nullopt) {
  return {started(d), finished(d, std::move(outcome), std::move(output), duration)};
}

inline std::vector<RunEvent> concat(std::initializer_list<std::vector<RunEvent>> parts) {
  std::vector<RunEvent> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Played {
  std::string text;
  std::optional<bool> verdict;  // empty when an operation failed
};

// Handles every event, then finishes the run with `run_time`.
inline Played play(ReportWriter& writer, const StringSink& bytes, std::vector<RunEvent> events,
                   std::optional<nanoseconds> run_time) {
  RunState state;
  for (RunEvent& e : events) {
    if (!handle_event(std::move(e), state, writer).ok()) return {bytes.data, std::nullopt};
  }
  state.run_time = run_time;
  VerdictOrError verdict = writer.run_finished(state);
  if (auto* passed = std::get_if<bool>(&verdict)) return {bytes.data, *passed};
  return {bytes.data, std::nullopt};
}

}  // namespace kalu_test::report_testing
