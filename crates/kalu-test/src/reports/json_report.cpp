#include "reports/json_report.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <variant>

#include "reports/json_text.hpp"

namespace kalu_test {
namespace {

// One event line, built member by member: "{ ", members joined by ", ",
// then " }" and a line feed.
class Line {
 public:
  // A constant of the report, written between quotes as it is.
  Line& fixed(std::string_view key, std::string_view value) {
    // `value` is not escaped, so it must hold no quote, backslash or control character.
    return member(key, std::string("\"").append(value).append("\""));
  }
  // Any text: decoded and escaped.
  Line& text(std::string_view key, std::string_view value) {
    return member(key, json_string(value));
  }
  Line& count(std::string_view key, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits and its error code
    // needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return member(key, std::string(buffer, result.ptr));
  }
  Line& flag(std::string_view key, bool value) { return member(key, value ? "true" : "false"); }
  Line& number(std::string_view key, double value) { return member(key, json_number(value)); }
  Line& seconds(std::string_view key, std::chrono::nanoseconds value) {
    return member(key, seconds_text(value));
  }

  // Ends the line; the builder is spent afterwards.
  std::string finish() {
    line_ += " }\n";
    return std::move(line_);
  }

 private:
  // `value` goes in verbatim and must already be valid JSON, quotes included; the key is neither
  // escaped nor checked for duplicates.
  Line& member(std::string_view key, std::string_view value) {
    // A length of 1 means only the opening brace is there, so this is the first member and takes
    // no comma.
    line_ += line_.size() == 1 ? " " : ", ";
    line_ += '"';
    line_ += key;
    line_ += "\": ";
    line_ += value;
    return *this;
  }

  std::string line_ = "{";
};

// Every outcome other than Passed and Ignored reads "failed", even a benchmark, so test_finished
// must deal with Benchmarked before it asks for the word.
std::string_view result_word(const TestOutcome& outcome) {
  if (std::holds_alternative<outcome::Passed>(outcome)) return "ok";
  if (std::holds_alternative<outcome::Ignored>(outcome)) return "ignored";
  return "failed";
}

}  // namespace

JsonReport::JsonReport(std::unique_ptr<ConsoleSink> sink, bool show_output)
    : sink_(std::move(sink)), show_output_(show_output) {}

IoStatus JsonReport::write_line(const std::string& line) {
  if (IoStatus status = sink_->write(line); !status.ok()) return status;
  return sink_->flush();
}

IoStatus JsonReport::discovery_started() {
  return write_line(Line{}.fixed("type", "suite").fixed("event", "discovery").finish());
}

IoStatus JsonReport::test_discovered(const TestDescriptor& descriptor,
                                     std::string_view kind_word) {
  Line line;
  line.fixed("type", kind_word)
      .fixed("event", "discovered")
      .text("name", descriptor.name)
      .flag("ignore", descriptor.ignore)
      .text("ignore_message", descriptor.ignore_message.value_or(""))
      .text("source_path", descriptor.source_path)
      .count("start_line", descriptor.start_line)
      .count("start_col", descriptor.start_col)
      .count("end_line", descriptor.end_line)
      .count("end_col", descriptor.end_col);
  // Only a tagged test has the member, so that listings of programs
  // without tags stay as they were.
  if (!descriptor.tags.empty()) line.text("tags", descriptor.tags);
  return write_line(line.finish());
}

// `total` adds tests and benchmarks only; `ignored` is reported beside it and not added.
IoStatus JsonReport::discovery_finished(const DiscoveryTally& tally) {
  return write_line(Line{}
                        .fixed("type", "suite")
                        .fixed("event", "completed")
                        .count("tests", tally.tests)
                        .count("benchmarks", tally.benchmarks)
                        .count("total", tally.tests + tally.benchmarks)
                        .count("ignored", tally.ignored)
                        .finish());
}

IoStatus JsonReport::run_started(std::size_t test_count,
                                 std::optional<std::uint64_t> shuffle_seed) {
  // A named Line rather than one chained expression, because the seed member is added only when a
  // seed was given.
  Line line;
  line.fixed("type", "suite").fixed("event", "started").count("test_count", test_count);
  if (shuffle_seed) line.count("shuffle_seed", *shuffle_seed);
  return write_line(line.finish());
}

IoStatus JsonReport::test_started(const TestDescriptor& descriptor) {
  return write_line(
      Line{}.fixed("type", "test").fixed("event", "started").text("name", descriptor.name).finish());
}

IoStatus JsonReport::test_timed_out(const TestDescriptor& descriptor) {
  return write_line(
      Line{}.fixed("type", "test").fixed("event", "timeout").text("name", descriptor.name).finish());
}

IoStatus JsonReport::test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                   std::optional<std::chrono::nanoseconds> duration,
                                   std::string_view output, const RunState& /*state*/) {
  Line line;
  if (const auto* bench = std::get_if<outcome::Benchmarked>(&outcome)) {
    line.fixed("type", "bench")
        .text("name", descriptor.name)
        .number("median", bench->samples.median_ns)
        .number("deviation", bench->samples.spread_ns);
    if (bench->samples.mb_per_second != 0) {
      line.count("mib_per_second", bench->samples.mb_per_second);
    }
    return write_line(line.finish());
  }

  line.fixed("type", "test").text("name", descriptor.name).fixed("event", result_word(outcome));
  if (duration) line.seconds("exec_time", *duration);
  const bool passed = std::holds_alternative<outcome::Passed>(outcome);
  if (!output.empty() && (show_output_ || !passed)) line.text("stdout", output);
  if (const auto* failed = std::get_if<outcome::FailedWithMessage>(&outcome)) {
    line.text("message", failed->message);
  } else if (const auto* ignored = std::get_if<outcome::Ignored>(&outcome);
             ignored && ignore_reason(descriptor, *ignored)) {
    line.text("message", *ignore_reason(descriptor, *ignored));
  } else if (std::holds_alternative<outcome::TimeLimitExceeded>(outcome)) {
    line.fixed("reason", "time limit exceeded");
  }
  return write_line(line.finish());
}

VerdictOrError JsonReport::run_finished(const RunState& state) {
  Line line;
  line.fixed("type", "suite")
      .fixed("event", state.failed == 0 ? "ok" : "failed")
      .count("passed", state.passed)
      .count("failed", state.failed)
      .count("ignored", state.ignored)
      .count("measured", state.measured)
      .count("filtered_out", state.filtered_out);
  if (state.run_time) line.seconds("exec_time", *state.run_time);
  // A failed write takes precedence over the verdict: the caller gets the error, not true or
  // false.
  if (IoStatus status = write_line(line.finish()); !status.ok()) return status.error();
  return state.failed == 0;
}

}  // namespace kalu_test
