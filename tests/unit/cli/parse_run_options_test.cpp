/*
 * Feeds argument lists and made-up settings to parse_run_options and checks which alternative of
 * ParseOutcome comes back, and with what contents. Table tests hand rows to check_case, which
 * builds an environment from the row, parses through run_parse with "prog" as program name, and
 * compares outcome and captured output. The standalone tests below cover what a row cannot
 * express: another program name, an empty argument list, the deprecation warning, a sink that
 * fails, and the position inside a fatal error. The last test counts how often settings are looked
 * up, so the order of the parsing steps is pinned both by which error wins and by which settings
 * stay unread.
 */
#include "cli/parse_run_options.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/environment.hpp"
#include "cli/help.hpp"
#include "reports/console_sink.hpp"

// Expected records are written with designated initializers naming only the
// fields that differ from the defaults; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kalu_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

using Env = std::vector<std::pair<std::string, std::string>>;

// The experimental override, so that "-Z unstable-options" opens the gate.
const std::pair<std::string, std::string> experimental{std::string(settings::experimental), "1"};

// Stands for FatalSettingError in the expected column. It carries the text alone because the real
// error also holds a source position, which a table row should not have to spell out;
// FatalSettingErrorCarriesOurPosition looks at that part.
struct Fatal {
  std::string message;
};

using Expected = std::variant<RunOptions, OptionError, Fatal, HelpRequest>;

// One table row: the inputs of a single parse and the one outcome it must give. The type held by
// expected selects the branch in check_case, so a row states the kind of result as well as its
// contents.
struct Case {
  const char* name;
  std::vector<std::string> args;  // without the program name
  // Settings present for this row. An entry with an empty value is not the same as no entry: an
  // empty capture setting turns capture off, while leaving it out keeps capture on.
  Env env;
  Expected expected;
};

// Builds the environment from the row alone, so a result cannot depend on the variables of the
// machine that runs the tests.
FakeEnvironment make_env(const Env& vars) {
  FakeEnvironment env;
  for (const auto& [name, value] : vars) env.set(name, value);
  return env;
}

// Puts the program name in front, since parse_run_options expects it as the first element. The
// vector is taken by value because of that insertion: the row's own list stays as written. Tests
// that care about the program name, or about having none, call parse_run_options directly.
ParseOutcome run_parse(std::vector<std::string> args, const Environment& env, StringSink& out,
                       StringSink& err) {
  args.insert(args.begin(), "prog");
  return parse_run_options(args, env, out, err);
}

// Turns an unexpected outcome into text for a failed assertion, with the message where there is
// one, so the log shows what came back instead of the expected kind.
std::string describe(const ParseOutcome& outcome) {
  if (std::holds_alternative<RunOptions>(outcome)) return "RunOptions";
  if (std::holds_alternative<HelpRequest>(outcome)) return "HelpRequest";
  if (const auto* error = std::get_if<OptionError>(&outcome))
    return "OptionError: " + error->message;
  // Reached once the other three alternatives are ruled out. A new alternative in ParseOutcome
  // needs its own test above, or this std::get would throw std::bad_variant_access.
  return "FatalSettingError: " + std::get<FatalSettingError>(outcome).message;
}

// Runs one row and compares kind first, contents second. What is demanded of the two sinks differs
// by kind: errors must leave both empty, help must fill the output, and a successful parse is not
// checked for output here because --logfile puts a warning on the error sink.
void check_case(const Case& c) {
  // The rows of a table share the assertions below, so a failure's line number does not tell them
  // apart; the trace adds the row's name to the message.
  SCOPED_TRACE(c.name);
  const FakeEnvironment env = make_env(c.env);
  StringSink out;
  StringSink err;
  const ParseOutcome outcome = run_parse(c.args, env, out, err);
  if (const auto* options = std::get_if<RunOptions>(&c.expected)) {
    // A failed ASSERT returns from check_case only, which keeps the following std::get from
    // throwing on the wrong alternative and still lets the caller's loop go on to the next row.
    ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome)) << describe(outcome);
    // Whole records are compared, so a field the row leaves out must still have its default. For
    // instance, the "list" row also fails if --list were to alter the report format.
    EXPECT_EQ(std::get<RunOptions>(outcome), *options);
  } else if (const auto* error = std::get_if<OptionError>(&c.expected)) {
    ASSERT_TRUE(std::holds_alternative<OptionError>(outcome)) << describe(outcome);
    EXPECT_EQ(std::get<OptionError>(outcome).message, error->message);
    // The parser hands the error text back in the outcome and prints nothing itself, so the caller
    // decides where the message goes.
    EXPECT_EQ(out.data, "");
    EXPECT_EQ(err.data, "");
  } else if (const auto* fatal = std::get_if<Fatal>(&c.expected)) {
    ASSERT_TRUE(std::holds_alternative<FatalSettingError>(outcome)) << describe(outcome);
    EXPECT_EQ(std::get<FatalSettingError>(outcome).message, fatal->message);
    EXPECT_EQ(out.data, "");
    EXPECT_EQ(err.data, "");
  } else {
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(outcome)) << describe(outcome);
    // The name must match the one run_parse inserts, because the usage text contains it.
    EXPECT_EQ(out.data, render_help("prog"));
  }
}

// The argument brings its own closing quote, since the word after it varies: `json" format` gives
// `The "json" format is accepted only by ...`, while `shuffle-seed" option` and `fail-fast" flag`
// end differently. Leaving that quote out of a new row gives a message that cannot match.
std::string gate_message(const char* quoted_item) {
  return std::string("The \"") + quoted_item +
         " is accepted only by experimental builds with -Z unstable-options";
}

// Expected report with the default limits. With both --report-time and --ensure-time the flag is
// true, so ensure-time decides whether exceeding a limit is a failure.
TimeReportOptions time_report(bool fail_on_excess) {
  TimeReportOptions report;
  report.fail_on_excess = fail_on_excess;
  return report;
}

// Covers options that need neither a setting nor the experimental gate, together with the general
// grammar: separate and attached values, repetition, unknown names, and missing or unwanted
// values.
TEST(ParseRunOptions, DefaultsAndPlainOptions) {
  // The first "--" ends the options, and what follows is a filter even if it looks like an option:
  // "b a -- -x --" gives the filters b, a, -x and --. Short and long spellings count as one
  // option, so "-q --quiet" is a repetition reported under the long name. --nocapture and
  // --no-capture are two separate options that set the same field, so giving both is accepted
  // while giving either one twice is not. --bench drops ordinary tests unless --test is there too.
  const std::vector<Case> cases = {
      {"no options", {}, {}, RunOptions{}},
      {"filters in order, after -- too",
       {"b", "a", "--", "-x", "--"},
       {},
       RunOptions{.filters = {"b", "a", "-x", "--"}}},
      {"list", {"--list"}, {}, RunOptions{.list = true}},
      {"exact", {"--exact"}, {}, RunOptions{.exact = true}},
      {"skips in order", {"--skip", "a", "--skip=b"}, {}, RunOptions{.skip = {"a", "b"}}},
      {"include ignored",
       {"--include-ignored"},
       {},
       RunOptions{.ignored = IgnoredSelection::Include}},
      {"only ignored", {"--ignored"}, {}, RunOptions{.ignored = IgnoredSelection::Only}},
      {"bench alone drops tests",
       {"--bench"},
       {},
       RunOptions{.include_tests = false, .bench = true}},
      {"bench with test keeps tests", {"--bench", "--test"}, {}, RunOptions{.bench = true}},
      {"test alone changes nothing", {"--test"}, {}, RunOptions{}},
      {"logfile", {"--logfile", "out.txt"}, {}, RunOptions{.logfile = "out.txt"}},
      {"show output", {"--show-output"}, {}, RunOptions{.show_output = true}},
      {"no-capture", {"--no-capture"}, {}, RunOptions{.no_capture = true}},
      {"hidden nocapture", {"--nocapture"}, {}, RunOptions{.no_capture = true}},
      {"both capture flags are no repetition",
       {"--nocapture", "--no-capture"},
       {},
       RunOptions{.no_capture = true}},
      {"nocapture twice",
       {"--nocapture", "--nocapture"},
       {},
       OptionError{"Option 'nocapture' given more than once"}},
      {"exact twice",
       {"--exact", "--exact"},
       {},
       OptionError{"Option 'exact' given more than once"}},
      {"quiet twice", {"-q", "--quiet"}, {}, OptionError{"Option 'quiet' given more than once"}},
      {"unknown option", {"--bogus"}, {}, OptionError{"Unrecognized option: 'bogus'"}},
      {"missing value", {"--logfile"}, {}, OptionError{"Argument to option 'logfile' missing"}},
      {"flag with value",
       {"--list=yes"},
       {},
       OptionError{"Option 'list' does not take an argument"}},
      {"ignore options exclude each other",
       {"--include-ignored", "--ignored"},
       {},
       OptionError{"the options --include-ignored and --ignored are mutually exclusive"}},
  };
  for (const Case& c : cases) check_case(c);
}

// The setting is compared as text and not read as a number or a truth value. Exactly "0" leaves
// capture on; "00", "false" and even the empty string turn it off. A value that is not UTF-8
// counts as if the setting were absent, so capture stays on.
TEST(ParseRunOptions, NoCaptureSetting) {
  const std::string name(settings::no_capture);
  const std::vector<Case> cases = {
      {"zero leaves capture on", {}, {{name, "0"}}, RunOptions{}},
      {"empty turns capture off", {}, {{name, ""}}, RunOptions{.no_capture = true}},
      {"one turns capture off", {}, {{name, "1"}}, RunOptions{.no_capture = true}},
      {"any text turns capture off", {}, {{name, "false"}}, RunOptions{.no_capture = true}},
      {"00 is not 0", {}, {{name, "00"}}, RunOptions{.no_capture = true}},
      {"not UTF-8 leaves capture on", {}, {{name, "\xFF"}}, RunOptions{}},
  };
  for (const Case& c : cases) check_case(c);
}

// Checks the options whose value is a number or a fixed word, including the exact wording of each
// refusal.
TEST(ParseRunOptions, ThreadsColorAndFormat) {
  // A leading plus is accepted, so "+3" is 3 and "+0" reaches the zero check rather than failing
  // as a number. 18446744073709551615, the largest 64-bit unsigned value, must still parse. An
  // option that needs a value takes the next argument whatever it looks like: "--test-threads
  // --list" tries to read "--list" as a number and fails on its first character. -q is shorthand
  // for the terse format and gives way to an explicit --format, even when it comes first on the
  // command line.
  const std::vector<Case> cases = {
      {"threads", {"--test-threads", "4"}, {}, RunOptions{.test_threads = 4}},
      {"threads with plus", {"--test-threads=+3"}, {}, RunOptions{.test_threads = 3}},
      {"threads at the maximum",
       {"--test-threads=18446744073709551615"},
       {},
       RunOptions{.test_threads = 18446744073709551615u}},
      {"threads zero",
       {"--test-threads", "0"},
       {},
       OptionError{"argument for --test-threads must not be 0"}},
      {"threads +0",
       {"--test-threads=+0"},
       {},
       OptionError{"argument for --test-threads must not be 0"}},
      {"threads negative",
       {"--test-threads=-1"},
       {},
       OptionError{"argument for --test-threads must be a number > 0 (error: invalid digit found "
                   "in string)"}},
      {"threads empty",
       {"--test-threads="},
       {},
       OptionError{"argument for --test-threads must be a number > 0 (error: cannot parse integer "
                   "from empty string)"}},
      {"threads too large",
       {"--test-threads=99999999999999999999"},
       {},
       OptionError{"argument for --test-threads must be a number > 0 (error: number too large to "
                   "fit in target type)"}},
      {"threads swallow the next option",
       {"--test-threads", "--list"},
       {},
       OptionError{"argument for --test-threads must be a number > 0 (error: invalid digit found "
                   "in string)"}},
      {"color always", {"--color", "always"}, {}, RunOptions{.color = ColorMode::Always}},
      {"color never", {"--color=never"}, {}, RunOptions{.color = ColorMode::Never}},
      {"color auto", {"--color=auto"}, {}, RunOptions{.color = ColorMode::Auto}},
      {"color word is case-sensitive",
       {"--color=Always"},
       {},
       OptionError{"argument for --color must be auto, always, or never (was Always)"}},
      {"color empty",
       {"--color="},
       {},
       OptionError{"argument for --color must be auto, always, or never (was )"}},
      {"quiet is terse", {"-q"}, {}, RunOptions{.format = ReportFormat::Terse}},
      {"quiet long is terse", {"--quiet"}, {}, RunOptions{.format = ReportFormat::Terse}},
      {"format wins over quiet",
       {"-q", "--format", "pretty"},
       {},
       RunOptions{.format = ReportFormat::Pretty}},
      {"format terse", {"--format=terse"}, {}, RunOptions{.format = ReportFormat::Terse}},
      {"json needs the gate",
       {"-q", "--format", "json"},
       {},
       OptionError{gate_message("json\" format")}},
      {"junit needs the gate", {"--format=junit"}, {}, OptionError{gate_message("junit\" format")}},
      {"json with the gate",
       {"-Z", "unstable-options", "--format=json"},
       {experimental},
       RunOptions{.format = ReportFormat::Json}},
      {"junit with the gate",
       {"-Zunstable-options", "--format=junit"},
       {experimental},
       RunOptions{.format = ReportFormat::Junit}},
      {"unknown format",
       {"--format=xml"},
       {},
       OptionError{"argument for --format must be pretty, terse, json or junit (was xml)"}},
      {"format word is case-sensitive",
       {"--format=JSON"},
       {},
       OptionError{"argument for --format must be pretty, terse, json or junit (was JSON)"}},
  };
  for (const Case& c : cases) check_case(c);
}

// The gate opens only when two things come together: the experimental setting is present as valid
// UTF-8, possibly empty, and -Z is given the value unstable-options. Either one alone leaves the
// gated options refused.
TEST(ParseRunOptions, ExperimentalGate) {
  // Wording for a refused -Z itself. It differs from gate_message, which reports a gated option
  // used while -Z is absent.
  const std::string refused =
      "the option `Z` is accepted only by experimental builds (set KALU_TEST_EXPERIMENTAL to "
      "enable them)";
  // The setting is checked before the value, so "-Z other" without it gives the refusal and not
  // "Unrecognized option to `Z`". The attached form takes everything after the letter:
  // "-Zunstable-options" works, but "-Z=unstable-options" has the value "=unstable-options" and is
  // unrecognized. Closed options are tested in a fixed order and not in command-line order:
  // "--shuffle-seed 1 --fail-fast --force-run-in-process" complains about force-run-in-process,
  // the last one typed.
  const std::vector<Case> cases = {
      {"Z without the override", {"-Z", "unstable-options"}, {}, OptionError{refused}},
      {"Z with an override that is not UTF-8",
       {"-Z", "unstable-options"},
       {{std::string(settings::experimental), "\xC0"}},
       OptionError{refused}},
      {"override is checked before the value", {"-Z", "other"}, {}, OptionError{refused}},
      {"Z with an empty override",
       {"-Z", "unstable-options", "--fail-fast"},
       {{std::string(settings::experimental), ""}},
       RunOptions{.fail_fast = true}},
      {"attached value",
       {"-Zunstable-options", "--fail-fast"},
       {experimental},
       RunOptions{.fail_fast = true}},
      {"Z= keeps the =",
       {"-Z=unstable-options"},
       {experimental},
       OptionError{"Unrecognized option to `Z`"}},
      {"other value", {"-Z", "foo"}, {experimental}, OptionError{"Unrecognized option to `Z`"}},
      {"Z twice",
       {"-Z", "unstable-options", "-Zunstable-options"},
       {experimental},
       OptionError{"Option 'Z' given more than once"}},
      {"override alone opens nothing",
       {"--fail-fast"},
       {experimental},
       OptionError{gate_message("fail-fast\" flag")}},
      {"closed: force-run-in-process",
       {"--force-run-in-process"},
       {},
       OptionError{gate_message("force-run-in-process\" flag")}},
      {"closed: exclude-should-panic",
       {"--exclude-should-panic"},
       {},
       OptionError{gate_message("exclude-should-panic\" flag")}},
      {"closed: fail-fast", {"--fail-fast"}, {}, OptionError{gate_message("fail-fast\" flag")}},
      {"closed: report-time",
       {"--report-time"},
       {},
       OptionError{gate_message("report-time\" flag")}},
      {"closed: ensure-time",
       {"--ensure-time"},
       {},
       OptionError{gate_message("ensure-time\" flag")}},
      {"closed: shuffle", {"--shuffle"}, {}, OptionError{gate_message("shuffle\" flag")}},
      {"closed: shuffle-seed",
       {"--shuffle-seed", "1"},
       {},
       OptionError{gate_message("shuffle-seed\" option")}},
      {"closed: checked in a fixed order",
       {"--shuffle-seed", "1", "--fail-fast", "--force-run-in-process"},
       {},
       OptionError{gate_message("force-run-in-process\" flag")}},
      {"open: the gated flags",
       {"-Z", "unstable-options", "--force-run-in-process", "--exclude-should-panic",
        "--fail-fast"},
       {experimental},
       RunOptions{.exclude_should_panic = true, .force_run_in_process = true, .fail_fast = true}},
  };
  for (const Case& c : cases) check_case(c);
}

// Shuffling and its seed can come from an option or from a setting, and both settings are ignored
// while the gate is closed. A bad seed is an OptionError when it comes from the command line but a
// fatal setting error when it comes from the environment.
TEST(ParseRunOptions, ShuffleAndSeed) {
  const std::string shuffle(settings::shuffle);
  const std::string seed(settings::shuffle_seed);
  const std::vector<std::string> open = {"-Z", "unstable-options"};
  // Prefixes a row's arguments with the pair that opens the gate. It works on a copy, so the
  // shared prefix is the same for each row; the row must still list the experimental setting in
  // its environment.
  const auto with_open = [&](std::vector<std::string> more) {
    std::vector<std::string> args = open;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The shuffle setting follows the same rule as capture: "0" is off, other text including the
  // empty string is on, and bytes that are not UTF-8 count as absent. The seed is stricter, since
  // an empty or negative value in its setting is fatal. The option wins without the setting being
  // parsed, so "--shuffle-seed=5" succeeds beside the value "junk". One past the 64-bit maximum,
  // 18446744073709551616, is refused as too large rather than wrapping round to 0.
  const std::vector<Case> cases = {
      {"shuffle flag", with_open({"--shuffle"}), {experimental}, RunOptions{.shuffle = true}},
      {"shuffle setting 0", with_open({}), {experimental, {shuffle, "0"}}, RunOptions{}},
      {"shuffle setting empty",
       with_open({}),
       {experimental, {shuffle, ""}},
       RunOptions{.shuffle = true}},
      {"shuffle setting text",
       with_open({}),
       {experimental, {shuffle, "no"}},
       RunOptions{.shuffle = true}},
      {"shuffle setting not UTF-8", with_open({}), {experimental, {shuffle, "\x80"}}, RunOptions{}},
      {"shuffle setting ignored with the gate closed", {}, {{shuffle, "1"}}, RunOptions{}},
      {"seed zero is a seed",
       with_open({"--shuffle-seed", "0"}),
       {experimental},
       RunOptions{.shuffle_seed = 0}},
      {"seed with plus",
       with_open({"--shuffle-seed=+7"}),
       {experimental},
       RunOptions{.shuffle_seed = 7}},
      {"seed maximum",
       with_open({"--shuffle-seed=18446744073709551615"}),
       {experimental},
       RunOptions{.shuffle_seed = 18446744073709551615u}},
      {"seed not a number",
       with_open({"--shuffle-seed", "abc"}),
       {experimental},
       OptionError{
           "argument for --shuffle-seed must be a number (error: invalid digit found in string)"}},
      {"seed empty",
       with_open({"--shuffle-seed="}),
       {experimental},
       OptionError{"argument for --shuffle-seed must be a number (error: cannot parse integer from "
                   "empty string)"}},
      {"seed too large",
       with_open({"--shuffle-seed=18446744073709551616"}),
       {experimental},
       OptionError{"argument for --shuffle-seed must be a number (error: number too large to fit "
                   "in target type)"}},
      {"seed setting", with_open({}), {experimental, {seed, "42"}}, RunOptions{.shuffle_seed = 42}},
      {"seed setting with plus",
       with_open({}),
       {experimental, {seed, "+42"}},
       RunOptions{.shuffle_seed = 42}},
      {"seed option wins over a broken setting",
       with_open({"--shuffle-seed=5"}),
       {experimental, {seed, "junk"}},
       RunOptions{.shuffle_seed = 5}},
      {"seed setting not a number",
       with_open({}),
       {experimental, {seed, "x1"}},
       Fatal{"KALU_TEST_SHUFFLE_SEED is `x1`, should be a number."}},
      {"seed setting empty",
       with_open({}),
       {experimental, {seed, ""}},
       Fatal{"KALU_TEST_SHUFFLE_SEED is ``, should be a number."}},
      {"seed setting negative",
       with_open({}),
       {experimental, {seed, "-1"}},
       Fatal{"KALU_TEST_SHUFFLE_SEED is `-1`, should be a number."}},
      {"seed setting not UTF-8 is absent",
       with_open({}),
       {experimental, {seed, "\xFF"}},
       RunOptions{}},
      {"seed setting ignored with the gate closed", {}, {{seed, "junk"}}, RunOptions{}},
      {"shuffle and seed together",
       with_open({"--shuffle", "--shuffle-seed", "9"}),
       {experimental},
       RunOptions{.shuffle = true, .shuffle_seed = 9}},
  };
  for (const Case& c : cases) check_case(c);
}

// Each limit setting holds two millisecond counts, warn and critical, separated by a comma. They
// matter only once --report-time or --ensure-time is given; without either, even "junk" in a
// setting goes unnoticed.
TEST(ParseRunOptions, TimeReport) {
  const std::string unit(settings::time_unit);
  const std::string integration(settings::time_integration);
  const std::string doctest(settings::time_doctest);
  // Opens the gate and adds one option. The row with two report options and the one with a later
  // thread error write out their arguments in full instead.
  const auto open = [](const char* option) {
    return std::vector<std::string>{"-Z", "unstable-options", option};
  };

  // Matches the "settings" row. Its values sit on the edges that must be accepted: equal warn and
  // critical limits (100,100), a plus sign (+7), and a warn limit of zero.
  TimeReportOptions custom = time_report(false);
  custom.unit_limits = {milliseconds(100), milliseconds(100)};
  custom.integration_limits = {milliseconds(7), milliseconds(9)};
  custom.doctest_limits = {milliseconds(0), milliseconds(2000)};
  // Matches the saturation row, where counts too big for nanoseconds become the largest duration
  // instead of overflowing. 9223372036854 ms is 9223372036854000000 ns and fits below the 64-bit
  // signed maximum of 9223372036854775807; one millisecond more would be 9223372036855000000 ns
  // and does not.
  TimeReportOptions huge = time_report(true);
  huge.unit_limits = {nanoseconds::max(), nanoseconds::max()};
  // The largest count of milliseconds that still fits, exactly.
  huge.doctest_limits = {milliseconds(9223372036854), nanoseconds::max()};

  // The value is split at its first comma, so "500,2000,3" has the parts "500" and "2000,3" and
  // the second is reported as no number. The warn part is read first: "a,b" complains about a.
  // Only after both parse are they compared, and "100,50" is refused because warn exceeds
  // critical. Limits are resolved before the thread count is looked at, so a bad unit setting wins
  // over --test-threads=0.
  const std::vector<Case> cases = {
      {"report-time",
       open("--report-time"),
       {experimental},
       RunOptions{.time_report = time_report(false)}},
      {"ensure-time",
       open("--ensure-time"),
       {experimental},
       RunOptions{.time_report = time_report(true)}},
      {"both",
       {"-Zunstable-options", "--report-time", "--ensure-time"},
       {experimental},
       RunOptions{.time_report = time_report(true)}},
      {"settings",
       open("--report-time"),
       {experimental, {unit, "100,100"}, {integration, "+7,9"}, {doctest, "0,2000"}},
       RunOptions{.time_report = custom}},
      {"not UTF-8 gives the default",
       open("--report-time"),
       {experimental, {unit, "1,\xFF"}},
       RunOptions{.time_report = time_report(false)}},
      {"too large to represent saturates",
       open("--ensure-time"),
       {experimental,
        {unit, "18446744073709551615,18446744073709551615"},
        {doctest, "9223372036854,9223372036855"}},
       RunOptions{.time_report = huge}},
      {"no comma",
       open("--report-time"),
       {experimental, {unit, "100"}},
       Fatal{"Duration variable KALU_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
             "but got 100"}},
      {"empty value",
       open("--report-time"),
       {experimental, {integration, ""}},
       Fatal{"Duration variable KALU_TEST_TIME_INTEGRATION expected to have 2 numbers separated by "
             "comma, but got "}},
      {"second comma",
       open("--report-time"),
       {experimental, {unit, "500,2000,3"}},
       Fatal{"Duration value in variable KALU_TEST_TIME_UNIT is expected to be a number, but got "
             "2000,3"}},
      {"warn part not a number",
       open("--ensure-time"),
       {experimental, {doctest, "1s,2"}},
       Fatal{"Duration value in variable KALU_TEST_TIME_DOCTEST is expected to be a number, but "
             "got 1s"}},
      {"empty warn part",
       open("--report-time"),
       {experimental, {unit, ",5"}},
       Fatal{
           "Duration value in variable KALU_TEST_TIME_UNIT is expected to be a number, but got "}},
      {"warn part checked first",
       open("--report-time"),
       {experimental, {unit, "a,b"}},
       Fatal{
           "Duration value in variable KALU_TEST_TIME_UNIT is expected to be a number, but got a"}},
      {"warn above critical",
       open("--report-time"),
       {experimental, {unit, "100,50"}},
       Fatal{"Test execution warn time should be less or equal to the critical time"}},
      {"settings read in order: unit first",
       open("--report-time"),
       {experimental, {unit, "x"}, {integration, "y"}},
       Fatal{"Duration variable KALU_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
             "but got x"}},
      {"a fatal setting comes before a later option error",
       {"-Z", "unstable-options", "--report-time", "--test-threads=0"},
       {experimental, {unit, "2,1"}},
       Fatal{"Test execution warn time should be less or equal to the critical time"}},
      {"settings ignored without the option", {}, {{unit, "junk"}}, RunOptions{}},
  };
  for (const Case& c : cases) check_case(c);
}

// Rows here contain two or more problems, or help plus a problem, and the expected outcome shows
// which step ran first. Moving a step in the parser changes which message a user sees, and these
// rows catch it.
TEST(ParseRunOptions, StepsRunInOrder) {
  // Taken together the rows fix this order: grammar of the whole command line, help, -Z, gated
  // flags, seed, the ignore options, threads, color, format. Help therefore hides a bad thread
  // count but not an unknown option, because "-h --bogus" already fails in the first step. "--h"
  // is accepted as help too.
  const std::vector<Case> cases = {
      {"help before everything else", {"-h", "--test-threads=0"}, {}, HelpRequest{}},
      {"help ignores the gate", {"--help", "--fail-fast", "--format=json"}, {}, HelpRequest{}},
      {"help does not hide a parse failure",
       {"-h", "--bogus"},
       {},
       OptionError{"Unrecognized option: 'bogus'"}},
      {"help twice", {"-h", "-h"}, {}, OptionError{"Option 'help' given more than once"}},
      {"one-byte long name", {"--h"}, {}, HelpRequest{}},
      {"parse failure before the gate",
       {"--fail-fast", "--bogus"},
       {},
       OptionError{"Unrecognized option: 'bogus'"}},
      {"Z before gated options",
       {"-Z", "x", "--fail-fast"},
       {},
       OptionError{"the option `Z` is accepted only by experimental builds (set "
                   "KALU_TEST_EXPERIMENTAL to enable them)"}},
      {"gate before ignore options",
       {"--include-ignored", "--ignored", "--shuffle"},
       {},
       OptionError{gate_message("shuffle\" flag")}},
      {"seed before ignore options",
       {"-Z", "unstable-options", "--shuffle-seed=x", "--include-ignored", "--ignored"},
       {experimental},
       OptionError{
           "argument for --shuffle-seed must be a number (error: invalid digit found in string)"}},
      {"ignore options before threads",
       {"--test-threads=0", "--include-ignored", "--ignored"},
       {},
       OptionError{"the options --include-ignored and --ignored are mutually exclusive"}},
      {"threads before color",
       {"--color=bad", "--test-threads=0"},
       {},
       OptionError{"argument for --test-threads must not be 0"}},
      {"color before format",
       {"--format=bad", "--color=bad"},
       {},
       OptionError{"argument for --color must be auto, always, or never (was bad)"}},
  };
  for (const Case& c : cases) check_case(c);
}

// The shard comes from the environment and needs no gate. Its settings are judged after the
// command line, so a bad --color is reported even when the shard settings are also wrong.
TEST(ParseRunOptions, ShardingSettings) {
  const std::string total(settings::total_shards);
  const std::string index(settings::shard_index);
  const std::string status(settings::shard_status_file);
  // Shard lists the index first and the total second, so total 3 with index 1 is Shard{1, 3}.
  // Indexes start at 0 and must stay below the total: 0 of 2 is accepted, 2 of 2 is not. Unlike a
  // bad seed or time setting, a malformed shard is an OptionError and not a FatalSettingError.
  const std::vector<Case> cases = {
      {"a shard", {}, {{total, "3"}, {index, "1"}}, RunOptions{.shard = Shard{1, 3}}},
      {"the status file is kept as given, even without a shard",
       {},
       {{status, "/tmp/x y"}},
       RunOptions{.shard_status_file = "/tmp/x y"}},
      {"shard and status file together with options",
       {"--list", "fabric"},
       {{total, "2"}, {index, "0"}, {status, "s"}},
       RunOptions{.list = true,
                  .filters = {"fabric"},
                  .shard = Shard{0, 2},
                  .shard_status_file = "s"}},
      {"a malformed shard is an error line, not a failure report",
       {},
       {{total, "2"}, {index, "2"}},
       OptionError{"TEST_SHARD_INDEX is `2`, should be a number below TEST_TOTAL_SHARDS (2)."}},
      {"a command-line error comes first",
       {"--color=bad"},
       {{total, "0"}, {index, "0"}},
       OptionError{"argument for --color must be auto, always, or never (was bad)"}},
      {"help ignores a malformed shard", {"-h"}, {{total, "0"}}, HelpRequest{}},
  };
  for (const Case& c : cases) check_case(c);
}

// The encoding check covers all arguments before any of them is interpreted, so it comes ahead of
// help and of unknown options, even when the bad argument is the last one.
TEST(ParseRunOptions, ArgumentsThatAreNotUtf8AreRefusedFirst) {
  // Bad bytes are shown one by one as \xNN with uppercase digits, while valid characters around
  // them stay as they are. ED A0 80 has the shape of a three-byte character but encodes a
  // surrogate, which UTF-8 forbids, so all three bytes are escaped between two intact characters.
  // The literal "a\xFF" "b" is split because a hex escape would otherwise take the b as a further
  // digit.
  const std::vector<Case> cases = {
      {"filter",
       {"a\xFF"
        "b"},
       {},
       OptionError{"argument is not valid UTF-8: a\\xFFb"}},
      {"before help", {"-h", "\xC3"}, {}, OptionError{"argument is not valid UTF-8: \\xC3"}},
      {"before a parse failure",
       {"--bogus", "--skip=\x80"},
       {},
       OptionError{"argument is not valid UTF-8: --skip=\\x80"}},
      {"good characters stay whole",
       {"\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80"},
       {},
       OptionError{"argument is not valid UTF-8: \xC3\xA9\\xED\\xA0\\x80\xF0\x9F\x98\x80"}},
      {"truncated sequence",
       {"x\xE2\x82"},
       {},
       OptionError{"argument is not valid UTF-8: x\\xE2\\x82"}},
      {"valid UTF-8 is accepted",
       {"\xC3\xA9t\xC3\xA9"},
       {},
       RunOptions{.filters = {"\xC3\xA9t\xC3\xA9"}}},
  };
  for (const Case& c : cases) check_case(c);
}

// Calls the parser directly to show that the usage text repeats the first argument in full,
// directory included, and that help goes to the output sink and not to the error sink.
TEST(ParseRunOptions, HelpGoesToOutputWithTheProgramName) {
  const FakeEnvironment env;
  StringSink out;
  StringSink err;
  const std::vector<std::string> args = {"/opt/bin/selftest", "--help"};
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(parse_run_options(args, env, out, err)));
  EXPECT_EQ(out.data, render_help("/opt/bin/selftest"));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It anchors the layout in literal text, where the comparison with render_help would
  // follow any change made there.
  EXPECT_EQ(out.data.rfind("Usage: /opt/bin/selftest [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);
  EXPECT_EQ(err.data, "");
}

// The list lacks even the program name, unlike the "no options" row, where run_parse supplies one.
// The parser must not assume that a first element exists.
TEST(ParseRunOptions, NoArgumentsAtAllIsADefaultRun) {
  const FakeEnvironment env;
  StringSink out;
  StringSink err;
  const ParseOutcome outcome = parse_run_options({}, env, out, err);
  ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
  EXPECT_EQ(std::get<RunOptions>(outcome), RunOptions{});
}

// The warning belongs to a parse that succeeds. Each block has fresh sinks, so text from one parse
// cannot satisfy or spoil the check of the next.
TEST(ParseRunOptions, LogfileWarningOnlyOnSuccessWithoutLineEnd) {
  const FakeEnvironment env;
  {
    StringSink out;
    StringSink err;
    const ParseOutcome outcome = run_parse({"--logfile", "out.txt"}, env, out, err);
    ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
    // The text is compared exactly, so a newline at its end would fail here.
    EXPECT_EQ(err.data, "warning: `--logfile` is deprecated");
    EXPECT_EQ(out.data, "");
  }
  {
    StringSink out;
    StringSink err;
    const ParseOutcome outcome = run_parse({"--logfile=out.txt", "--color=bad"}, env, out, err);
    ASSERT_TRUE(std::holds_alternative<OptionError>(outcome));
    // The log file option itself is fine, but the later color error makes the parse fail, and then
    // the warning must not appear beside the error. The next block expects the same silence for
    // help.
    EXPECT_EQ(err.data, "");
  }
  {
    StringSink out;
    StringSink err;
    const ParseOutcome outcome = run_parse({"--logfile=out.txt", "-h"}, env, out, err);
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(outcome));
    EXPECT_EQ(err.data, "");
  }
  {
    StringSink out;
    StringSink err;
    const ParseOutcome outcome = run_parse({"--nocapture"}, env, out, err);
    ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
    EXPECT_EQ(err.data, "");  // the hidden alias warns about nothing
  }
}

// An error sink on which writing and flushing both fail. It counts the attempts, so a test can
// tell a write that failed from one that was never tried.
class FailingSink final : public ByteSink {
 public:
  IoStatus write(std::string_view) override {
    ++writes;
    return IoError::from_errno(32);
  }
  IoStatus flush() override { return IoError::from_errno(32); }
  int writes = 0;
};

// --logfile is used because it makes the parser write its warning. Losing that warning must not
// turn a valid command line into an error.
TEST(ParseRunOptions, UnwritableStandardErrorDoesNotStopTheRun) {
  const FakeEnvironment env;
  StringSink out;
  FailingSink err;
  const std::vector<std::string> args = {"prog", "--logfile", "log"};
  const ParseOutcome outcome = parse_run_options(args, env, out, err);
  ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
  EXPECT_EQ(std::get<RunOptions>(outcome).logfile, "log");
  // One attempt proves the warning was really sent to the failing sink, and also that the parser
  // neither retries nor splits it into several writes.
  EXPECT_EQ(err.writes, 1);
}

// Covers the part of the fatal error that the tables leave out: it must point into the parser's
// own source, whichever helper raised it.
TEST(ParseRunOptions, FatalSettingErrorCarriesOurPosition) {
  // The empty experimental value is enough to open the gate together with -Zunstable-options. With
  // the gate closed the bad seed would be ignored and there would be no error to examine.
  const FakeEnvironment env{{std::string(settings::experimental), ""},
                            {std::string(settings::shuffle_seed), "nope"}};
  StringSink out;
  StringSink err;
  const ParseOutcome outcome = run_parse({"-Zunstable-options"}, env, out, err);
  ASSERT_TRUE(std::holds_alternative<FatalSettingError>(outcome));
  const SourcePosition at = std::get<FatalSettingError>(outcome).at;
  // Only the end of the path is compared, since the leading directories depend on how the build
  // names its sources. Line and column need merely be nonzero, so edits to the parser do not break
  // the test.
  EXPECT_TRUE(at.file.ends_with("parse_run_options.cpp")) << at.file;
  EXPECT_GT(at.line, 0u);
  EXPECT_GT(at.column, 0u);
}

// Which settings a parse looked at, and how often.
struct ReadsCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  // Expected number of lookups per setting. Settings missing from the list are not checked, so a
  // row that wants one untouched has to name it with 0.
  std::vector<std::pair<std::string_view, int>> reads;
};

// Counts lookups instead of comparing results, which shows whether a setting was consulted even
// when its value would have made no difference. The outcome itself is discarded.
TEST(ParseRunOptions, ReadsEachSettingAtMostOnceAndOnlyWhenNeeded) {
  const std::string unit(settings::time_unit);
  // A setting is skipped when an option already answers the question: --shuffle spares the shuffle
  // setting, and either capture flag spares the capture setting. Reading also stops at the first
  // error, so a bad unit limit leaves the integration and doctest limits unread. Both shard
  // numbers are fetched before they are judged, which is why a total of "x" still counts one read
  // of the index but none of the status file. Giving both time options must not read the limits
  // twice.
  const std::vector<ReadsCase> cases = {
      {"defaults read only the capture setting",
       {},
       {},
       {{settings::no_capture, 1},
        {settings::experimental, 0},
        {settings::shuffle, 0},
        {settings::shuffle_seed, 0},
        {settings::time_unit, 0},
        {settings::time_integration, 0},
        {settings::time_doctest, 0},
        {settings::total_shards, 1},
        {settings::shard_index, 1},
        {settings::shard_status_file, 1}}},
      {"capture flag spares the capture setting",
       {"--no-capture"},
       {},
       {{settings::no_capture, 0}}},
      {"hidden capture flag too", {"--nocapture"}, {}, {{settings::no_capture, 0}}},
      {"help reads nothing",
       {"-h", "-Zunstable-options", "--report-time"},
       {experimental},
       {{settings::no_capture, 0},
        {settings::experimental, 0},
        {settings::shuffle, 0},
        {settings::time_unit, 0},
        {settings::total_shards, 0},
        {settings::shard_status_file, 0}}},
      {"an option error reads nothing after it",
       {"--include-ignored", "--ignored"},
       {},
       {{settings::no_capture, 0}, {settings::total_shards, 0}, {settings::shard_index, 0}}},
      {"a malformed shard stops before the status file",
       {},
       {{std::string(settings::total_shards), "x"}},
       {{settings::total_shards, 1}, {settings::shard_index, 1}, {settings::shard_status_file, 0}}},
      {"open gate reads everything once",
       {"-Z", "unstable-options", "--report-time", "--ensure-time"},
       {experimental},
       {{settings::experimental, 1},
        {settings::time_unit, 1},
        {settings::time_integration, 1},
        {settings::time_doctest, 1},
        {settings::shuffle, 1},
        {settings::shuffle_seed, 1},
        {settings::no_capture, 1}}},
      {"options spare their settings",
       {"-Z", "unstable-options", "--shuffle", "--shuffle-seed=1"},
       {experimental},
       {{settings::shuffle, 0}, {settings::shuffle_seed, 0}, {settings::time_unit, 0}}},
      {"closed gate reads no gated setting",
       {},
       {{std::string(settings::shuffle), "1"}},
       {{settings::shuffle, 0}, {settings::shuffle_seed, 0}, {settings::experimental, 0}}},
      {"a fatal threshold stops the reading",
       {"-Z", "unstable-options", "--report-time"},
       {experimental, {unit, "9"}},
       {{settings::time_unit, 1},
        {settings::time_integration, 0},
        {settings::time_doctest, 0},
        {settings::shuffle, 0},
        {settings::no_capture, 0}}},
  };
  for (const ReadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each row starts the counts afresh; a shared one would add up the
    // lookups of earlier rows.
    const FakeEnvironment env = make_env(c.env);
    StringSink out;
    StringSink err;
    (void)run_parse(c.args, env, out, err);
    for (const auto& [name, count] : c.reads) EXPECT_EQ(env.reads(name), count) << name;
    // Read later in the run, never here.
    EXPECT_EQ(env.reads(settings::threads), 0);
    EXPECT_EQ(env.reads(settings::min_stack), 0);
    EXPECT_EQ(env.reads(settings::backtrace), 0);
  }
}

}  // namespace
}  // namespace kalu_test
