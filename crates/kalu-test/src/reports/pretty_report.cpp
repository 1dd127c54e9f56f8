#include "reports/pretty_report.hpp"

#include <string>
#include <utility>
#include <variant>

#include "reports/console_output.hpp"
#include "reports/results_section.hpp"
#include "reports/time_text.hpp"
#include "execution/outcome.hpp"

namespace kalu_test {
namespace {

// Tests without a declared kind get generous limits of their own.
TimeLimit limits_for(TestKind kind, const TimeReportOptions& options) {
  // The limits only choose the colour of a printed duration in this report; the 60 and 120 seconds
  // below apply to tests of unspecified kind and cannot be changed through the options.
  switch (kind) {
    case TestKind::Unit: return options.unit_limits;
    case TestKind::Integration: return options.integration_limits;
    case TestKind::DocTest: return options.doctest_limits;
    case TestKind::Unspecified: break;
  }
  return TimeLimit{std::chrono::seconds(60), std::chrono::seconds(120)};
}

// "1 test", "0 tests", "3 benchmarks".
std::string count_phrase(std::size_t count, std::string_view word) {
  // Adds a plain "s" for every count but 1, zero included, so it suits only words with a regular
  // plural.
  std::string out = count_text(count);
  out += ' ';
  out += word;
  if (count != 1) out += 's';
  return out;
}

}  // namespace

PrettyReport::PrettyReport(std::unique_ptr<ConsoleSink> sink, bool colored, std::size_t name_width,
                           bool parallel, std::optional<TimeReportOptions> time_report,
                           bool show_output)
    : sink_(std::move(sink)),
      colored_(colored),
      name_width_(name_width),
      parallel_(parallel),
      time_report_(std::move(time_report)),
      show_output_(show_output) {}

IoStatus PrettyReport::write_text(std::string_view text) {
  // The namespace qualification is required: inside the class the bare name finds this member,
  // which hides the free function that takes a sink.
  return kalu_test::write_text(*sink_, text);
}

IoStatus PrettyReport::write_colored(std::string_view word, Color color) {
  return kalu_test::write_colored(*sink_, colored_, word, color);
}

IoStatus PrettyReport::discovery_started() { return {}; }

IoStatus PrettyReport::test_discovered(const TestDescriptor& descriptor,
                                       std::string_view kind_word) {
  return write_text(discovered_text(descriptor, kind_word));
}

IoStatus PrettyReport::discovery_finished(const DiscoveryTally& tally) {
  // The empty line separates the listed names from the totals, so it is left out when nothing was
  // listed. An empty listing prints just "0 tests, 0 benchmarks".
  if (tally.tests != 0 || tally.benchmarks != 0) {
    if (IoStatus status = write_text("\n"); !status.ok()) return status;
  }
  return write_text(count_phrase(tally.tests, "test") + ", " +
                    count_phrase(tally.benchmarks, "benchmark") + "\n");
}

IoStatus PrettyReport::run_started(std::size_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) {
  return write_text(run_start_text(test_count, shuffle_seed));
}

IoStatus PrettyReport::test_started(const TestDescriptor& descriptor) {
  // With parallel tests a head written now could be followed by another test's output before its
  // own result arrives. write_result_line writes it later under the same condition, so the two
  // checks must stay in step or heads would be doubled or lost.
  if (parallel_) return {};
  return write_text(line_head_text(descriptor, name_width_));
}

IoStatus PrettyReport::test_timed_out(const TestDescriptor& descriptor) {
  return write_text(timed_out_text(descriptor));
}

IoStatus PrettyReport::test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                     std::optional<std::chrono::nanoseconds> duration,
                                     std::string_view /*output*/, const RunState& /*state*/) {
  // The line is made of several writes, so they are bracketed by hold and release. Release runs
  // even when a write failed, otherwise the sink would stay held for later tests.
  sink_->hold();
  IoStatus status = write_result_line(descriptor, outcome, duration);
  IoStatus released = sink_->release();
  // The first error wins: a failed write is reported ahead of a failure of the release, which is
  // returned only if the line itself went well.
  return status.ok() ? released : status;
}

IoStatus PrettyReport::write_result_line(const TestDescriptor& descriptor,
                                         const TestOutcome& outcome,
                                         std::optional<std::chrono::nanoseconds> duration) {
  if (parallel_) {
    if (IoStatus status = write_text(line_head_text(descriptor, name_width_)); !status.ok()) {
      return status;
    }
  }
  if (IoStatus status = write_result_word(descriptor, outcome); !status.ok()) return status;
  // Both are needed: a measured duration and a requested time report. This check is also what
  // allows write_duration to dereference time_report_.
  if (duration && time_report_) {
    if (IoStatus status = write_duration(descriptor, *duration); !status.ok()) return status;
  }
  return write_text("\n");
}

IoStatus PrettyReport::write_result_word(const TestDescriptor& descriptor,
                                         const TestOutcome& outcome) {
  return std::visit(
      Overloaded{
          [&](const outcome::Passed&) { return write_colored("ok", Color::Green); },
          [&](const outcome::Failed&) { return write_colored("FAILED", Color::Red); },
          [&](const outcome::FailedWithMessage&) { return write_colored("FAILED", Color::Red); },
          [&](const outcome::Ignored& ignored) {
            std::string word = "ignored";
            if (const auto reason = ignore_reason(descriptor, ignored)) {
              word += ", ";
              word += *reason;
            }
            return write_colored(word, Color::Yellow);
          },
          [&](const outcome::Benchmarked& bench) {
            if (IoStatus status = write_colored("bench", Color::Cyan); !status.ok()) {
              return status;
            }
            return write_text(": " + bench_sample_text(bench.samples));
          },
          [&](const outcome::TimeLimitExceeded&) {
            return write_colored("FAILED (time limit exceeded)", Color::Red);
          },
      },
      outcome);
}

IoStatus PrettyReport::write_duration(const TestDescriptor& descriptor,
                                      std::chrono::nanoseconds duration) {
  const std::string text = " <" + duration_text(duration) + ">";
  // Without colour the limits make no difference to the output, so they are not looked up.
  if (!colored_) return write_text(text);
  const TimeLimit limits = limits_for(descriptor.test_kind, *time_report_);
  // The critical limit is tested first because a duration beyond it normally exceeds the warning
  // limit too and would otherwise turn yellow. Both comparisons include the limit itself, so a
  // duration exactly equal to the critical limit is red.
  if (duration >= limits.critical) return write_colored(text, Color::Red);
  if (duration >= limits.warn) return write_colored(text, Color::Yellow);
  return write_text(text);
}

VerdictOrError PrettyReport::run_finished(const RunState& state) {
  // Sections come in a fixed order: successes if output was asked for, then failures, then tests
  // over their time limit, and the summary last. An error in any section ends the report before
  // the summary.
  if (show_output_) {
    if (IoStatus status = write_results_section(*sink_, "successes", state.successes);
        !status.ok()) {
      return status.error();
    }
  }
  // Empty lists are skipped one by one, so a run whose only failures are exceeded time limits
  // prints no empty "failures" section.
  if (state.failed != 0) {
    if (!state.failures.empty()) {
      if (IoStatus status = write_results_section(*sink_, "failures", state.failures);
          !status.ok()) {
        return status.error();
      }
    }
    if (!state.time_limit_failures.empty()) {
      if (IoStatus status = write_results_section(*sink_, "failures (time limit exceeded)",
                                                  state.time_limit_failures);
          !status.ok()) {
        return status.error();
      }
    }
  }
  // The summary also supplies the verdict, so its result is passed on unchanged.
  return write_summary(*sink_, colored_, state);
}

}  // namespace kalu_test
