// The JSON event-line report: one JSON object per line for every report
// operation, written while the run or the listing goes on, for tools.
//
// Streams: keeps no state between operations, and writes each line with a
// single sink write followed by a flush, so a reader never sees half a line
// of one event. Never writes a control sequence.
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

class JsonReport final : public ReportWriter {
 public:
  // `show_output`: a passing test's captured output is shown too.
  JsonReport(std::unique_ptr<ConsoleSink> sink, bool show_output);

  IoStatus discovery_started() override;
  IoStatus test_discovered(const TestDescriptor& descriptor, std::string_view kind_word) override;
  IoStatus discovery_finished(const DiscoveryTally& tally) override;
  IoStatus run_started(std::size_t test_count,
                       std::optional<std::uint64_t> shuffle_seed) override;
  IoStatus test_started(const TestDescriptor& descriptor) override;
  IoStatus test_timed_out(const TestDescriptor& descriptor) override;
  IoStatus test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                         std::optional<std::chrono::nanoseconds> duration,
                         std::string_view output, const RunState& state) override;
  VerdictOrError run_finished(const RunState& state) override;

 private:
  IoStatus write_line(const std::string& line);

  std::unique_ptr<ConsoleSink> sink_;
  bool show_output_;
};

}  // namespace kalu_test
