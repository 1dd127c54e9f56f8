#include "reports/junit_file_report.hpp"

#include <charconv>
#include <ctime>
#include <utility>
#include <variant>

#include "reports/json_text.hpp"
#include "reports/junit_report.hpp"
#include "reports/skip_reason.hpp"
#include "reports/time_text.hpp"
#include "reports/xml_text.hpp"

namespace kalu_test {
namespace {

// A name in GoogleTest's form (`Suite.Name`, `Prefix/Suite.Name/Param`,
// `Suite/0.Name`: no "::", a '.' after the suite) is split where GoogleTest's
// own report splits it, so CI history kept under those names goes on
// matching; every other name as in the console's JUnit document.
JunitNames file_junit_names(std::string_view name, TestKind kind) {
  if (kind == TestKind::Unit && name.find("::") == std::string_view::npos) {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
      return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
    }
  }
  return junit_names(name, kind);
}

// The program name is the only text of the head that a user chooses; it is
// cut so that the head, which holds it twice, fits ReportFile's frame.
constexpr std::size_t max_suite_name = 200;

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

void append_count(std::string& out, std::size_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_two_digits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// ISO 8601 in UTC without a zone, as JUnit readers expect
// ("2026-12-16T19:51:34"); empty when the clock cannot be read as a date.
std::string timestamp_text(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return {};
  std::string text;
  append_count(text, static_cast<std::size_t>(parts.tm_year + 1900));
  text += '-';
  append_two_digits(text, parts.tm_mon + 1);
  text += '-';
  append_two_digits(text, parts.tm_mday);
  text += 'T';
  append_two_digits(text, parts.tm_hour);
  text += ':';
  append_two_digits(text, parts.tm_min);
  text += ':';
  append_two_digits(text, parts.tm_sec);
  return text;
}

void append_element_text(std::string& out, std::string_view tag, std::string_view text) {
  out += '<';
  out += tag;
  out += '>';
  out += xml_character_data(text);
  out += "</";
  out += tag;
  out += '>';
}

}  // namespace

FailureText failure_text(const TestOutcome& outcome, std::string_view output) {
  FailureText text;
  // A failure report's first line: "thread 'NAME' (TID) panicked at
  // FILE:LINE:COLUMN:"; the message follows on the next line.
  constexpr std::string_view panicked = ") panicked at ";
  for (std::size_t at = output.find(panicked); at != std::string_view::npos;
       at = output.find(panicked, at + 1)) {
    const std::size_t line_start = output.rfind('\n', at) + 1;  // npos + 1 is 0
    if (output.substr(line_start).starts_with("thread '")) {
      text.report = output.substr(line_start);
      const std::string_view rest = output.substr(line_start);
      const std::size_t end_of_first = rest.find('\n');
      if (end_of_first != std::string_view::npos) {
        text.message = first_line(rest.substr(end_of_first + 1));
      }
      if (text.message.empty()) text.message = first_line(rest);
      break;
    }
  }
  std::string note;
  if (const auto* failed = std::get_if<outcome::FailedWithMessage>(&outcome)) {
    note = "note: " + failed->message;
    if (text.message.empty()) text.message = first_line(failed->message);
  } else if (std::holds_alternative<outcome::TimeLimitExceeded>(outcome)) {
    note = "time limit exceeded";
    if (text.message.empty()) text.message = note;
  }
  if (!note.empty()) {
    if (!text.report.empty() && !text.report.ends_with('\n')) text.report += '\n';
    text.report += note;
  }
  if (text.message.empty()) text.message = "test failed";
  if (text.report.empty()) text.report = text.message;
  return text;
}

JunitFileReport::JunitFileReport(std::unique_ptr<ReportFile> file, std::string suite_name,
                                 ReportClocks clocks)
    : file_(std::move(file)), suite_name_(std::move(suite_name)), clocks_(clocks) {
  if (suite_name_.size() > max_suite_name) suite_name_.resize(max_suite_name);
}

IoStatus JunitFileReport::discovery_started() { return {}; }

IoStatus JunitFileReport::test_discovered(const TestDescriptor& /*descriptor*/,
                                          std::string_view /*kind_word*/) {
  return {};
}

IoStatus JunitFileReport::discovery_finished(const DiscoveryTally& /*tally*/) { return {}; }

IoStatus JunitFileReport::run_started(std::size_t /*test_count*/,
                                      std::optional<std::uint64_t> /*shuffle_seed*/) {
  started_ = clocks_.steady();
  timestamp_ = timestamp_text(clocks_.wall());
  return publish();
}

IoStatus JunitFileReport::test_started(const TestDescriptor& descriptor) {
  running_.insert_or_assign(std::string(descriptor.name), clocks_.steady());
  return {};
}

IoStatus JunitFileReport::test_timed_out(const TestDescriptor& /*descriptor*/) { return {}; }

IoStatus JunitFileReport::test_finished(const TestDescriptor& descriptor,
                                        const TestOutcome& outcome,
                                        std::optional<std::chrono::nanoseconds> duration,
                                        std::string_view output, const RunState& /*state*/) {
  // The runner measures a test only when times are reported; otherwise the
  // time between the test's start and its result stands in.
  std::chrono::nanoseconds time = duration.value_or(std::chrono::nanoseconds{0});
  if (const auto started = running_.find(descriptor.name); started != running_.end()) {
    if (!duration) {
      time = std::chrono::duration_cast<std::chrono::nanoseconds>(clocks_.steady() -
                                                                  started->second);
    }
    running_.erase(started);
  }

  const JunitNames names = file_junit_names(descriptor.name, descriptor.test_kind);
  std::string element = "<testcase classname=\"";
  element += xml_attribute(names.class_name);
  element += "\" name=\"";
  element += xml_attribute(names.case_name);
  element += "\" time=\"";
  if (const auto* bench = std::get_if<outcome::Benchmarked>(&outcome)) {
    element += decimal_text(bench->samples.sum_ns / 1e9);
  } else {
    element += seconds_text(time);
  }
  element += "\">";

  ++tests_;
  if (is_failure(outcome)) {
    ++failures_;
    const FailureText failure = failure_text(outcome, output);
    element += "<failure message=\"";
    element += xml_attribute(failure.message);
    element += std::holds_alternative<outcome::TimeLimitExceeded>(outcome)
                   ? "\" type=\"timeout\">"
                   : "\" type=\"assert\">";
    element += xml_character_data(failure.report);
    element += "</failure>";
  } else if (std::holds_alternative<outcome::Ignored>(outcome)) {
    ++skipped_;
    // The reason is the element's text: the schema CI tools validate
    // against gives `skipped` no attributes.
    if (const auto reason = skip_reason(descriptor, outcome); reason && !reason->empty()) {
      append_element_text(element, "skipped", *reason);
    } else {
      element += "<skipped/>";
    }
  }
  if (const auto* bench = std::get_if<outcome::Benchmarked>(&outcome)) {
    append_element_text(element, "system-out", bench_sample_text(bench->samples) + "\n" +
                                                   std::string(output));
  } else if (!output.empty()) {
    append_element_text(element, "system-out", output);
  }
  element += "</testcase>\n";
  if (IoStatus status = file_->append(element); !status.ok()) return status;
  return publish();
}

IoStatus JunitFileReport::publish() {
  const std::string name = xml_attribute(suite_name_);
  std::string counts = " tests=\"";
  append_count(counts, tests_);
  counts += "\" failures=\"";
  append_count(counts, failures_);
  counts += "\" errors=\"0\"";
  std::string time = " time=\"";
  time += seconds_text(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clocks_.steady() - started_));
  time += '"';

  // The root has no skipped count: the schema allows it on a suite only.
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"";
  head += name;
  head += '"';
  head += counts;
  head += time;
  head += ">\n<testsuite name=\"";
  head += name;
  head += '"';
  head += counts;
  head += " skipped=\"";
  append_count(head, skipped_);
  head += '"';
  head += time;
  if (!timestamp_.empty()) {
    head += " timestamp=\"";
    head += timestamp_;
    head += '"';
  }
  head += ">\n";
  if (!file_->publish(head, "</testsuite>\n</testsuites>\n")) {
    return IoError::invalid("the head of the JUnit report file is too long");
  }
  return {};
}

VerdictOrError JunitFileReport::run_finished(const RunState& state) {
  if (IoStatus status = publish(); !status.ok()) return status.error();
  if (IoStatus status = file_->finish(); !status.ok()) return status.error();
  return state.failed == 0;
}

}  // namespace kalu_test
