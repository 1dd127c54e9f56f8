#include "flags.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <string_view>

#include "cli/runner_options.hpp"
#include "platform/environment.hpp"

namespace kalu_test::gtest_front {
namespace {

enum class Kind { Bool, Text, Number };

struct Known {
  std::string_view name;  // after the prefix
  Kind kind;
};

constexpr std::array<Known, 11> known_flags{{
    {"filter", Kind::Text},
    {"list_tests", Kind::Bool},
    {"also_run_disabled_tests", Kind::Bool},
    {"shuffle", Kind::Bool},
    {"random_seed", Kind::Number},
    {"repeat", Kind::Number},
    {"output", Kind::Text},
    {"brief", Kind::Bool},
    {"fail_fast", Kind::Bool},
    {"break_on_failure", Kind::Bool},
    {"color", Kind::Text},
}};

constexpr std::string_view flag_prefix = "gtest_";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<bool> truth(std::string_view value) {
  const std::string word = lower(value);
  if (word == "1" || word == "true" || word == "t" || word == "yes" || word == "y") return true;
  if (word == "0" || word == "false" || word == "f" || word == "no" || word == "n") return false;
  return std::nullopt;
}

std::optional<std::int64_t> whole_number(std::string_view value) {
  std::int64_t number = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, number);
  if (value.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return number;
}

// Stores one flag's value; `shown` is how the user wrote its name, for the
// error.
// "`--flag` needs a value, as in `--flag=VALUE`", appended piece by piece:
// g++ 12 at -O3 takes a string literal + std::string (an insert at the
// front) for an overlapping copy and warns (GCC bug 105329).
FlagError needs_value(std::string_view shown, std::string_view placeholder) {
  std::string text = "`";
  text += shown;
  text += "` needs a value, as in `";
  text += shown;
  text += '=';
  text += placeholder;
  text += '`';
  return FlagError{std::move(text)};
}

std::optional<FlagError> store(Flags& flags, const Known& flag, std::string_view shown,
                               std::optional<std::string_view> value) {
  const auto bad = [&](std::string_view expected) {
    std::string text = "invalid value `";
    text += value.value_or("");
    text += "` for `";
    text += shown;
    text += "`: expected ";
    text += expected;
    return FlagError{std::move(text)};
  };
  bool on = true;
  std::int64_t number = 0;
  switch (flag.kind) {
    case Kind::Bool:
      if (value) {
        const std::optional<bool> given = truth(*value);
        if (!given) return bad("true or false (1 or 0)");
        on = *given;
      }
      break;
    case Kind::Text:
      if (!value) return needs_value(shown, "VALUE");
      break;
    case Kind::Number: {
      if (!value) return needs_value(shown, "NUMBER");
      const std::optional<std::int64_t> given = whole_number(*value);
      if (!given) return bad("a whole number");
      number = *given;
      break;
    }
  }
  const std::string_view name = flag.name;
  if (name == "filter") flags.filter = std::string(*value);
  else if (name == "list_tests") flags.list_tests = on;
  else if (name == "also_run_disabled_tests") flags.also_run_disabled_tests = on;
  else if (name == "shuffle") flags.shuffle = on;
  else if (name == "brief") flags.brief = on;
  else if (name == "fail_fast") flags.fail_fast = on;
  else if (name == "break_on_failure") flags.break_on_failure = on;
  else if (name == "repeat") flags.repeat = number;
  else if (name == "random_seed") {
    if (number < 0) return bad("a whole number from 0 on");
    flags.random_seed = static_cast<std::uint64_t>(number);
  } else if (name == "output") {
    if (*value != "xml" && !value->starts_with("xml:")) {
      return bad("`xml` or `xml:PATH` (the only report this program writes)");
    }
    flags.output = std::string(*value);
  } else if (name == "color") {
    const std::string word = lower(*value);
    if (word != "auto" && word != "yes" && word != "no" && !truth(word)) {
      return bad("yes, no or auto");
    }
    flags.color = word;
  }
  return std::nullopt;
}

const Known* find_flag(std::string_view name) {
  for (const Known& flag : known_flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

std::string environment_name(std::string_view flag) {
  std::string name = "GTEST_";
  for (char c : flag) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string_view without_dashes(std::string_view argument) {
  if (argument.starts_with("--")) return argument.substr(2);
  if (argument.starts_with("-")) return argument.substr(1);
  return argument;
}

}  // namespace

bool is_front_flag(const std::string& argument) {
  return argument.starts_with("-") && without_dashes(argument).starts_with(flag_prefix);
}

std::variant<Flags, FlagError> take_flags(std::vector<std::string>& arguments,
                                          const Environment& env) {
  Flags flags;
  for (const Known& flag : known_flags) {
    const std::string name = environment_name(flag.name);
    if (const std::optional<std::string> value = env.raw(name)) {
      if (auto error = store(flags, flag, name, std::string_view(*value))) return *error;
    }
  }
  std::vector<std::string> rest;
  rest.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i == 0 || !is_front_flag(argument)) {
      rest.push_back(argument);
      continue;
    }
    const std::string_view body = without_dashes(argument).substr(flag_prefix.size());
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const std::string shown = argument.substr(0, argument.size() - body.size()) + std::string(name);
    const Known* flag = find_flag(name);
    if (flag == nullptr) {
      return FlagError{"unknown flag `" + shown +
                       "`; the flags of this kind that this program accepts are " +
                       "--gtest_filter, --gtest_list_tests, --gtest_also_run_disabled_tests, "
                       "--gtest_shuffle, --gtest_random_seed, --gtest_repeat, --gtest_output, "
                       "--gtest_brief, --gtest_fail_fast, --gtest_break_on_failure and "
                       "--gtest_color"};
    }
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = body.substr(equals + 1);
    if (auto error = store(flags, *flag, shown, value)) return *error;
  }
  arguments = std::move(rest);
  return flags;
}

void keep_runner_arguments(std::vector<std::string>& arguments) {
  const OptionTable& table = runner_options();
  std::vector<std::string> kept;
  kept.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i == 0 || argument == "-" || !argument.starts_with("-")) {
      kept.push_back(argument);
      continue;
    }
    if (argument == "--") {
      kept.insert(kept.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    std::optional<std::size_t> index;
    bool value_attached = false;
    if (argument.starts_with("--")) {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      value_attached = equals != std::string_view::npos;
      index = table.find_long(body.substr(0, equals));
    } else {
      value_attached = argument.size() > 2;
      index = table.find_short(std::string_view(argument).substr(1, 1));
    }
    if (!index) continue;
    kept.push_back(argument);
    const bool takes_value = table.options()[*index].argument == ArgumentKind::Value;
    if (takes_value && !value_attached && i + 1 < arguments.size()) kept.push_back(arguments[++i]);
  }
  arguments = std::move(kept);
}

PatternSelection filter_patterns(const std::string& filter) {
  PatternSelection selection;
  const std::size_t dash = filter.find('-');
  const auto split = [](std::string_view text, std::vector<std::string>& into) {
    while (true) {
      const std::size_t colon = text.find(':');
      const std::string_view pattern = text.substr(0, colon);
      if (!pattern.empty()) into.emplace_back(pattern);
      if (colon == std::string_view::npos) break;
      text.remove_prefix(colon + 1);
    }
  };
  const std::string_view whole(filter);
  split(whole.substr(0, dash), selection.wanted);
  if (dash != std::string_view::npos) split(whole.substr(dash + 1), selection.refused);
  // "*" alone wants every test, as an empty list does.
  if (std::find(selection.wanted.begin(), selection.wanted.end(), "*") != selection.wanted.end()) {
    selection.wanted.clear();
  }
  return selection;
}

std::optional<FlagError> apply_flags(const Flags& flags, const std::string& program,
                                     const Environment& env, RunOptions& options) {
  if (flags.filter) {
    PatternSelection patterns = filter_patterns(*flags.filter);
    if (!patterns.wanted.empty() || !patterns.refused.empty()) options.patterns = std::move(patterns);
  }
  if (flags.list_tests) {
    options.list = true;
    options.list_layout = ListLayout::Suites;
  }
  if (flags.also_run_disabled_tests && options.ignored == IgnoredSelection::Exclude) {
    options.ignored = IgnoredSelection::Include;
  }
  if (flags.shuffle) {
    options.shuffle = true;
    if (flags.random_seed != 0) options.shuffle_seed = flags.random_seed;
  }
  if (flags.output) {
    std::string path = flags.output->size() > 4 ? flags.output->substr(4) : "test_detail.xml";
    if (path.ends_with('/')) {
      const std::size_t slash = program.rfind('/');
      path += (slash == std::string::npos ? program : program.substr(slash + 1)) + ".xml";
    }
    options.report_file = ReportFileRequest{ReportFileFormat::Junit, std::move(path)};
  }
  if (flags.brief) options.format = ReportFormat::Terse;
  if (flags.fail_fast || flags.break_on_failure) options.fail_fast = true;
  if (flags.color) {
    const std::optional<bool> on = truth(*flags.color);
    options.color = *flags.color == "auto" ? ColorMode::Auto
                    : (*flags.color == "yes" || on.value_or(false)) ? ColorMode::Always
                                                                     : ColorMode::Never;
  }
  if (!options.shard) {
    const std::optional<std::string> total = env.raw("GTEST_TOTAL_SHARDS");
    const std::optional<std::string> index = env.raw("GTEST_SHARD_INDEX");
    if (total || index) {
      const std::optional<std::int64_t> t = whole_number(total.value_or(""));
      const std::optional<std::int64_t> i = whole_number(index.value_or(""));
      if (!t || !i || *t < 1 || *i < 0 || *i >= *t) {
        return FlagError{"invalid sharding: GTEST_TOTAL_SHARDS=`" + total.value_or("") +
                         "` and GTEST_SHARD_INDEX=`" + index.value_or("") +
                         "` must be whole numbers with 0 <= index < total"};
      }
      options.shard = Shard{static_cast<std::uint64_t>(*i), static_cast<std::uint64_t>(*t)};
    }
  }
  return std::nullopt;
}

}  // namespace kalu_test::gtest_front
