#include "reports/junit_report.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <variant>

#include "reports/json_text.hpp"
#include "reports/xml_text.hpp"

namespace kalu_test {
namespace {

// The characters with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> white_space = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Strips one white-space sequence per match and starts over until a full pass removes nothing. The
// repeat is needed because the table is scanned in a fixed order: in " \tx" the tab is tested
// before the space, so the tab goes only in the second pass. Text made up entirely of white space
// ends as an empty view.
std::string_view trim(std::string_view text) {
  bool trimmed = true;
  while (trimmed) {
    trimmed = false;
    for (const std::string_view space : white_space) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

JunitNames doc_test_names(std::string_view name) {
  constexpr std::string_view separator = " - ";
  const std::size_t first = name.find(separator);
  // The second search starts after the first separator, so exactly one occurrence passes: "a - b"
  // gives class "a" and case "b", while "a - b - c" and "ab" both fall through to "unknown".
  const bool two_pieces = first != std::string_view::npos &&
                          name.find(separator, first + separator.size()) == std::string_view::npos;
  if (!two_pieces) {
    // A doc-test name without exactly one " - " names no class; the whole
    // name stays visible as the case, under the class unknown tests get.
    return {"unknown", std::string(name)};
  }
  return {std::string(trim(name.substr(0, first))),
          std::string(trim(name.substr(first + separator.size())))};
}

// Leaves the tag open after the time attribute, so the caller must close it with ">" and content
// or with "/>". class_prefix and time are inserted unescaped and must already be fit for an
// attribute value; the two names are escaped here.
std::string testcase_head(std::string_view name, TestKind kind, std::string_view class_prefix,
                          std::string_view time) {
  const JunitNames names = junit_names(name, kind);
  std::string head = "<testcase classname=\"";
  head += class_prefix;
  head += xml_attribute(names.class_name);
  head += "\" name=\"";
  head += xml_attribute(names.case_name);
  head += "\" time=\"";
  head += time;
  head += '"';
  return head;
}

// Appended piece by piece: g++ 12 at -O3 misreads `"literal" + std::string`
// as an overlapping copy (-Wrestrict).
std::string system_out(std::string_view output) {
  std::string element = "<system-out>";
  element += xml_character_data(output);
  element += "</system-out>";
  return element;
}

std::string count_text(std::size_t value) {
  // A 64-bit count needs at most 20 digits, so the conversion fits and its error code is not
  // examined. to_chars adds no terminating null, hence the string is built from the end pointer.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

JunitNames junit_names(std::string_view name, TestKind kind) {
  switch (kind) {
    case TestKind::Unit: {
      // Splits at the last "::", so "a::b::c" becomes class "a::b" and case "c". A name without a
      // separator gets the class "crate".
      const std::size_t last = name.rfind("::");
      if (last == std::string_view::npos) return {"crate", std::string(name)};
      return {std::string(name.substr(0, last)), std::string(name.substr(last + 2))};
    }
    case TestKind::Integration:
      return {"integration", std::string(name)};
    case TestKind::DocTest:
      return doc_test_names(name);
    case TestKind::Unspecified:
      break;
  }
  return {"unknown", std::string(name)};
}

JunitReport::JunitReport(std::unique_ptr<ConsoleSink> sink, bool show_output)
    : sink_(std::move(sink)), show_output_(show_output) {}

// Flushes straight away, which puts the declaration out at the start of the run. The document body
// bypasses this helper and is flushed once after its last piece.
IoStatus JunitReport::write(const std::string& text) {
  if (IoStatus status = sink_->write(text); !status.ok()) return status;
  return sink_->flush();
}

IoStatus JunitReport::discovery_started() { return {}; }

IoStatus JunitReport::test_discovered(const TestDescriptor& /*descriptor*/,
                                      std::string_view /*kind_word*/) {
  return {};
}

IoStatus JunitReport::discovery_finished(const DiscoveryTally& /*tally*/) { return {}; }

IoStatus JunitReport::run_started(std::size_t /*test_count*/,
                                  std::optional<std::uint64_t> /*shuffle_seed*/) {
  return write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

IoStatus JunitReport::test_started(const TestDescriptor& /*descriptor*/) { return {}; }

IoStatus JunitReport::test_timed_out(const TestDescriptor& /*descriptor*/) { return {}; }

IoStatus JunitReport::test_finished(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                    std::optional<std::chrono::nanoseconds> duration,
                                    std::string_view output, const RunState& /*state*/) {
  const std::string time = seconds_text(duration.value_or(std::chrono::nanoseconds{0}));
  const auto head = [&] { return testcase_head(descriptor.name, descriptor.test_kind, "", time); };
  const auto failed_element = [&](std::string_view failure) {
    std::string element = head() + ">";
    element += failure;
    if (!output.empty()) element += system_out(output);
    element += "</testcase>";
    return element;
  };

  std::string element;
  if (std::holds_alternative<outcome::Passed>(outcome)) {
    element = head();
    if (!output.empty() && show_output_) {
      element += '>';
      element += system_out(output);
      element += "</testcase>";
    } else {
      element += "/>";
    }
  } else if (std::holds_alternative<outcome::Failed>(outcome)) {
    element = failed_element("<failure type=\"assert\"/>");
  } else if (const auto* failed = std::get_if<outcome::FailedWithMessage>(&outcome)) {
    std::string failure = "<failure message=\"";
    failure += xml_attribute(failed->message);
    failure += "\" type=\"assert\"/>";
    element = failed_element(failure);
  } else if (std::holds_alternative<outcome::TimeLimitExceeded>(outcome)) {
    element = head() + "><failure type=\"timeout\"/></testcase>";
  } else if (const auto* bench = std::get_if<outcome::Benchmarked>(&outcome)) {
    element = testcase_head(descriptor.name, descriptor.test_kind, "benchmark::",
                            decimal_text(bench->samples.sum_ns)) +
              " />";
  } else if (const auto* ignored = std::get_if<outcome::Ignored>(&outcome);
             ignored && ignored->skip_reason) {
    // A test that skipped itself ran, so it has an element; one ignored
    // when it was compiled never ran, and has none.
    element = head() + "><skipped message=\"";
    element += xml_attribute(*ignored->skip_reason);
    element += "\"/>";
    if (!output.empty() && show_output_) element += system_out(output);
    element += "</testcase>";
  } else {
    return {};  // Ignored tests have no element.
  }
  pending_ += element;
  return {};
}

VerdictOrError JunitReport::run_finished(const RunState& state) {
  std::string document = "<testsuites>";
  document += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"";
  // The totals come from the run state, not from counting the gathered elements. Ignored tests
  // therefore appear in the skipped count although they have no testcase.
  document += count_text(state.failed);
  document += "\" tests=\"";
  document += count_text(state.total);
  document += "\" skipped=\"";
  document += count_text(state.ignored);
  document += "\" >";
  // The elements go out where they lie rather than through a copy, which
  // would hold every finished test twice at the end of a long run.
  const std::string_view pieces[] = {document, pending_,
                                     "<system-out/><system-err/></testsuite></testsuites>\n"};
  for (const std::string_view piece : pieces) {
    if (IoStatus status = sink_->write(piece); !status.ok()) return status.error();
  }
  // Swapping with an empty string gives the buffer's memory back, which clear() need not do. It
  // happens only after all pieces were written, as the views above point into this buffer.
  std::string().swap(pending_);
  if (IoStatus status = sink_->flush(); !status.ok()) return status.error();
  // The verdict is true when no test failed; an output error returns earlier as an error, never as
  // a failed verdict.
  return state.failed == 0;
}

}  // namespace kalu_test
