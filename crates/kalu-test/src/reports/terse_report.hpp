// The compact console format: one character per passing (".") or ignored
// ("i") test, a line of its own per failure, then the failures section and
// the summary line.
//
// A line holds at most 87 result characters and ends with " {done}/{total}",
// so line-buffered readers see progress on long runs. Durations are never
// shown, and time-limit failures appear in no section.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "events/report_writer.hpp"
#include "reports/console_sink.hpp"

namespace kalu_test {

class TerseReport final : public ReportWriter {
 public:
  TerseReport(std::unique_ptr<ConsoleSink> sink, bool colored, std::size_t name_width,
              bool parallel, bool show_output);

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
  IoStatus write_short_result(std::string_view word, Color color);
  IoStatus write_failure(const TestDescriptor& descriptor);
  IoStatus write_progress();

  std::unique_ptr<ConsoleSink> sink_;
  bool colored_;
  std::size_t name_width_;
  bool parallel_;
  bool show_output_;
  std::size_t done_count_ = 0;   // results reported so far, benchmarks excluded
  std::size_t column_ = 0;       // result characters on the current line
  std::size_t total_count_ = 0;  // from run_started
};

}  // namespace kalu_test
