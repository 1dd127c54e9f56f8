#include "reports/report_fan_out.hpp"

#include <cassert>
#include <utility>

namespace kalu_test {

ReportFanOut::ReportFanOut(std::vector<std::unique_ptr<ReportWriter>> writers)
    : writers_(std::move(writers)) {
  assert(!writers_.empty() && "a fan-out needs the writer that gives the verdict");
}

template <class Call>
IoStatus ReportFanOut::each(Call call) {
  IoStatus first;
  for (const auto& writer : writers_) {
    IoStatus status = call(*writer);
    if (!status.ok() && first.ok()) first = std::move(status);
  }
  return first;
}

IoStatus ReportFanOut::discovery_started() {
  return each([](ReportWriter& w) { return w.discovery_started(); });
}

IoStatus ReportFanOut::test_discovered(const TestDescriptor& descriptor,
                                       std::string_view kind_word) {
  return each([&](ReportWriter& w) { return w.test_discovered(descriptor, kind_word); });
}

IoStatus ReportFanOut::discovery_finished(const DiscoveryTally& tally) {
  return each([&](ReportWriter& w) { return w.discovery_finished(tally); });
}

IoStatus ReportFanOut::run_started(std::size_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) {
  return each([&](ReportWriter& w) { return w.run_started(test_count, shuffle_seed); });
}

IoStatus ReportFanOut::test_started(const TestDescriptor& descriptor) {
  return each([&](ReportWriter& w) { return w.test_started(descriptor); });
}

IoStatus ReportFanOut::test_timed_out(const TestDescriptor& descriptor) {
  return each([&](ReportWriter& w) { return w.test_timed_out(descriptor); });
}

IoStatus ReportFanOut::test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                     std::optional<std::chrono::nanoseconds> duration,
                                     std::string_view output, const RunState& state) {
  return each([&](ReportWriter& w) {
    return w.test_finished(descriptor, outcome, duration, output, state);
  });
}

VerdictOrError ReportFanOut::run_finished(const RunState& state) {
  std::optional<VerdictOrError> result;
  for (const auto& writer : writers_) {
    VerdictOrError finished = writer->run_finished(state);
    // The first writer's verdict, unless an error came first.
    if (!result || (std::holds_alternative<bool>(*result) &&
                    std::holds_alternative<IoError>(finished))) {
      result = std::move(finished);
    }
  }
  return std::move(*result);
}

}  // namespace kalu_test
