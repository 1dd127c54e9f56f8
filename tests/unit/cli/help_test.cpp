/*
 * Checks the rendered command line help from two sides. One golden comparison fixes every byte,
 * while the other help tests pick out rows, section order, the hidden alias, odd program names and
 * the attribute table, so that a failure points at the rule that broke. The last two tests leave
 * the text alone and examine the option tables, the visible one and the one used for parsing. A
 * changed option therefore usually needs edits in the golden file, in the row fragments or counts,
 * and in the expected table together.
 */
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "cli/option_table.hpp"
#include "cli/runner_options.hpp"

namespace kalu_test {
namespace {

// The golden help is rendered for this program name.
constexpr std::string_view golden_program = "./kalu-target";

// The directory comes from KALU_UNIT_TEST_DIR, which has to be defined for this code to compile.
// Reading and regenerating share this path, so both act on the same file.
std::string golden_path() { return std::string(KALU_UNIT_TEST_DIR) + "/golden/help.txt"; }

// Splits at '\n' and drops it. A final newline adds no empty entry, but empty lines inside the
// text are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Set KALU_REGENERATE_GOLDEN=1 to rewrite the golden file from the current
// rendering; review the diff before keeping it.
TEST(Help, MatchesTheGoldenFileByteForByte) {
  const std::string help = render_help(golden_program);
  if (ProcessEnvironment().text("KALU_REGENERATE_GOLDEN") == "1") {
    // Binary mode here and in the read below keeps newline bytes untranslated on every platform;
    // without it the comparison would not be byte for byte.
    std::ofstream file(golden_path(), std::ios::binary | std::ios::trunc);
    file << help;
    ASSERT_TRUE(file.good()) << golden_path();
    // Skipping returns from the test, so a regenerating run never reports a pass by comparing the
    // text with what it has just written.
    GTEST_SKIP() << "regenerated " << golden_path();
  }
  std::ifstream file(golden_path(), std::ios::binary);
  ASSERT_TRUE(file.is_open()) << golden_path();
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream buffer iterators also keep white space, which formatted reading would
  // skip.
  const std::string golden((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(help, golden);
}

// Each fragment begins with the newline that ends the previous line and closes with its own. A
// match thus proves that the name starts at its exact column and that the description breaks at
// just these places.
TEST(Help, ShowsTheRowsOfTheRunnerOptions) {
  const std::string help = render_help(golden_program);
  // Descriptions start at column 24. "    -h, --help" takes 14 bytes and is padded with 10 spaces,
  // while a name part too long for that puts its description on the next line behind this indent.
  const std::string indent(24, ' ');
  const std::vector<std::string> rows = {
      "\n    -h, --help          Display this message\n",
      "\n        --logfile PATH  Write logs to the specified file (deprecated)\n",
      "\n        --color auto|always|never\n" + indent + "Configure coloring of output:\n" +
          indent + "auto = colorize if stdout is a tty and tests are run\n" + indent +
          "on serially (default);\n" + indent + "always = always colorize output;\n" + indent +
          "never = never colorize output;\n",
      "\n        --test-threads n_threads\n" + indent +
          "Number of threads used for running tests in parallel\n",
      "\n    -q, --quiet         Display one character per test instead of one line.\n" + indent +
          "Alias to --format=terse\n",
      "\n    -Z unstable-options Enable the flags reserved for experimental builds:\n" + indent +
          "unstable-options = Allow use of experimental features\n",
      // Flags whose names reach column 24 keep the space after the name.
      "\n        --force-run-in-process \n" + indent +
          "Force tests to run inside the runner's own process,\n" + indent +
          "even when a failure would abort the process\n",
      // Empty description lines give no row.
      "\n        --report-time   Show execution time of each test.\n" + indent +
          "Threshold values for colorized output can be\n" + indent + "configured via\n" + indent +
          "`KALU_TEST_TIME_UNIT`, `KALU_TEST_TIME_INTEGRATION`\n" + indent + "and\n" + indent +
          "`KALU_TEST_TIME_DOCTEST` environment variables.\n" + indent +
          "Expected format of environment variable is\n" + indent +
          "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n" + indent +
          "Durations must be specified in milliseconds, e.g.\n" + indent +
          "`500,2000` means that the warn time\n" + indent +
          "is 0.5 seconds, and the critical time is 2 seconds.\n" + indent +
          "Not available for --format=terse\n",
      "\n        --ensure-time   Treat excess of the test execution time limit as\n" + indent +
          "error.\n" + indent +
          // Exactly 54 bytes: still one row.
          "Threshold values for this option can be configured via\n" + indent +
          "`KALU_TEST_TIME_UNIT`, `KALU_TEST_TIME_INTEGRATION`\n" + indent + "and\n" + indent +
          "`KALU_TEST_TIME_DOCTEST` environment variables.\n" + indent +
          "Expected format of environment variable is\n" + indent +
          "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n" + indent +
          "`CRITICAL_TIME` here means the limit that should not\n" + indent +
          "be exceeded by test.\n",
  };
  for (const std::string& row : rows) {
    // A failed search would print only two positions, so the trace supplies the row that was not
    // found.
    SCOPED_TRACE(row);
    EXPECT_NE(help.find(row), std::string::npos);
  }
}

TEST(Help, HasTheSectionsInOrder) {
  const std::string help = render_help("prog");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(help.rfind("Usage: prog [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);

  // Two empty lines between the last option row and the paragraphs.
  const std::size_t filter = help.find("The FILTER string");
  ASSERT_NE(filter, std::string::npos);
  // The checks below read up to four bytes before the paragraph, so a smaller position would wrap
  // around and index outside the text.
  ASSERT_GE(filter, 4u);
  // The first newline ends the last option row and the other two are the empty lines. The next
  // check requires a different byte before them, which rules out a third empty line.
  EXPECT_EQ(help.substr(filter - 3, 3), "\n\n\n");
  EXPECT_NE(help[filter - 4], '\n');
  EXPECT_NE(help.find(std::string(24, ' ') + "generator with SEED\n\n\nThe FILTER string"),
            std::string::npos);

  // One row per visible option between "Options:" and the paragraphs.
  const std::size_t options = help.find("Options:\n") + 9;
  int rows = 0;
  for (const std::string& line : lines_of(help.substr(options, filter - options))) {
    // A row with a short name has its dash at column 4, and a long-only row has its dashes at
    // column 8. Continuation lines are blank up to column 24 and match neither, so wrapped
    // descriptions do not raise the count.
    if (line.rfind("    -", 0) == 0 || line.rfind("        --", 0) == 0) ++rows;
  }
  EXPECT_EQ(rows, 23);

  const std::size_t attributes = help.find("\nTest Attributes:\n\n    `");
  // This check is needed beside the next one: a failed search gives npos, the largest value, which
  // would satisfy the order check by itself.
  EXPECT_NE(attributes, std::string::npos);
  EXPECT_LT(filter, attributes);
  EXPECT_EQ(help.back(), '\n');
}

TEST(Help, HidesTheDeprecatedCaptureAlias) {
  const std::string help = render_help("prog");
  // The hyphen keeps "--no-capture" from containing "nocapture", so this search finds the alias
  // alone and the next line can still demand the current spelling.
  EXPECT_EQ(help.find("nocapture"), std::string::npos);
  EXPECT_NE(help.find("--no-capture "), std::string::npos);
}

// Renders twice in one process, so state carried over from one call to the next would show as a
// difference.
TEST(Help, IsDeterministic) {
  EXPECT_EQ(render_help("prog"), render_help("prog"));
  EXPECT_EQ(render_help(golden_program), render_help(golden_program));
}

// The byte FF can never occur in valid UTF-8 and must come out as the replacement character
// U+FFFD, bytes EF BF BD. The literals are split before "b" because a hex escape would otherwise
// take that letter as another digit.
TEST(Help, ShowsAProgramNameThatIsNotUtf8AsText) {
  EXPECT_EQ(render_help("a\xFF"
                        "b")
                .rfind("Usage: a\xEF\xBF\xBD"
                       "b [OPTIONS] [FILTERS...]\n",
                       0),
            0u);
}

TEST(Help, LinesUpTheTestAttributes) {
  const std::string help = render_help("prog");
  const std::size_t start = help.find("Test Attributes:\n\n");
  ASSERT_NE(start, std::string::npos);
  // 18 is the length of the heading with its two newlines. The section runs to the end of the
  // help, so the comparison below also fails if anything is added after it.
  const std::string section = help.substr(start + 18);
  // Column 37 follows from the longest name: the bench entry fills 4 + 30 = 34 bytes, and " - "
  // adds 3. A longer entry would shift this width and the offsets in the loop below.
  const std::string column(37, ' ');
  EXPECT_EQ(
      section,
      "    `kalu_test::test(\"name\", fn)`  - Registers fn as a test to be run. fn takes\n" +
          column + "no arguments.\n" +
          "    `kalu_test::bench(\"name\", fn)` - Registers fn as a benchmark. fn takes one\n" +
          column + "argument, the benchmark timer\n" + column + "(kalu_test::Bencher&).\n" +
          "    `.should_fail()`               - Added to a test registration: the test\n" + column +
          "passes only if its code fails with an\n" + column +
          "assertion failure or an explicit failure. A\n" + column +
          "text that the failure message must contain\n" + column +
          "may be given, as in `.should_fail(\"foo\")`.\n" +
          "    `.ignored()`                   - Added to a test registration: the runner\n" +
          column + "ignores the test during normal runs.\n" + column +
          "--ignored or --include-ignored run it.\n");
  for (const std::string& line : lines_of(section)) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), 80u);
    // A line that opens with a backquote at column 4 starts an entry and must have its dash at 34.
    // The others must be blank for exactly 37 columns, neither more nor less.
    if (line.rfind("    `", 0) == 0) {
      EXPECT_EQ(line.substr(34, 3), " - ");
    } else {
      EXPECT_EQ(line.substr(0, 37), column);
      EXPECT_NE(line[37], ' ');
    }
  }
}

// The comparison goes by index, so the alias has to stay last in the parse table. An option added
// after it, or in only one of the tables, breaks the match.
TEST(RunnerOptions, VisibleTableIsTheParseTableWithoutTheAlias) {
  const auto visible = visible_runner_options().options();
  const auto all = runner_options().options();
  // The sizes are asserted before the loop and the fixed index 23 use them, so a short table ends
  // the test instead of being read past its end.
  ASSERT_EQ(visible.size(), 23u);
  ASSERT_EQ(all.size(), 24u);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    EXPECT_EQ(all[i].long_name, visible[i].long_name);
    EXPECT_EQ(all[i].description, visible[i].description);
  }
  EXPECT_EQ(all[23].long_name, "nocapture");
  EXPECT_EQ(all[23].description, "Deprecated, use `--no-capture`");
  EXPECT_EQ(all[23].argument, ArgumentKind::Flag);
}

// The expected entries stand in registration order, because they are matched by position. Only
// "skip" may be repeated, and the options with a hint are exactly those that take a value.
TEST(RunnerOptions, RegistersEachOptionWithItsKind) {
  const struct {
    const char* name;
    ArgumentKind argument;
    Occurrence occurrence;
    const char* hint;
  } expected[] = {
      {"include-ignored", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"ignored", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"force-run-in-process", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"exclude-should-panic", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"test", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"bench", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"list", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"fail-fast", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"help", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"logfile", ArgumentKind::Value, Occurrence::AtMostOnce, "PATH"},
      {"no-capture", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"test-threads", ArgumentKind::Value, Occurrence::AtMostOnce, "n_threads"},
      {"skip", ArgumentKind::Value, Occurrence::Repeatable, "FILTER"},
      {"quiet", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"exact", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"color", ArgumentKind::Value, Occurrence::AtMostOnce, "auto|always|never"},
      {"format", ArgumentKind::Value, Occurrence::AtMostOnce, "pretty|terse|json|junit"},
      {"show-output", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"Z", ArgumentKind::Value, Occurrence::AtMostOnce, "unstable-options"},
      {"report-time", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"ensure-time", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"shuffle", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
      {"shuffle-seed", ArgumentKind::Value, Occurrence::AtMostOnce, "SEED"},
      {"nocapture", ArgumentKind::Flag, Occurrence::AtMostOnce, ""},
  };
  const auto options = runner_options().options();
  ASSERT_EQ(options.size(), std::size(expected));
  for (std::size_t i = 0; i < options.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const OptionSpec& option = options[i];
    // "Z" has no long name, so its short name identifies it here.
    EXPECT_EQ(option.long_name.empty() ? option.short_name : option.long_name, expected[i].name);
    EXPECT_EQ(option.argument, expected[i].argument);
    EXPECT_EQ(option.occurrence, expected[i].occurrence);
    EXPECT_EQ(option.hint, expected[i].hint);
  }
  // Positions 8 and 13 are "help" and "quiet" in the list above; inserting an option before them
  // means changing these numbers too.
  EXPECT_EQ(options[8].short_name, "h");
  EXPECT_EQ(options[13].short_name, "q");
}

}  // namespace
}  // namespace kalu_test
