#include "reports/make_report_writer.hpp"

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
#include "reports/console_sink.hpp"
#include "reports/json_report.hpp"
#include "reports/junit_report.hpp"
#include "reports/pretty_report.hpp"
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

}  // namespace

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

IoStatus list_tests(const RunOptions& options, std::span<const TestDescriptor> selected,
                    const Environment& env) {
  DiscoveryTally tally;
  // The log file comes first: when it cannot be created, nothing at all is
  // listed.
  if (options.logfile) {
    auto created = LogFile::create(*options.logfile);
    if (auto* error = std::get_if<IoError>(&created)) return std::move(*error);
    tally.log_file.emplace(std::move(std::get<LogFile>(created)));
  }
  std::unique_ptr<ReportWriter> writer = make_listing_writer(options, make_stdout_sink(env));

  if (IoStatus status = writer->discovery_started(); !status.ok()) return status;
  for (const TestDescriptor& descriptor : selected) {
    const bool benchmark = descriptor.function.kind() != TestFunction::Kind::Test;
    const std::string_view kind_word = benchmark ? "benchmark" : "test";
    ++(benchmark ? tally.benchmarks : tally.tests);
    if (descriptor.ignore) ++tally.ignored;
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
