// The command line and the settings: the option engine with the runner's
// table, then parse_run_options, with arguments and environment values taken
// from the input.
//
// Input: records separated by NUL bytes (an argument can never hold one).
// The first record is the program name; a record that starts with byte 1 is
// a setting, "\x01NAME=value"; every other record is an argument.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/environment.hpp"
#include "cli/option_table.hpp"
#include "cli/parse_run_options.hpp"
#include "cli/runner_options.hpp"
#include "execution/execution_settings.hpp"
#include "fuzz_support.hpp"
#include "reports/console_sink.hpp"
#include "scheduling/worker_count.hpp"

namespace {

using kalu_fuzz::require;
using namespace kalu_test;

struct Input {
  std::vector<std::string> args;  // the program name first
  FakeEnvironment env;
};

Input split_input(std::string_view bytes) {
  Input input;
  bool first = true;
  while (true) {
    const std::size_t end = bytes.find('\0');
    const std::string_view record = bytes.substr(0, end);
    if (!first && record.starts_with('\x01')) {
      const std::string_view setting = record.substr(1);
      const std::size_t equals = setting.find('=');
      if (equals != std::string_view::npos) {
        input.env.set(std::string(setting.substr(0, equals)),
                      std::string(setting.substr(equals + 1)));
      }
    } else {
      input.args.emplace_back(record);
    }
    first = false;
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return input;
}

bool is_text(std::string_view bytes) { return kalu_fuzz::decode_utf8(bytes).has_value(); }

// What a successful walk must look like, whatever the arguments were.
void check_walk(const OptionTable& table, std::span<const std::string> arguments,
                const ParsedCommandLine& parsed) {
  std::size_t consumed = parsed.free.size();
  for (const OptionSpec& option : table.options()) {
    const std::string& name = option.long_name.empty() ? option.short_name : option.long_name;
    const auto& occurrences = parsed.occurrences(name);
    require(parsed.count(name) == occurrences.size(), "count is the number of occurrences");
    if (option.occurrence == Occurrence::AtMostOnce) {
      require(occurrences.size() <= 1, "a single-use option occurs at most once");
    }
    for (const auto& occurrence : occurrences) {
      require(occurrence.has_value() == (option.argument == ArgumentKind::Value),
              "values exactly for value options");
    }
    consumed += occurrences.size();
  }
  // Every occurrence and free argument comes from at least one argument
  // (a cluster gives several occurrences, so only short ones may exceed).
  std::size_t cluster_extra = 0;
  for (const std::string& arg : arguments) {
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') cluster_extra += arg.size() - 2;
  }
  require(consumed <= arguments.size() + cluster_extra, "no occurrence from nowhere");
  // Free arguments keep their command-line order.
  auto from = arguments.begin();
  for (const std::string& free : parsed.free) {
    from = std::find(from, arguments.end(), free);
    require(from != arguments.end(), "a free argument is one of the arguments, in order");
    ++from;
  }
}

void check_outcome(const Input& input, const ParseResult& walk, const ParseOutcome& outcome,
                   const StringSink& out, const StringSink& err) {
  const std::span<const std::string> arguments = std::span(input.args).subspan(1);
  const bool all_text = std::all_of(arguments.begin(), arguments.end(), is_text);

  if (const auto* error = std::get_if<OptionError>(&outcome)) {
    require(!error->message.empty(), "an option error has a message");
    // The message goes to standard error as text, ill-formed arguments included.
    require(is_text(error->message), "an option error message is UTF-8");
  }
  if (const auto* fatal = std::get_if<FatalSettingError>(&outcome)) {
    require(!fatal->message.empty() && is_text(fatal->message), "a setting error is UTF-8 text");
  }
  if (all_text) {
    if (const auto* failure = std::get_if<ParseFailure>(&walk)) {
      const auto* error = std::get_if<OptionError>(&outcome);
      require(error != nullptr && error->message == failure->message(),
              "a walk failure is the option error");
    }
  } else {
    require(std::holds_alternative<OptionError>(outcome), "ill-formed arguments are refused");
  }

  const bool help = std::holds_alternative<HelpRequest>(outcome);
  require(help == !out.data.empty(), "standard output holds the help and nothing else");
  if (help) require(out.flushes > 0, "the help is flushed");

  const auto* options = std::get_if<RunOptions>(&outcome);
  require(err.data.empty() || (options != nullptr && options->logfile.has_value()),
          "standard error only warns about --logfile");
  if (options == nullptr) return;

  const auto& parsed = std::get<ParsedCommandLine>(walk);
  require(options->filters == parsed.free, "filters are the free arguments");
  require(options->skip == parsed.values_of("skip"), "skips are the --skip values");
  require(!options->test_threads || *options->test_threads > 0, "never zero threads");
  const bool gate_open = parsed.present("Z");
  if (!gate_open) {
    require(options->format != ReportFormat::Json && options->format != ReportFormat::Junit,
            "machine formats need the gate");
    require(!options->shuffle && !options->shuffle_seed && !options->fail_fast &&
                !options->time_report,
            "gated options need the gate");
  }
  if (options->time_report) {
    for (const TimeLimit& limit :
         {options->time_report->unit_limits, options->time_report->integration_limits,
          options->time_report->doctest_limits}) {
      require(limit.warn <= limit.critical, "warn time never above critical time");
    }
  }
}

// The settings read outside parse_run_options take their text from the same
// environment.
void check_settings(const Environment& env) {
  if (const auto threads = env.text(settings::threads)) {
    const auto count = parse_thread_count(*threads);
    if (const auto* value = std::get_if<std::size_t>(&count)) {
      require(*value > 0, "a thread count is positive");
    } else {
      require(is_text(std::get<std::string>(count)), "a thread count error is text");
    }
  }
  if (const auto stack = env.raw(settings::min_stack)) (void)parse_stack_size(*stack);
  (void)execution_settings(env);
}

// Help layout of arbitrary text: no row is longer than the limit unless it
// is a single word, and no row is empty.
void check_wrap(std::string_view text) {
  constexpr std::size_t limit = 54;
  for (const std::string& row : wrap_text(text, limit)) {
    require(!row.empty(), "no empty help row");
    require(row.size() <= limit || row.find(' ') == std::string::npos,
            "a long help row is a single word");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split_input(kalu_fuzz::as_text(data, size));
  const std::span<const std::string> arguments = std::span(input.args).subspan(1);

  const OptionTable& table = runner_options();
  const ParseResult walk = parse_arguments(table, arguments);
  if (const auto* parsed = std::get_if<ParsedCommandLine>(&walk)) {
    check_walk(table, arguments, *parsed);
  } else {
    require(!std::get<ParseFailure>(walk).message().empty(), "a walk failure has a message");
  }

  StringSink out;
  StringSink err;
  const ParseOutcome outcome = parse_run_options(input.args, input.env, out, err);
  check_outcome(input, walk, outcome, out, err);

  check_settings(input.env);
  for (const std::string& arg : arguments) check_wrap(arg);
  return 0;
}
