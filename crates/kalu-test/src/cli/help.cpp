/*
 * Builds the help text as one string from three pieces in a fixed order: a usage line with the
 * option rows from render_options, the constant paragraphs, then the attribute list. The
 * paragraphs end with the heading and blank line that introduce that list, so the last two pieces
 * must stay adjacent. Nothing is printed here; the caller writes the returned string.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cli/option_table.hpp"
#include "cli/runner_options.hpp"
#include "platform/utf8.hpp"

namespace kalu_test {
namespace {

// Line breaks are placed by hand, because this text does not go through wrap_text.
constexpr std::string_view paragraphs =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

struct AttributeEntry {
  std::string_view marker;
  std::string_view explanation;
};

// How a test program declares its tests (see kalu_test/descriptor.hpp).
constexpr std::array<AttributeEntry, 4> attribute_entries{{
    {"kalu_test::test(\"name\", fn)", "Registers fn as a test to be run. fn takes no arguments."},
    {"kalu_test::bench(\"name\", fn)",
     "Registers fn as a benchmark. fn takes one argument, the benchmark timer "
     "(kalu_test::Bencher&)."},
    {".should_fail()",
     "Added to a test registration: the test passes only if its code fails with an assertion "
     "failure or an explicit failure. A text that the failure message must contain may be "
     "given, as in `.should_fail(\"foo\")`."},
    {".ignored()",
     "Added to a test registration: the runner ignores the test during normal runs. "
     "--ignored or --include-ignored run it."},
}};

// The explanations are wrapped so that no line is wider than this.
constexpr std::size_t attribute_line_width = 80;

std::string render_attributes() {
  std::size_t marker_width = 0;
  for (const AttributeEntry& entry : attribute_entries) {
    marker_width = std::max(marker_width, entry.marker.size() + 2);  // with backquotes
  }
  // The longest marker, the bench one, has 28 bytes, or 30 with backquotes, so explanations start
  // after 37 bytes and wrap at 80 - 37 = 43. The subtraction below is unsigned, so markers must
  // stay short enough to keep this column under 80.
  const std::size_t column = 4 + marker_width + 3;  // after " - "
  const std::string indent(column, ' ');

  std::string text;
  for (const AttributeEntry& entry : attribute_entries) {
    text += "    `";
    text += entry.marker;
    text += '`';
    // Lines up the dashes: ".ignored()" takes 12 bytes with its backquotes, so 18 spaces follow
    // it.
    text.append(marker_width - (entry.marker.size() + 2), ' ');
    text += " - ";
    bool first = true;
    for (const std::string& row : wrap_text(entry.explanation, attribute_line_width - column)) {
      if (!first) text += indent;
      text += row;
      text += '\n';
      first = false;
    }
  }
  return text;
}

}  // namespace

std::string render_help(std::string_view program_name) {
  const std::string brief = "Usage: " + utf8_lossy(program_name) + " [OPTIONS] [FILTERS...]";
  // The rows come from visible_runner_options(), while parse_run_options parses with
  // runner_options().
  std::string text = render_options(visible_runner_options(), brief);
  // render_options already ends its last row with a newline, so this leaves two blank lines.
  text += "\n\n";
  text += paragraphs;
  text += render_attributes();
  return text;
}

}  // namespace kalu_test
