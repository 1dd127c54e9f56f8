// The command-line engine: an ordered table of options, the walk that turns
// arguments into option occurrences and free arguments, and the layout of the
// table as the "Options:" section of a help text.
//
// The engine knows no option's meaning; it never prints and never exits. A
// parse gives a whole result or exactly one failure, never a partial result.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kalu_test {

enum class ArgumentKind { Flag, Value };
enum class Occurrence { AtMostOnce, Repeatable };

struct OptionSpec {
  std::string short_name;   // empty or one character
  std::string long_name;    // empty or at least two characters
  std::string hint;         // names the value in the help; empty for flags
  std::string description;  // may hold several lines separated by "\n"
  ArgumentKind argument = ArgumentKind::Flag;
  Occurrence occurrence = Occurrence::AtMostOnce;
};

// Registration order is the order of the help rows and of the repetition
// check. Tables are built from constant data when the program starts, so a
// registration that breaks the naming rules (no name at all, a short name
// that is not one character, a one-character long name, a long name with
// "=", a name registered twice) is a mistake in our own source: it throws
// std::logic_error, which the unit tests that build every table would show.
class OptionTable {
 public:
  OptionTable& add_flag(std::string_view short_name, std::string_view long_name,
                        std::string_view description);
  OptionTable& add_value(std::string_view short_name, std::string_view long_name,
                         std::string_view description, std::string_view hint);
  OptionTable& add_repeatable(std::string_view short_name, std::string_view long_name,
                              std::string_view description, std::string_view hint);

  std::span<const OptionSpec> options() const noexcept { return options_; }
  bool has_short_names() const noexcept { return has_short_names_; }

  // Index of the option with this short or long name.
  std::optional<std::size_t> find_short(std::string_view name) const;
  std::optional<std::size_t> find_long(std::string_view name) const;
  // Either kind of name; throws std::logic_error when the table lacks it,
  // since callers only ask for names they registered.
  std::size_t index_of(std::string_view name) const;

 private:
  OptionTable& add(OptionSpec registration);

  std::vector<OptionSpec> options_;
  std::map<std::string, std::size_t, std::less<>> short_index_;
  std::map<std::string, std::size_t, std::less<>> long_index_;
  bool has_short_names_ = false;
};

// The result of a successful parse. It refers to the table it was parsed
// with, which must outlive it.
class ParsedCommandLine {
 public:
  // One entry per occurrence: nothing for a flag, the text for a value.
  using Occurrences = std::vector<std::optional<std::string>>;

  ParsedCommandLine(const OptionTable& table, std::vector<Occurrences> occurrences,
                    std::vector<std::string> free_arguments);

  // Each query takes a short or long name of the table.
  bool present(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // The value of the first occurrence.
  std::optional<std::string> value_of(std::string_view name) const;
  std::vector<std::string> values_of(std::string_view name) const;
  const Occurrences& occurrences(std::string_view name) const;

  // The free arguments, in command-line order.
  std::vector<std::string> free;

 private:
  const OptionTable* table_;
  std::vector<Occurrences> occurrences_;  // in table order
};

enum class ParseFailureKind { UnknownOption, MissingValue, ValueNotAllowed, RepeatedOption };

struct ParseFailure {
  ParseFailureKind kind;
  // As written by the user (without dashes or attached value); for a
  // repetition, the option's long name, else its short name.
  std::string name;

  std::string message() const;
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

using ParseResult = std::variant<ParsedCommandLine, ParseFailure>;

// `args` are the arguments without the program name.
ParseResult parse_arguments(const OptionTable& table, std::span<const std::string> args);

// The brief, "\n\nOptions:\n", one row per option and a final "\n".
std::string render_options(const OptionTable& table, std::string_view brief);

// Greedy word wrapping of a (possibly multi-line) text into rows of at most
// `limit` bytes; a longer word gets a row of its own. Each line of the text
// starts a new row, empty lines give none, and runs of white space between
// words collapse to one space.
std::vector<std::string> wrap_text(std::string_view text, std::size_t limit);

}  // namespace kalu_test
