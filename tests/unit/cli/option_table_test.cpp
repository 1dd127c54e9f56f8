/*
 * Exercises the option table from registration through parsing to rendering. Most parse tests
 * share one sample table and turn each result into a single line, so success and failure fit in
 * the same list of cases. The registration tests check which names are refused and what is stored
 * for accepted ones. The last group covers word wrapping alone and then whole option rows, whose
 * descriptions follow the same wrapping rules.
 */
#include "cli/option_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kalu_test {
namespace {

// A table shaped like the runner's: flags with and without short names, a
// single value, a repeatable value and a short-only value option.
OptionTable sample_table() {
  // The registration order matters to the tests: dump lists options in this order, and the
  // repetition check reports the first offender in it. Moving an entry changes expected texts
  // below.
  OptionTable table;
  table.add_flag("", "list", "List")
      .add_flag("h", "help", "Help")
      .add_value("", "test-threads", "Threads", "n")
      .add_repeatable("", "skip", "Skip", "FILTER")
      .add_flag("q", "quiet", "Quiet")
      .add_value("Z", "", "Unstable", "opt")
      .add_flag("", "exact", "Exact");
  return table;
}

// One line per used option in table order, then the free arguments:
// "help=[given] skip=[a|b] free=[x|]".
std::string dump(const OptionTable& table, const ParseResult& result) {
  // A failure is shown by its message alone, so a case expects either such a message or the
  // listing built below.
  if (const auto* failure = std::get_if<ParseFailure>(&result)) return failure->message();
  const auto& parsed = std::get<ParsedCommandLine>(result);
  std::string text;
  for (const OptionSpec& option : table.options()) {
    // An option without a long name, such as "Z", is looked up and printed by its short name.
    const std::string& name = option.long_name.empty() ? option.short_name : option.long_name;
    const auto& occurrences = parsed.occurrences(name);
    if (occurrences.empty()) continue;
    text += name + "=[";
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      if (i != 0) text += '|';
      // An occurrence without a value prints "given", while an empty value prints nothing. This
      // keeps "--test-threads=", shown as "test-threads=[]", distinct from a flag, shown as
      // "help=[given]".
      text += occurrences[i] ? *occurrences[i] : "given";
    }
    text += "] ";
  }
  text += "free=[";
  for (std::size_t i = 0; i < parsed.free.size(); ++i) {
    if (i != 0) text += '|';
    text += parsed.free[i];
  }
  return text + "]";
}

// One command line without the program name, and the exact text dump must give for it.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected;
};

// An option that needs a value takes the next argument whatever it looks like, so "--skip --"
// stores "--" and does not end the options. In a cluster the first value option takes the rest:
// "-Zq" gives Z the value "q", while "-qZ v" sets quiet and then reads "v". Repetition is judged
// only after the whole walk, so "-q -q --bogus" reports the unknown option, and "--exact --exact
// -q -q --list --list" reports "list", the earliest in the table.
TEST(ParseArguments, WalksArgumentsAsSpecified) {
  const std::vector<ParseCase> cases = {
      {"nothing", {}, "free=[]"},
      {"dash and empty are free", {"-", ""}, "free=[-|]"},
      {"free and options mix", {"a", "-h", "b"}, "help=[given] free=[a|b]"},
      {"double dash ends options", {"x", "--", "-h", "--", "--list"}, "free=[x|-h|--|--list]"},
      {"double dash alone", {"--"}, "free=[]"},
      {"long flag", {"--list"}, "list=[given] free=[]"},
      {"long flag with value", {"--list="}, "Option 'list' does not take an argument"},
      {"long flag with text", {"--help=yes"}, "Option 'help' does not take an argument"},
      {"attached empty value", {"--test-threads="}, "test-threads=[] free=[]"},
      {"attached value split at first =", {"--skip=a=b"}, "skip=[a=b] free=[]"},
      {"value in next argument", {"--test-threads", "4"}, "test-threads=[4] free=[]"},
      {"value consumes an option", {"--test-threads", "--list"}, "test-threads=[--list] free=[]"},
      {"value consumes double dash", {"--skip", "--"}, "skip=[--] free=[]"},
      {"value missing at end", {"--skip"}, "Argument to option 'skip' missing"},
      {"empty long name", {"--=x"}, "Unrecognized option: ''"},
      {"unknown long option", {"--foo=bar"}, "Unrecognized option: 'foo'"},
      {"no abbreviations", {"--hel"}, "Unrecognized option: 'hel'"},
      {"no case folding", {"--HELP"}, "Unrecognized option: 'HELP'"},
      {"three dashes", {"---list"}, "Unrecognized option: '-list'"},
      {"one-byte long name is short", {"--h"}, "help=[given] free=[]"},
      {"one-byte long name q", {"--q"}, "quiet=[given] free=[]"},
      {"one-byte long flag with value", {"--h=1"}, "Option 'h' does not take an argument"},
      {"one-byte long value option", {"--Z=v"}, "Z=[v] free=[]"},
      {"one-byte long value missing", {"--Z"}, "Argument to option 'Z' missing"},
      {"one-byte long name unknown", {"--x"}, "Unrecognized option: 'x'"},
      {"short flag", {"-h"}, "help=[given] free=[]"},
      {"short flags clustered", {"-hq"}, "help=[given] quiet=[given] free=[]"},
      {"unknown short", {"-x"}, "Unrecognized option: 'x'"},
      {"unknown short in cluster", {"-hx"}, "Unrecognized option: 'x'"},
      {"equals after a short flag", {"-h=1"}, "Unrecognized option: '='"},
      {"non-ASCII short name", {"-\xC3\xA9"}, "Unrecognized option: '\xC3\xA9'"},
      {"short value takes the rest", {"-Zabc"}, "Z=[abc] free=[]"},
      {"short value keeps the =", {"-Z=abc"}, "Z=[=abc] free=[]"},
      {"short value in next argument", {"-Z", "abc"}, "Z=[abc] free=[]"},
      {"short value takes a dash argument", {"-Z", "-h"}, "Z=[-h] free=[]"},
      {"short value missing", {"-Z"}, "Argument to option 'Z' missing"},
      {"flag then value in cluster", {"-qZ", "v"}, "quiet=[given] Z=[v] free=[]"},
      {"value ends the cluster", {"-Zq"}, "Z=[q] free=[]"},
      {"repeatable", {"--skip=a", "--skip", "b", "--skip="}, "skip=[a|b|] free=[]"},
      {"repeated flag", {"-q", "-q"}, "Option 'quiet' given more than once"},
      {"repeated flag in a cluster", {"-qq"}, "Option 'quiet' given more than once"},
      {"repeated under both names", {"--quiet", "-q"}, "Option 'quiet' given more than once"},
      {"repeated short-only option", {"-Z", "a", "-Z", "b"}, "Option 'Z' given more than once"},
      {"repeated long-only option", {"--exact", "--exact"}, "Option 'exact' given more than once"},
      {"repetitions checked in table order",
       {"--exact", "--exact", "-q", "-q", "--list", "--list"},
       "Option 'list' given more than once"},
      {"walk failure wins over repetition",
       {"-q", "-q", "--bogus"},
       "Unrecognized option: 'bogus'"},
      {"first walk failure wins", {"--bogus", "--skip"}, "Unrecognized option: 'bogus'"},
      {"options after double dash are free", {"--", "--bogus", "-q", "-q"}, "free=[--bogus|-q|-q]"},
  };
  const OptionTable table = sample_table();
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(table, parse_arguments(table, c.args)), c.expected);
  }
}

// The stored name has neither dashes nor attached value: "--nope=1" gives "nope". A repeated
// option goes by its long name even if written short, so "-qq" gives "quiet".
TEST(ParseArguments, FailureCarriesKindAndWrittenName) {
  const OptionTable table = sample_table();
  const struct {
    std::vector<std::string> args;
    ParseFailure expected;
  } cases[] = {
      {{"--nope=1"}, {ParseFailureKind::UnknownOption, "nope"}},
      {{"--skip"}, {ParseFailureKind::MissingValue, "skip"}},
      {{"--list=1"}, {ParseFailureKind::ValueNotAllowed, "list"}},
      {{"-qq"}, {ParseFailureKind::RepeatedOption, "quiet"}},
  };
  for (const auto& c : cases) {
    const ParseResult result = parse_arguments(table, c.args);
    // The assertion must come before std::get, which throws if the variant holds the other
    // alternative. The message uses the first argument, so each case needs at least one.
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result)) << c.args.front();
    EXPECT_EQ(std::get<ParseFailure>(result), c.expected);
  }
}

// Three situations are kept apart: an option that was given, a registered one that was not, which
// answers false, nullopt or an empty list, and a name the table does not know, which throws.
TEST(ParseArguments, QueriesAnswerUnderEitherName) {
  const OptionTable table = sample_table();
  const std::vector<std::string> args = {"--skip", "b", "-h", "--skip=a", "--test-threads=3", "f"};
  const ParseResult result = parse_arguments(table, args);
  ASSERT_TRUE(std::holds_alternative<ParsedCommandLine>(result));
  const auto& parsed = std::get<ParsedCommandLine>(result);

  EXPECT_TRUE(parsed.present("h"));
  EXPECT_TRUE(parsed.present("help"));
  EXPECT_FALSE(parsed.present("q"));
  EXPECT_FALSE(parsed.present("quiet"));
  EXPECT_EQ(parsed.count("skip"), 2u);
  // With several occurrences value_of returns the first one written, "b", while values_of keeps
  // both in command line order, not sorted.
  EXPECT_EQ(parsed.value_of("skip"), "b");
  EXPECT_EQ(parsed.values_of("skip"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(parsed.value_of("test-threads"), "3");
  EXPECT_EQ(parsed.value_of("Z"), std::nullopt);
  EXPECT_TRUE(parsed.values_of("Z").empty());
  EXPECT_EQ(parsed.value_of("help"), std::nullopt);  // a flag has no value
  EXPECT_EQ(parsed.free, std::vector<std::string>{"f"});
  // The cast to void marks the result as deliberately unused; only the exception matters.
  EXPECT_THROW((void)parsed.present("no-such-option"), std::logic_error);
}

TEST(ParseArguments, KeepsOrderOverManyArguments) {
  // Thousands of filters and skips, as a generated command line may hold.
  const OptionTable table = sample_table();
  // Filters and skips alternate, 40000 arguments in all, so each list must keep its own order
  // although its entries are never neighbours. The sampled positions, one inside and one at the
  // end, would show a lost or moved entry.
  std::vector<std::string> args;
  for (int i = 0; i < 20000; ++i) {
    args.push_back("filter" + std::to_string(i));
    args.push_back("--skip=s" + std::to_string(i));
  }
  const ParseResult result = parse_arguments(table, args);
  ASSERT_TRUE(std::holds_alternative<ParsedCommandLine>(result));
  const auto& parsed = std::get<ParsedCommandLine>(result);
  ASSERT_EQ(parsed.free.size(), 20000u);
  const std::vector<std::string> skips = parsed.values_of("skip");
  ASSERT_EQ(skips.size(), 20000u);
  EXPECT_EQ(parsed.free[12345], "filter12345");
  EXPECT_EQ(skips[19999], "s19999");
}

// Name lengths count characters, not bytes: the two-byte C3 A9 is a single character and so is
// refused as a long name. Each bad pair is tried as a flag and as a value option, since both must
// obey the same rules.
TEST(OptionTable, RejectsRegistrationsThatBreakTheNamingRules) {
  const struct {
    const char* name;
    const char* short_name;
    const char* long_name;
  } bad[] = {
      {"no name", "", ""},
      {"two-character short name", "ab", "long"},
      {"one-character long name", "", "x"},
      {"one non-ASCII character as long name", "", "\xC3\xA9"},
      {"long name with =", "", "a=b"},
      {"short name taken", "h", "other"},
      {"long name taken", "", "help"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    OptionTable table;
    // A new table holding just this entry is built for every case. It supplies the names that the
    // two "taken" cases collide with.
    table.add_flag("h", "help", "Help");
    EXPECT_THROW(table.add_flag(c.short_name, c.long_name, "d"), std::logic_error);
    EXPECT_THROW(table.add_value(c.short_name, c.long_name, "d", "V"), std::logic_error);
    // The size must still be 1 after both exceptions: a refused registration leaves no partial
    // entry behind.
    EXPECT_EQ(table.options().size(), 1u);
  }
}

// The three registrations cover a long-only flag, a short-only value and a repeatable value with
// both names. A flag has an empty hint, and a repeatable option has the same argument kind as a
// single value, differing only in its occurrence.
TEST(OptionTable, RecordsEachRegistrationInOrder) {
  OptionTable table;
  table.add_flag("", "alpha", "A")
      .add_value("b", "", "B", "HINT")
      .add_repeatable("\xC3\xA9", "gamma", "G", "X");
  const auto options = table.options();
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].long_name, "alpha");
  EXPECT_EQ(options[0].hint, "");
  EXPECT_EQ(options[0].argument, ArgumentKind::Flag);
  EXPECT_EQ(options[0].occurrence, Occurrence::AtMostOnce);
  EXPECT_EQ(options[1].short_name, "b");
  EXPECT_EQ(options[1].hint, "HINT");
  EXPECT_EQ(options[1].argument, ArgumentKind::Value);
  EXPECT_EQ(options[1].occurrence, Occurrence::AtMostOnce);
  EXPECT_EQ(options[2].argument, ArgumentKind::Value);
  EXPECT_EQ(options[2].occurrence, Occurrence::Repeatable);
  EXPECT_TRUE(table.has_short_names());

  // A one-character non-ASCII short name is found in a cluster.
  const std::vector<std::string> args = {"-\xC3\xA9v"};
  const ParseResult result = parse_arguments(table, args);
  ASSERT_TRUE(std::holds_alternative<ParsedCommandLine>(result));
  EXPECT_EQ(std::get<ParsedCommandLine>(result).value_of("gamma"), "v");
}

// Rows are expected without indent or newline; those are added when options are rendered.
struct WrapCase {
  const char* name;
  std::string text;
  std::vector<std::string> rows;
};

// The limit counts the joining space: 49 + 1 + 4 = 54 bytes stay on one row, and a fifth "b" moves
// that word to the next. A word longer than the limit is not split but gets a row to itself. The
// no-break space U+00A0 separates words like any other space, and text without words gives no rows
// at all.
TEST(WrapText, PlacesWordsGreedily) {
  const std::string long_word(60, 'w');
  const std::vector<WrapCase> cases = {
      {"empty", "", {}},
      {"only white space", " \n \t\n", {}},
      {"one word", "word", {"word"}},
      {"runs of spaces collapse", "a    b\t\tc", {"a b c"}},
      {"white space at both ends", "  \n  a b  \n  ", {"a b"}},
      {"each line a new row", "a\nb", {"a", "b"}},
      {"empty lines give no row", "a\n\n   \nb", {"a", "b"}},
      {"CR before LF dropped",
       "first line\r\nsecond\r\n\r\nthird",
       {"first line", "second", "third"}},
      // 54 bytes exactly fit; one more byte moves the word.
      {"exactly the limit", std::string(49, 'a') + " bbbb", {std::string(49, 'a') + " bbbb"}},
      {"one past the limit", std::string(49, 'a') + " bbbbb", {std::string(49, 'a'), "bbbbb"}},
      {"long word alone", long_word, {long_word}},
      {"long word between words", "a " + long_word + " b", {"a", long_word, "b"}},
      {"unicode spaces separate words",
       "a\xC2\xA0"
       "b\xE2\x80\x83"
       "c",
       {"a b c"}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_text(c.text, 54), c.rows);
  }
}

// Each case owns its table, since the layout of a row depends on the other options in the same
// table.
struct RowCase {
  const char* name;
  OptionTable table;
  std::string expected_rows;  // everything after "Options:\n"
};

// The name part is measured against column 24, and a long flag's name includes a trailing space.
// With 16 letters that makes 4 + 2 + 16 + 1 = 23, which is padded; with 17 it reaches 24 and the
// description moves down. A value option ends with its hint and has no such space, so "    -Z
// unstable-options" is 23 bytes and still shares its row.
TEST(RenderOptions, LaysOutRows) {
  const std::string indent(24, ' ');
  const std::string long_word(60, 'x');
  std::vector<RowCase> cases;
  cases.push_back({"short and long flag",
                   OptionTable().add_flag("h", "help", "Display this message"),
                   "    -h, --help          Display this message\n"});
  cases.push_back({"short-only value",
                   OptionTable().add_value("Z", "", "Unstable", "unstable-options"),
                   "    -Z unstable-options Unstable\n"});
  cases.push_back({"short-only flag", OptionTable().add_flag("v", "", "Verbose"),
                   "    -v                  Verbose\n"});
  // One short name anywhere in the table shifts long-only rows by four columns, the width of "-h,
  // ", so that the long names line up.
  cases.push_back(
      {"long-only rows indent when a short name exists",
       OptionTable().add_flag("h", "help", "Help").add_value("", "logfile", "Log", "PATH"),
       "    -h, --help          Help\n"
       "        --logfile PATH  Log\n"});
  // Without any short name there is nothing to line up with, and the same option starts at column
  // 4.
  cases.push_back({"long-only rows without short names",
                   OptionTable().add_value("", "logfile", "Log", "PATH"),
                   "    --logfile PATH      Log\n"});
  cases.push_back({"names of 23 bytes are padded",
                   OptionTable().add_flag("", "abcdefghijklmnop", "D"),
                   "    --abcdefghijklmnop  D\n"});
  cases.push_back({"names of exactly 24 bytes break, keeping the trailing space",
                   OptionTable().add_flag("", "abcdefghijklmnopq", "D"),
                   "    --abcdefghijklmnopq \n" + indent + "D\n"});
  // The name part is 8 + 2 + 12 + 1 + 9 = 32 bytes, well past the column, so the row ends right
  // after the hint with no trailing space.
  cases.push_back({"long value names break",
                   OptionTable()
                       .add_flag("h", "help", "H")
                       .add_value("", "test-threads", "Number", "n_threads"),
                   "    -h, --help          H\n"
                   "        --test-threads n_threads\n" +
                       indent + "Number\n"});
  // Line breaks in a description start new rows, but its empty line vanishes and the spaces used
  // to align "=" collapse to one. Aligned columns inside a description therefore do not survive.
  cases.push_back(
      {"description lines each on a row",
       OptionTable().add_value("", "color", "Pick:\nauto   = a;\n\nnever  = n;", "WHEN"),
       "    --color WHEN        Pick:\n" + indent + "auto = a;\n" + indent + "never = n;\n"});
  // The final CRLF must add no row, and no carriage return may reach the output.
  cases.push_back({"CRLF in a description", OptionTable().add_flag("", "crlf", "one\r\ntwo\r\n"),
                   "    --crlf              one\n" + indent + "two\n"});
  // The 60-byte word overflows its row instead of being cut, and the short words before and after
  // it end up on rows of their own.
  cases.push_back({"word longer than 54 bytes",
                   OptionTable().add_flag("", "long", "a " + long_word + " b"),
                   "    --long              a\n" + indent + long_word + "\n" + indent + "b\n"});
  // The padding up to column 24 stays even with nothing to follow it, so this row ends in spaces.
  cases.push_back(
      {"empty description", OptionTable().add_flag("", "bare", ""), "    --bare              \n"});
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The brief is expected unchanged in front of the heading, with one empty line between them.
    EXPECT_EQ(render_options(c.table, "Usage: x"), "Usage: x\n\nOptions:\n" + c.expected_rows);
  }
}

// The newline that otherwise ends the last row is still written when there are no rows, so the
// text closes with an empty line after the heading.
TEST(RenderOptions, EmptyTableGivesHeadingOnly) {
  EXPECT_EQ(render_options(OptionTable(), "brief"), "brief\n\nOptions:\n\n");
}

}  // namespace
}  // namespace kalu_test
