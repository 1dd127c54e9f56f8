#include "cli/parse_run_options.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/environment.hpp"
#include "cli/help.hpp"
#include "cli/number.hpp"
#include "cli/option_table.hpp"
#include "cli/runner_options.hpp"
#include "cli/isolation_settings.hpp"
#include "cli/report_file_setting.hpp"
#include "cli/shard_settings.hpp"
#include "cli/tag_settings.hpp"
#include "platform/byte_sink.hpp"
#include "platform/utf8.hpp"

namespace kalu_test {
namespace {

// Starts with a space because it is appended directly to the name of the refused option or format.
constexpr std::string_view gate_tail =
    " is accepted only by experimental builds with -Z unstable-options";

// The argument with every byte that is not part of a well-formed UTF-8
// character shown as \xNN, so the user can see which argument is meant.
std::string show_ill_formed(std::string_view arg) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string shown;
  std::size_t i = 0;
  while (i < arg.size()) {
    const auto lead = static_cast<unsigned char>(arg[i]);
    // Only a guess from the lead byte; is_valid_utf8 decides. A stray continuation byte is tried
    // as a pair and fails. On failure just one byte is escaped, so good characters after it
    // survive: the bytes 61 FF 62 show as a\xFFb.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length <= arg.size() && is_valid_utf8(arg.substr(i, length))) {
      shown.append(arg.substr(i, length));
      i += length;
      continue;
    }
    shown += "\\x";
    shown += hex[lead >> 4];
    shown += hex[lead & 0xF];
    ++i;
  }
  return shown;
}

// A setting that switches something on: any text but exactly "0".
bool setting_is_on(const Environment& env, std::string_view name) {
  // An empty value counts as on, since it is not "0"; an absent one is off.
  const std::optional<std::string> value = env.text(name);
  return value && *value != "0";
}

// Milliseconds beyond what nanoseconds can hold saturate: no test runs that
// long, so comparisons against the limit come out the same.
std::chrono::nanoseconds from_milliseconds(std::uint64_t milliseconds) {
  using std::chrono::nanoseconds;
  // With a 64-bit count this is 9223372036854; one millisecond more would overflow the
  // multiplication below.
  constexpr auto max_milliseconds =
      static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000);
  if (milliseconds > max_milliseconds) return nanoseconds::max();
  return nanoseconds(static_cast<nanoseconds::rep>(milliseconds) * 1'000'000);
}

// Reads one time threshold setting: absent or not text keeps `fallback`.
std::variant<TimeLimit, FatalSettingError> read_time_limit(const Environment& env,
                                                           std::string_view name,
                                                           TimeLimit fallback) {
  // "500,1000" gives a warn time of 500 ms and a critical time of 1000 ms. The split is at the
  // first comma and parse_unsigned takes digits only, so "1,2,3" and "500, 1000" both fail on
  // their second part.
  const std::optional<std::string> value = env.text(name);
  if (!value) return fallback;
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return FatalSettingError{"Duration variable " + std::string(name) +
                                 " expected to have 2 numbers separated by comma, but got " +
                                 *value,
                             SourcePosition::current()};
  }
  std::array<std::uint64_t, 2> milliseconds{};
  const std::array<std::string_view, 2> parts{std::string_view(*value).substr(0, comma),
                                              std::string_view(*value).substr(comma + 1)};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto number = parse_unsigned(parts[k]);
    if (const auto* parsed = std::get_if<std::uint64_t>(&number)) {
      milliseconds[k] = *parsed;
      continue;
    }
    return FatalSettingError{"Duration value in variable " + std::string(name) +
                                 " is expected to be a number, but got " + std::string(parts[k]),
                             SourcePosition::current()};
  }
  // Compares the raw milliseconds, because two values that both saturate would look equal after
  // conversion and hide a wrong order. Equal times are allowed.
  if (milliseconds[0] > milliseconds[1]) {
    return FatalSettingError{
        "Test execution warn time should be less or equal to the critical time",
        SourcePosition::current()};
  }
  return TimeLimit{from_milliseconds(milliseconds[0]), from_milliseconds(milliseconds[1])};
}

std::optional<ColorMode> color_from_word(std::string_view word) {
  if (word == "auto") return ColorMode::Auto;
  if (word == "always") return ColorMode::Always;
  if (word == "never") return ColorMode::Never;
  return std::nullopt;
}

std::optional<ReportFormat> format_from_word(std::string_view word) {
  if (word == "pretty") return ReportFormat::Pretty;
  if (word == "terse") return ReportFormat::Terse;
  if (word == "json") return ReportFormat::Json;
  if (word == "junit") return ReportFormat::Junit;
  return std::nullopt;
}

// `kind` is the word that follows the option's name in the refusal message.
struct GatedOption {
  std::string_view name;
  std::string_view kind;
};

// Refused while the experimental gate is closed, checked in this order.
constexpr std::array<GatedOption, 7> gated_options{{
    {"force-run-in-process", "flag"},
    {"exclude-should-panic", "flag"},
    {"fail-fast", "flag"},
    {"report-time", "flag"},
    {"ensure-time", "flag"},
    {"shuffle", "flag"},
    {"shuffle-seed", "option"},
}};

}  // namespace

ParseOutcome parse_run_options(std::span<const std::string> args, const Environment& env,
                               ByteSink& out, ByteSink& err) {
  // A process started without even a program name still gets a result.
  const std::string_view program_name = args.empty() ? std::string_view() : args.front();
  const std::span<const std::string> arguments = args.empty() ? args : args.subspan(1);

  // Everything below works on text; an argument that is not text is refused
  // before any of it is read as an option.
  for (const std::string& arg : arguments) {
    if (!is_valid_utf8(arg))
      return OptionError{"argument is not valid UTF-8: " + show_ill_formed(arg)};
  }

  ParseResult parsed = parse_arguments(runner_options(), arguments);
  if (const auto* failure = std::get_if<ParseFailure>(&parsed)) {
    return OptionError{failure->message()};
  }
  ParsedCommandLine& command_line = std::get<ParsedCommandLine>(parsed);

  if (command_line.present("help")) {
    // The help is all this run does; a failed write leaves nothing to report it to.
    (void)out.write(render_help(program_name));
    (void)out.flush();
    return HelpRequest{};
  }

  bool gate_open = false;
  if (command_line.present("Z")) {
    if (!env.text(settings::experimental)) {
      // The message names the setting, so a user can tell how to open the gate.
      return OptionError{
          "the option `Z` is accepted only by experimental builds (set "
          "KALU_TEST_EXPERIMENTAL to enable them)"};
    }
    if (command_line.value_of("Z") != "unstable-options") {
      return OptionError{"Unrecognized option to `Z`"};
    }
    gate_open = true;
  }

  if (!gate_open) {
    for (const GatedOption& gated : gated_options) {
      if (command_line.present(gated.name)) {
        return OptionError{"The \"" + std::string(gated.name) + "\" " + std::string(gated.kind) +
                           std::string(gate_tail)};
      }
    }
  }

  RunOptions options;

  const bool report_time = command_line.present("report-time");
  const bool ensure_time = command_line.present("ensure-time");
  if (report_time || ensure_time) {
    TimeReportOptions report;
    report.fail_on_excess = ensure_time;
    const std::array<std::pair<std::string_view, TimeLimit*>, 3> limits{{
        {settings::time_unit, &report.unit_limits},
        {settings::time_integration, &report.integration_limits},
        {settings::time_doctest, &report.doctest_limits},
    }};
    for (const auto& [name, limit] : limits) {
      auto read = read_time_limit(env, name, *limit);
      if (auto* fatal = std::get_if<FatalSettingError>(&read)) return std::move(*fatal);
      *limit = std::get<TimeLimit>(read);
    }
    options.time_report = report;
  }

  if (gate_open) {
    options.shuffle = command_line.present("shuffle") || setting_is_on(env, settings::shuffle);

    if (const auto seed = command_line.value_of("shuffle-seed")) {
      const auto number = parse_unsigned(*seed);
      if (const auto* error = std::get_if<NumberError>(&number)) {
        return OptionError{"argument for --shuffle-seed must be a number (error: " +
                           std::string(number_error_text(*error)) + ")"};
      }
      options.shuffle_seed = std::get<std::uint64_t>(number);
    } else if (const auto setting = env.text(settings::shuffle_seed)) {
      const auto number = parse_unsigned(*setting);
      if (std::holds_alternative<NumberError>(number)) {
        return FatalSettingError{
            std::string(settings::shuffle_seed) + " is `" + *setting + "`, should be a number.",
            SourcePosition::current()};
      }
      options.shuffle_seed = std::get<std::uint64_t>(number);
    }
  }

  const bool include_ignored = command_line.present("include-ignored");
  const bool only_ignored = command_line.present("ignored");
  if (include_ignored && only_ignored) {
    return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
  }

  options.exact = command_line.present("exact");
  options.list = command_line.present("list");
  options.skip = command_line.values_of("skip");
  options.bench = command_line.present("bench");
  options.include_tests = !options.bench || command_line.present("test");
  options.logfile = command_line.value_of("logfile");
  options.ignored = include_ignored ? IgnoredSelection::Include
                    : only_ignored  ? IgnoredSelection::Only
                                    : IgnoredSelection::Exclude;
  options.filters = std::move(command_line.free);
  options.no_capture = command_line.present("no-capture") || command_line.present("nocapture") ||
                       setting_is_on(env, settings::no_capture);
  options.show_output = command_line.present("show-output");
  options.exclude_should_panic = command_line.present("exclude-should-panic");
  options.force_run_in_process = command_line.present("force-run-in-process");
  options.fail_fast = command_line.present("fail-fast");

  if (const auto threads = command_line.value_of("test-threads")) {
    const auto number = parse_unsigned(*threads);
    if (const auto* error = std::get_if<NumberError>(&number)) {
      return OptionError{"argument for --test-threads must be a number > 0 (error: " +
                         std::string(number_error_text(*error)) + ")"};
    }
    if (std::get<std::uint64_t>(number) == 0) {
      return OptionError{"argument for --test-threads must not be 0"};
    }
    options.test_threads = std::get<std::uint64_t>(number);
  }

  if (const auto color = command_line.value_of("color")) {
    const auto mode = color_from_word(*color);
    if (!mode) {
      return OptionError{"argument for --color must be auto, always, or never (was " + *color +
                         ")"};
    }
    options.color = *mode;
  }

  if (const auto format = command_line.value_of("format")) {
    const auto chosen = format_from_word(*format);
    if (!chosen) {
      return OptionError{"argument for --format must be pretty, terse, json or junit (was " +
                         *format + ")"};
    }
    if (!gate_open && (*chosen == ReportFormat::Json || *chosen == ReportFormat::Junit)) {
      return OptionError{"The \"" + *format + "\" format" + std::string(gate_tail)};
    }
    options.format = *chosen;
  } else if (command_line.present("quiet")) {
    options.format = ReportFormat::Terse;
  }

  // Last, so that a mistake on the command line is reported before one in
  // the settings a build system exported.
  auto shard = parse_shard(env.raw(settings::total_shards), env.raw(settings::shard_index));
  if (auto* message = std::get_if<std::string>(&shard)) return OptionError{std::move(*message)};
  options.shard = std::get<std::optional<Shard>>(shard);
  options.shard_status_file = env.raw(settings::shard_status_file);
  if (const auto value = env.raw(settings::tags)) {
    auto tags = parse_tag_selection(*value);
    if (auto* message = std::get_if<std::string>(&tags)) return OptionError{std::move(*message)};
    options.tags = std::get<std::optional<TagSelection>>(std::move(tags));
  }

  auto isolation = parse_isolation(env.raw(settings::isolation));
  if (auto* message = std::get_if<std::string>(&isolation)) return OptionError{std::move(*message)};
  options.isolation = std::get<Isolation>(isolation);
  auto limit = parse_hard_time_limit(env.raw(settings::timeout));
  if (auto* message = std::get_if<std::string>(&limit)) return OptionError{std::move(*message)};
  options.hard_time_limit = std::get<std::optional<std::chrono::nanoseconds>>(limit);
  auto report_file = parse_report_file(env.raw(settings::report), env.raw(settings::xml_output_file));
  if (auto* message = std::get_if<std::string>(&report_file)) {
    return OptionError{std::move(*message)};
  }
  options.report_file = std::get<std::optional<ReportFileRequest>>(std::move(report_file));

  if (options.logfile) {
    // A warning that cannot be written is no reason to stop the run.
    (void)err.write("warning: `--logfile` is deprecated");
    (void)err.flush();
  }
  return options;
}

}  // namespace kalu_test
