#include "reports/make_report_writer.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/environment.hpp"
#include "events/report_writer.hpp"
#include "platform/report_descriptors.hpp"
#include "platform/report_file.hpp"
#include "reports/console_sink.hpp"
#include "reports/json_report.hpp"
#include "reports/junit_file_report.hpp"
#include "reports/junit_report.hpp"
#include "reports/pretty_report.hpp"
#include "reports/report_fan_out.hpp"
#include "reports/terminfo.hpp"
#include "reports/terse_report.hpp"
#include "reports/time_text.hpp"
#include "execution/outcome.hpp"

namespace kalu_test {
namespace {

// Standard output. The terminal description is loaded whether or not
// standard output is a terminal: `--color always` colours redirected output.
// An entry whose colour strings cannot be expanded counts as absent.
std::unique_ptr<ConsoleSink> make_stdout_sink(const Environment& env) {
  return std::make_unique<ConsoleSink>(std::make_unique<FdSink>(report_output_descriptor()),
                                       load_terminal_description(env, &console_can_use));
}

// Listings are built without colour, with name width 0 and as not parallel, because no result
// words or aligned columns follow the names. The colour option is not consulted here.
std::unique_ptr<ReportWriter> make_listing_writer(const RunOptions& options,
                                                  std::unique_ptr<ConsoleSink> sink) {
  switch (options.format) {
    case ReportFormat::Terse:
      return std::make_unique<TerseReport>(std::move(sink), false, 0, false, options.show_output);
    case ReportFormat::Json:
      return std::make_unique<JsonReport>(std::move(sink), options.show_output);
    case ReportFormat::Pretty:
    case ReportFormat::Junit: break;
  }
  // A JUnit document describes a run; a listing is read by people.
  return std::make_unique<PrettyReport>(std::move(sink), false, 0, false, std::nullopt,
                                        options.show_output);
}

std::string result_text(const TestOutcome& outcome, const TestDescriptor& descriptor) {
  return std::visit(Overloaded{
                        [](const outcome::Passed&) -> std::string { return "ok"; },
                        [](const outcome::Failed&) -> std::string { return "failed"; },
                        [](const outcome::FailedWithMessage& failed) -> std::string {
                          return "failed: " + failed.message;
                        },
                        [&](const outcome::Ignored& ignored) -> std::string {
                          const auto reason = ignore_reason(descriptor, ignored);
                          if (!reason) return "ignored";
                          return "ignored: " + std::string(*reason);
                        },
                        [](const outcome::Benchmarked& bench) -> std::string {
                          return bench_sample_text(bench.samples);
                        },
                        [](const outcome::TimeLimitExceeded&) -> std::string {
                          return "failed (time limit exceeded)";
                        },
                    },
                    outcome);
}

// The body of a JSON report file: every line is published as soon as it
// is written, so a run cut short leaves every line written before.
class ReportFileSink final : public ByteSink {
 public:
  explicit ReportFileSink(ReportFile& file) : file_(file) {}
  IoStatus write(std::string_view bytes) override {
    if (IoStatus status = file_.append(bytes); !status.ok()) return status;
    (void)file_.publish({}, {});
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  ReportFile& file_;
};

// The JSON event lines in a report file, which is put in place when the run
// finishes.
class JsonFileReport final : public ReportWriter {
 public:
  explicit JsonFileReport(std::unique_ptr<ReportFile> file)
      : file_(std::move(file)),
        lines_(std::make_unique<ConsoleSink>(std::make_unique<ReportFileSink>(*file_),
                                             std::nullopt),
               false) {}

  IoStatus discovery_started() override { return lines_.discovery_started(); }
  IoStatus test_discovered(const TestDescriptor& descriptor,
                           std::string_view kind_word) override {
    return lines_.test_discovered(descriptor, kind_word);
  }
  IoStatus discovery_finished(const DiscoveryTally& tally) override {
    return lines_.discovery_finished(tally);
  }
  IoStatus run_started(std::size_t test_count,
                       std::optional<std::uint64_t> shuffle_seed) override {
    return lines_.run_started(test_count, shuffle_seed);
  }
  IoStatus test_started(const TestDescriptor& descriptor) override {
    return lines_.test_started(descriptor);
  }
  IoStatus test_timed_out(const TestDescriptor& descriptor) override {
    return lines_.test_timed_out(descriptor);
  }
  IoStatus test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                         std::optional<std::chrono::nanoseconds> duration,
                         std::string_view output, const RunState& state) override {
    return lines_.test_finished(descriptor, outcome, duration, output, state);
  }
  VerdictOrError run_finished(const RunState& state) override {
    VerdictOrError verdict = lines_.run_finished(state);
    if (IoStatus status = file_->finish(); !status.ok()) return status.error();
    return verdict;
  }

 private:
  std::unique_ptr<ReportFile> file_;  // outlives lines_, which writes into it
  JsonReport lines_;
};

}  // namespace

// An explicit mode wins over everything else: Always gives colour even for redirected or
// uncaptured output. Only Auto looks at the other two arguments, and it needs both capture and a
// terminal.
bool use_color(ColorMode mode, bool no_capture, bool stdout_is_terminal) noexcept {
  switch (mode) {
    case ColorMode::Always: return true;
    case ColorMode::Never: return false;
    case ColorMode::Auto: break;
  }
  return !no_capture && stdout_is_terminal;
}

std::unique_ptr<ReportWriter> make_report_writer(const RunOptions& options, std::size_t name_width,
                                                 bool parallel, const Environment& env) {
  std::unique_ptr<ConsoleSink> sink = make_stdout_sink(env);
  const bool colored =
      use_color(options.color, options.no_capture, ::isatty(report_output_descriptor()) == 1);
  // The sink is moved in exactly one branch, since each case returns and Pretty breaks out to the
  // final return. The colour decision reaches only the terse and pretty writers; the JSON and
  // JUnit reports take no such argument.
  switch (options.format) {
    case ReportFormat::Terse:
      return std::make_unique<TerseReport>(std::move(sink), colored, name_width, parallel,
                                           options.show_output);
    case ReportFormat::Json:
      return std::make_unique<JsonReport>(std::move(sink), options.show_output);
    case ReportFormat::Junit:
      return std::make_unique<JunitReport>(std::move(sink), options.show_output);
    case ReportFormat::Pretty: break;
  }
  return std::make_unique<PrettyReport>(std::move(sink), colored, name_width, parallel,
                                        options.time_report, options.show_output);
}

std::variant<std::unique_ptr<ReportWriter>, IoError> with_report_file(
    std::unique_ptr<ReportWriter> console, const RunOptions& options) {
  if (!options.report_file) return console;
  auto created = ReportFile::create(options.report_file->path);
  if (auto* error = std::get_if<IoError>(&created)) return std::move(*error);
  std::unique_ptr<ReportFile> file = std::get<std::unique_ptr<ReportFile>>(std::move(created));
  std::vector<std::unique_ptr<ReportWriter>> writers;
  writers.push_back(std::move(console));
  switch (options.report_file->format) {
    case ReportFileFormat::Junit:
      // The suite is named after the program, as CI services show it.
      writers.push_back(
          std::make_unique<JunitFileReport>(std::move(file), program_invocation_short_name));
      break;
    case ReportFileFormat::Json:
      writers.push_back(std::make_unique<JsonFileReport>(std::move(file)));
      break;
  }
  return std::make_unique<ReportFanOut>(std::move(writers));
}

IoStatus list_tests(const RunOptions& options, std::span<const TestDescriptor> selected,
                    const Environment& env) {
  DiscoveryTally tally;
  // The log file comes first: when it cannot be created, nothing at all is
  // listed.
  if (options.logfile) {
    auto created = LogFile::create(*options.logfile);
    if (auto* error = std::get_if<IoError>(&created)) return std::move(*error);
    // The tally owns the open log file from here on, so the file stays open across the loop and is
    // still there when discovery_finished receives the tally.
    tally.log_file.emplace(std::move(std::get<LogFile>(created)));
  }
  std::unique_ptr<ReportWriter> writer = make_listing_writer(options, make_stdout_sink(env));

  if (IoStatus status = writer->discovery_started(); !status.ok()) return status;
  for (const TestDescriptor& descriptor : selected) {
    // Every function kind other than Test is counted and labelled as a benchmark.
    const bool benchmark = descriptor.function.kind() != TestFunction::Kind::Test;
    const std::string_view kind_word = benchmark ? "benchmark" : "test";
    ++(benchmark ? tally.benchmarks : tally.tests);
    // Ignored tests are counted in addition to their kind, not instead of it: three tests of which
    // one is ignored give tests 3 and ignored 1.
    if (descriptor.ignore) ++tally.ignored;
    // The report comes before the log line, and the first error ends the listing. A test whose
    // report fails is therefore missing from the log, and discovery_finished is not called.
    if (IoStatus status = writer->test_discovered(descriptor, kind_word); !status.ok()) {
      return status;
    }
    if (tally.log_file) {
      std::string line(kind_word);
      line += ' ';
      line += descriptor.name;
      line += '\n';
      if (IoStatus status = tally.log_file->write(line); !status.ok()) return status;
    }
  }
  return writer->discovery_finished(tally);
}

// Writes "result name", then " <duration>" if one was measured, then the newline. These are
// separate writes, so an error part way can leave an unfinished line in the log, and callers that
// share a log must not interleave calls.
IoStatus log_result(LogFile& log, const TestDescriptor& descriptor, const TestOutcome& outcome,
                    std::optional<std::chrono::nanoseconds> duration) {
  std::string head = result_text(outcome, descriptor);
  head += ' ';
  head += descriptor.name;
  if (IoStatus status = log.write(head); !status.ok()) return status;
  if (duration) {
    if (IoStatus status = log.write(" <" + duration_text(*duration) + ">"); !status.ok()) {
      return status;
    }
  }
  return log.write("\n");
}

}  // namespace kalu_test
