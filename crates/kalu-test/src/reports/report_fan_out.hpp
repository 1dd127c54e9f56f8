// Several writers fed by the same events: the console report and the report
// file beside it.
//
// Every event goes to every writer, in order, even after one of them failed,
// so that a console that went away (a closed pipe) still leaves a whole
// report file. The first writer gives the verdict; the first output error,
// in writer order, is what an operation returns.
#pragma once

#include <memory>
#include <vector>

#include "events/report_writer.hpp"

namespace kalu_test {

class ReportFanOut final : public ReportWriter {
 public:
  // `writers` must not be empty; the first one's verdict is the run's.
  explicit ReportFanOut(std::vector<std::unique_ptr<ReportWriter>> writers);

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
  template <class Call>
  IoStatus each(Call call);

  std::vector<std::unique_ptr<ReportWriter>> writers_;
};

}  // namespace kalu_test
