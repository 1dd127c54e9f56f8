// The default console format: one line per test ("test {name} ... ok"),
// then the results sections and the summary line.
//
// With one worker a test's line is split: its head is written when the test
// starts, its result word when it finishes. With several workers the whole
// line is written when the test finishes, so lines never interleave. Every
// piece is flushed at once. Also renders the listing of list mode.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/run_options.hpp"
#include "events/report_writer.hpp"
#include "reports/console_sink.hpp"

namespace kalu_test {

class PrettyReport final : public ReportWriter {
 public:
  // `name_width` is the width benchmark names are padded to; `time_report`
  // turns on the durations after the result words.
  PrettyReport(std::unique_ptr<ConsoleSink> sink, bool colored, std::size_t name_width,
               bool parallel, std::optional<TimeReportOptions> time_report, bool show_output);

  IoStatus discovery_started() override;
  IoStatus test_discovered(const TestDescriptor& descriptor, std::string_view kind_word) override;
  IoStatus discovery_finished(const DiscoveryTally& tally) override;
  IoStatus run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  IoStatus test_started(const TestDescriptor& descriptor) override;
  IoStatus test_timed_out(const TestDescriptor& descriptor) override;
  IoStatus test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                         std::optional<std::chrono::nanoseconds> duration, std::string_view output,
                         const RunState& state) override;
  VerdictOrError run_finished(const RunState& state) override;

 private:
  IoStatus write_text(std::string_view text);
  IoStatus write_colored(std::string_view word, Color color);
  IoStatus write_result_word(const TestDescriptor& descriptor, const TestOutcome& outcome);
  // The rest of a result line (all of it in parallel runs), written while
  // the sink holds it back so that it goes out in one piece.
  IoStatus write_result_line(const TestDescriptor& descriptor, const TestOutcome& outcome,
                             std::optional<std::chrono::nanoseconds> duration);
  IoStatus write_duration(const TestDescriptor& descriptor, std::chrono::nanoseconds duration);

  std::unique_ptr<ConsoleSink> sink_;
  bool colored_;
  std::size_t name_width_;
  bool parallel_;
  std::optional<TimeReportOptions> time_report_;
  bool show_output_;
};

}  // namespace kalu_test
