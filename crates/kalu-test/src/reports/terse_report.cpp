/*
 * Turns run events into compact console text: test_finished picks a form by outcome, and short
 * results and failures meet in a shared line state. done_count_ and column_ carry that state from
 * one result to the next, and write_progress prints the first and resets the second. run_started
 * has to come before any result, because it sets the total that each progress text shows. A status
 * that is not ok goes straight back to the caller, and run_finished closes the report with the
 * optional sections and the summary.
 */
#include "reports/terse_report.hpp"

#include <string>
#include <utility>
#include <variant>

#include "reports/console_output.hpp"
#include "reports/results_section.hpp"
#include "reports/time_text.hpp"
#include "execution/outcome.hpp"

namespace kalu_test {
namespace {

// Result characters per line before the progress text ends it.
constexpr std::size_t line_length = 88;

}  // namespace

TerseReport::TerseReport(std::unique_ptr<ConsoleSink> sink, bool colored, std::size_t name_width,
                         bool parallel, bool show_output)
    : sink_(std::move(sink)),
      colored_(colored),
      name_width_(name_width),
      parallel_(parallel),
      show_output_(show_output) {}

IoStatus TerseReport::write_text(std::string_view text) {
  // The qualified name is needed: inside the class, the member write_text hides the free function
  // of the same name.
  return kalu_test::write_text(*sink_, text);
}

IoStatus TerseReport::write_colored(std::string_view word, Color color) {
  return kalu_test::write_colored(*sink_, colored_, word, color);
}

IoStatus TerseReport::discovery_started() { return {}; }

IoStatus TerseReport::test_discovered(const TestDescriptor& descriptor,
                                      std::string_view kind_word) {
  return write_text(discovered_text(descriptor, kind_word));
}

IoStatus TerseReport::discovery_finished(const DiscoveryTally& /*tally*/) { return {}; }

IoStatus TerseReport::run_started(std::size_t test_count,
                                  std::optional<std::uint64_t> shuffle_seed) {
  total_count_ = test_count;
  return write_text(run_start_text(test_count, shuffle_seed));
}

IoStatus TerseReport::test_started(const TestDescriptor& descriptor) {
  // In parallel mode other results can arrive between this start and its finish, so a head written
  // now could end up in front of the wrong result.
  if (parallel_ || !is_aligned(descriptor)) return {};
  return write_text(line_head_text(descriptor, name_width_));
}

IoStatus TerseReport::test_timed_out(const TestDescriptor& descriptor) {
  return write_text(timed_out_text(descriptor));
}

IoStatus TerseReport::test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                    std::optional<std::chrono::nanoseconds> /*duration*/,
                                    std::string_view /*output*/, const RunState& /*state*/) {
  return std::visit(
      Overloaded{
          [&](const outcome::Passed&) { return write_short_result(".", Color::Green); },
          [&](const outcome::Ignored&) { return write_short_result("i", Color::Yellow); },
          [&](const outcome::Failed&) { return write_failure(descriptor); },
          [&](const outcome::FailedWithMessage&) { return write_failure(descriptor); },
          [&](const outcome::TimeLimitExceeded&) { return write_failure(descriptor); },
          [&](const outcome::Benchmarked& bench) {
            // test_started wrote no head in parallel mode, so name and result go out together
            // here. Neither done_count_ nor column_ changes for a benchmark.
            if (parallel_) {
              if (IoStatus status = write_text(line_head_text(descriptor, name_width_));
                  !status.ok()) {
                return status;
              }
            }
            if (IoStatus status = write_colored("bench", Color::Cyan); !status.ok()) {
              return status;
            }
            return write_text(": " + bench_sample_text(bench.samples) + "\n");
          },
      },
      outcome);
}

IoStatus TerseReport::write_short_result(std::string_view word, Color color) {
  if (IoStatus status = write_colored(word, color); !status.ok()) return status;
  ++done_count_;
  ++column_;
  // Checked after the increment, so the 87th character triggers the progress text; write_progress
  // then sets column_ back to 0 and the next line counts afresh.
  if (column_ % line_length == line_length - 1) return write_progress();
  return {};
}

IoStatus TerseReport::write_failure(const TestDescriptor& descriptor) {
  // A failure takes a line of its own, so the dots before it are closed
  // with their progress text first.
  if (column_ != 0) {
    // Runs before the failure is counted: after 12 dots in a run of 40 the line closes with "
    // 12/40", and the failure becomes number 13. With column_ at 0 there is nothing to close, and
    // a second failure in a row adds no progress text.
    if (IoStatus status = write_progress(); !status.ok()) return status;
  }
  ++done_count_;
  std::string head(descriptor.name);
  head += " --- ";
  if (IoStatus status = write_text(head); !status.ok()) return status;
  if (IoStatus status = write_colored("FAILED", Color::Red); !status.ok()) return status;
  return write_text("\n");
}

IoStatus TerseReport::write_progress() {
  // Appended piece by piece: g++ 12 at -O3 misreads `" " + std::string`
  // (an insert at the front) as an overlapping copy.
  std::string progress = " ";
  progress += count_text(done_count_);
  progress += '/';
  progress += count_text(total_count_);
  progress += '\n';
  IoStatus status = write_text(progress);
  // Reset even when the write failed; the status still reports the error.
  column_ = 0;
  return status;
}

VerdictOrError TerseReport::run_finished(const RunState& state) {
  if (show_output_) {
    if (IoStatus status = write_results_section(*sink_, "successes", state.successes);
        !status.ok()) {
      return status.error();
    }
  }
  // Tests the failure count, not the list, so the section is requested even if state.failures
  // holds no entry, as when the only failures are time limits.
  if (state.failed != 0) {
    if (IoStatus status = write_results_section(*sink_, "failures", state.failures); !status.ok()) {
      return status.error();
    }
  }
  return write_summary(*sink_, colored_, state);
}

}  // namespace kalu_test
