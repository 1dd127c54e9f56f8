/*
 * Builds the text pieces of console test reports and writes the closing parts to a sink. The text
 * builders only return strings, so their callers decide when a line goes out, while the section
 * and summary writers send their pieces in order and stop at the first failed write, leaving
 * earlier pieces already written. No state is kept between calls: everything comes from the
 * descriptors, entries and run state passed in.
 */
#include "reports/results_section.hpp"

#include <algorithm>
#include <vector>

#include "reports/console_output.hpp"
#include "reports/time_text.hpp"
#include "platform/utf8.hpp"

namespace kalu_test {
namespace {

// The order of the checks settles overlaps: an ignored test gets no label whatever else is set,
// and a test that expects a panic reads "should panic" even if it is also compile-only.
std::string_view mode_label(const TestDescriptor& descriptor) {
  if (descriptor.ignore) return {};
  if (descriptor.expectation.kind != ExpectationKind::MustPass) return "should panic";
  if (descriptor.expect_compile_failure) return "compile fail";
  if (descriptor.compile_only) return "compile";
  return {};
}

}  // namespace

bool is_aligned(const TestDescriptor& descriptor) noexcept {
  return descriptor.function.kind() == TestFunction::Kind::Benchmark;
}

std::string line_head_text(const TestDescriptor& descriptor, std::size_t name_width) {
  std::string out = "test ";
  out += descriptor.name;
  // The size check also guards the unsigned subtraction, which would wrap for a name longer than
  // the width. Widths count bytes: "ab" at width 5 gets three spaces, giving "test ab    ... ".
  if (is_aligned(descriptor) && descriptor.name.size() < name_width) {
    out.append(name_width - descriptor.name.size(), ' ');
  }
  if (const std::string_view label = mode_label(descriptor); !label.empty()) {
    out += " - ";
    out += label;
  }
  out += " ... ";
  return out;
}

std::string run_start_text(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
  std::string out = "\nrunning ";
  out += count_text(test_count);
  // Only 1 is singular, so an empty run reads "running 0 tests".
  out += test_count == 1 ? " test" : " tests";
  // Tests whether a seed is present, not its value, so a seed of 0 is still printed.
  if (shuffle_seed) {
    out += " (shuffle seed: ";
    out += count_text(*shuffle_seed);
    out += ')';
  }
  out += '\n';
  return out;
}

std::string timed_out_text(const TestDescriptor& descriptor) {
  std::string out = "test ";
  out += descriptor.name;
  out += " has been running for over 60 seconds\n";
  return out;
}

std::string discovered_text(const TestDescriptor& descriptor, std::string_view kind_word) {
  std::string line(descriptor.name);
  line += ": ";
  line += kind_word;
  line += '\n';
  return line;
}

IoStatus write_results_section(ConsoleSink& sink, std::string_view section_name,
                               std::span<const TestResultEntry> entries) {
  std::string header = "\n";
  header += section_name;
  header += ":\n";
  if (IoStatus status = write_text(sink, header); !status.ok()) return status;

  // Views are collected so that sorting the names later leaves the entries, and thus the output
  // blocks, in list order.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  bool any_output = false;
  for (const TestResultEntry& entry : entries) {
    names.push_back(entry.descriptor.name);
    any_output = any_output || !entry.output.empty();
  }
  // The block goes out entry by entry, flushed once as a whole: a test may
  // have printed hundreds of megabytes, and a block built first would hold
  // them all a second time.
  if (any_output) {
    // Written only when some entry has output; otherwise the two headers follow each other
    // directly.
    if (IoStatus status = write_text(sink, "\n"); !status.ok()) return status;
    for (const TestResultEntry& entry : entries) {
      if (entry.output.empty()) continue;
      std::string head = "---- ";
      head += entry.descriptor.name;
      head += " stdout ----\n";
      if (IoStatus status = sink.write(head); !status.ok()) return status;
      // Valid text, the usual case, goes out as it is, without a copy.
      IoStatus written = is_valid_utf8(entry.output) ? sink.write(entry.output)
                                                     : sink.write(utf8_lossy(entry.output));
      if (!written.ok()) return written;
      // Added even when the output already ends in a newline, so the next block's head starts on a
      // fresh line.
      if (IoStatus status = sink.write("\n"); !status.ok()) return status;
    }
    if (IoStatus status = sink.flush(); !status.ok()) return status;
  }

  if (IoStatus status = write_text(sink, header); !status.ok()) return status;
  // string_view compares by unsigned bytes (char_traits<char>::compare), so
  // non-ASCII names sort after ASCII ones.
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    std::string line = "    ";
    line += name;
    line += '\n';
    if (IoStatus status = write_text(sink, line); !status.ok()) return status;
  }
  return {};
}

VerdictOrError write_summary(ConsoleSink& sink, bool colored, const RunState& state) {
  if (IoStatus status = write_text(sink, "\ntest result: "); !status.ok()) return status.error();
  // Only the failed count decides the verdict, so a run where everything was ignored or filtered
  // out still passes.
  const bool passed = state.failed == 0;
  IoStatus word = passed ? write_colored(sink, colored, "ok", Color::Green)
                         : write_colored(sink, colored, "FAILED", Color::Red);
  if (!word.ok()) return word.error();

  std::string counts = ". ";
  counts += count_text(state.passed) + " passed; ";
  counts += count_text(state.failed) + " failed; ";
  counts += count_text(state.ignored) + " ignored; ";
  counts += count_text(state.measured) + " measured; ";
  counts += count_text(state.filtered_out) + " filtered out";
  if (IoStatus status = write_text(sink, counts); !status.ok()) return status.error();
  if (state.run_time) {
    if (IoStatus status = write_text(sink, "; finished in " + run_time_text(*state.run_time));
        !status.ok()) {
      return status.error();
    }
  }
  if (IoStatus status = write_text(sink, "\n\n"); !status.ok()) return status.error();
  // Failed tests are a normal false verdict; the error alternative is returned only when a write
  // fails.
  return passed;
}

}  // namespace kalu_test
