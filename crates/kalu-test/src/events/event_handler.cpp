#include "events/event_handler.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "execution/failure_report.hpp"
#include "execution/front_hooks.hpp"
#include "execution/outcome.hpp"

namespace kalu_test {
namespace {

IoStatus finish_test(TestCompletion completion, RunState& state, ReportWriter& writer) {
  if (state.log_file) {
    IoStatus logged = log_result(*state.log_file, completion.descriptor, completion.outcome,
                                 completion.duration);
    // Returning here or after the writer's error leaves the test untallied, so the totals then
    // fall short of `total`.
    if (!logged.ok()) return logged;
  }
  IoStatus reported = writer.test_finished(completion.descriptor, completion.outcome,
                                           completion.duration, completion.output, state);
  if (!reported.ok()) return reported;

  // The output is moved only now because the writer was just given a view of it. The outcome stays
  // in `completion`, where the visit below reads it.
  TestResultEntry entry{completion.descriptor, std::move(completion.output)};
  std::visit(Overloaded{
                 [&](const outcome::Passed&) {
                   ++state.passed;
                   if (state.keep_passed_output) state.successes.push_back(std::move(entry));
                 },
                 [&](const outcome::Failed&) {
                   ++state.failed;
                   state.failures.push_back(std::move(entry));
                 },
                 [&](const outcome::FailedWithMessage& failed) {
                   ++state.failed;
                   // Appended as is: the results section shows the note right
                   // after whatever the test printed last.
                   entry.output += "note: ";
                   // Only the kept entry carries the note; the writer received the output without
                   // it.
                   entry.output += failed.message;
                   state.failures.push_back(std::move(entry));
                 },
                 [&](const outcome::Ignored&) { ++state.ignored; },
                 [&](const outcome::Benchmarked& measured) {
                   // The key is an owned copy of the name. A second result under the same name
                   // would replace the first, yet still raise `measured`.
                   state.metrics.insert_or_assign(std::string(entry.descriptor.name),
                                                  measured.samples);
                   ++state.measured;
                 },
                 [&](const outcome::TimeLimitExceeded&) {
                   // Counted as failed but listed apart, so `failed` covers both `failures` and
                   // `time_limit_failures`.
                   ++state.failed;
                   state.time_limit_failures.push_back(std::move(entry));
                 },
             },
             completion.outcome);
  return {};
}

void append_count(std::string& out, std::size_t value) {
  // The largest 64-bit value has 20 digits, so the conversion fits and its error code can be
  // ignored.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

}  // namespace

IoStatus handle_event(RunEvent event, RunState& state, ReportWriter& writer) {
  return std::visit(
      Overloaded{
          [&](event::FilteredOut& e) -> IoStatus {
            state.filtered_out = e.count;
            return {};
          },
          [&](event::RunStart& e) -> IoStatus {
            state.total = e.count;
            return writer.run_started(e.count, e.shuffle_seed);
          },
          [&](event::TestStart& e) -> IoStatus { return writer.test_started(e.descriptor); },
          [&](event::TestTimeout& e) -> IoStatus { return writer.test_timed_out(e.descriptor); },
          [&](event::TestFinished& e) -> IoStatus {
            if (const FrontHooks* front = front_hooks(); front && front->test_finished) {
              front->test_finished(e.completion.descriptor, e.completion.outcome);
            }
            return finish_test(std::move(e.completion), state, writer);
          },
      },
      event);
}

bool run_totals_consistent(const RunState& state) noexcept {
  // `filtered_out` stays out of the sum because `total` counts selected entries only: 3 passed, 1
  // failed and 1 ignored match a total of 5, however many were filtered out.
  return state.passed + state.failed + state.ignored + state.measured == state.total;
}

void check_run_invariant(const RunState& state, bool fail_fast) {
  // Fail-fast leaves tests unstarted or abandoned, so its totals may fall short.
  if (fail_fast || run_totals_consistent(state)) return;
  std::string message = "internal error: the results of the run do not add up: ";
  append_count(message, state.passed);
  message += " passed + ";
  append_count(message, state.failed);
  message += " failed + ";
  append_count(message, state.ignored);
  message += " ignored + ";
  append_count(message, state.measured);
  message += " measured != ";
  append_count(message, state.total);
  message += " selected";
  // With 3 passed, 1 failed and 5 selected, the text ends "3 passed + 1 failed + 0 ignored + 0
  // measured != 5 selected".
  runner_failure(message);
}

}  // namespace kalu_test
