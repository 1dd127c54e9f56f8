/*
 * Builds two option tables from one builder: one that feeds the help and one that the arguments
 * are parsed with. Each accessor calls the builder once for itself and keeps the result in its own
 * static, so the shared entries read the same in both, yet the tables are separate objects. An
 * entry only records names, a description and, where the option takes one, a value label; acting
 * on an option is left to the code that reads the parsed arguments. An option added to the builder
 * is therefore both shown and accepted.
 */
#include "cli/runner_options.hpp"

#include <string>

#include "platform/environment.hpp"

namespace kalu_test {
namespace {

// Returns a fresh table by value on each call, so a caller can extend its copy without changing
// what another caller holds. The setting names are joined once, up front, because the
// `report-time` and `ensure-time` descriptions both splice them in and must name the same
// variables.
OptionTable build_visible_options() {
  // The two help lines that name the time threshold settings.
  const std::string setting_names =
      "`" + std::string(settings::time_unit) + "`, `" + std::string(settings::time_integration) +
      "` and\n`" + std::string(settings::time_doctest) + "` environment variables.";
  OptionTable table;
  // The order of these calls is the help order, so moving an entry moves its text in the help. The
  // choices spelled out for `color` and `format` mirror ColorMode and ReportFormat; a new
  // enumerator there needs its line and its label here too.
  table.add_flag("", "include-ignored", "Run ignored and not ignored tests")
      .add_flag("", "ignored", "Run only ignored tests")
      .add_flag("", "force-run-in-process",
                "Force tests to run inside the runner's own process, even when a failure would "
                "abort the process")
      .add_flag("", "exclude-should-panic", "Exclude tests that are marked as expected to fail")
      .add_flag("", "test", "Run tests and not benchmarks")
      .add_flag("", "bench", "Run benchmarks instead of tests")
      .add_flag("", "list", "List all tests and benchmarks")
      .add_flag("", "fail-fast", "Don't start new tests after the first failure")
      .add_flag("h", "help", "Display this message")
      .add_value("", "logfile", "Write logs to the specified file (deprecated)", "PATH")
      .add_flag("", "no-capture",
                "don't capture stdout/stderr of each task, allow printing directly")
      .add_value("", "test-threads", "Number of threads used for running tests in parallel",
                 "n_threads")
      .add_repeatable("", "skip",
                      "Skip tests whose names contain FILTER (this flag can be used multiple "
                      "times)",
                      "FILTER")
      .add_flag("q", "quiet",
                "Display one character per test instead of one line. Alias to --format=terse")
      .add_flag("", "exact", "Exactly match filters rather than by substring")
      .add_value("", "color",
                 "Configure coloring of output:\n"
                 "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
                 "always = always colorize output;\n"
                 "never  = never colorize output;",
                 "auto|always|never")
      .add_value("", "format",
                 "Configure formatting of output:\n"
                 "pretty = Print verbose output;\n"
                 "terse  = Display one character per test;\n"
                 "json   = Output a json document;\n"
                 "junit  = Output a JUnit document",
                 "pretty|terse|json|junit")
      .add_flag("", "show-output", "Show captured stdout of successful tests")
      .add_value("Z", "",
                 "Enable the flags reserved for experimental builds:\n"
                 "unstable-options = Allow use of experimental features",
                 "unstable-options")
      .add_flag(
          "", "report-time",
          "Show execution time of each test.\n"
          "\n"
          "Threshold values for colorized output can be configured via\n" +
              setting_names +
              "\n"
              "\n"
              "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
              "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn "
              "time\n"
              "is 0.5 seconds, and the critical time is 2 seconds.\n"
              "\n"
              "Not available for --format=terse")
      .add_flag(
          "", "ensure-time",
          "Treat excess of the test execution time limit as error.\n"
          "\n"
          "Threshold values for this option can be configured via\n" +
              setting_names +
              "\n"
              "\n"
              "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
              "\n"
              "`CRITICAL_TIME` here means the limit that should not be exceeded by test.")
      .add_flag("", "shuffle", "Run tests in random order")
      .add_value("", "shuffle-seed",
                 "Run tests in random order; seed the random number generator with SEED", "SEED");
  return table;
}

}  // namespace

// Built on first use and never changed afterwards, so sharing them is safe.
const OptionTable& visible_runner_options() {
  // A function-local static is initialised under the language's own lock, so concurrent first
  // calls build one table, and a build that throws is tried again on the next call.
  static const OptionTable table = build_visible_options();
  return table;
}

const OptionTable& runner_options() {
  // The lambda is called on the spot, which lets the table be filled in two steps and still be
  // const.
  static const OptionTable table = [] {
    OptionTable all = build_visible_options();
    // Added only to this copy: in the shared builder the old spelling would turn up in the help as
    // well.
    all.add_flag("", "nocapture", "Deprecated, use `--no-capture`");
    return all;
  }();
  return table;
}

}  // namespace kalu_test
