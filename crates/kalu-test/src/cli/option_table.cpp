/*
 * Registers options, parses arguments against them and lays them out for the help. Registration
 * gives each option an index into one vector, and two name maps lead back to that index.
 * parse_arguments keeps a list of occurrences per index, so ParsedCommandLine can answer a query
 * by name through the same table. Rendering walks the vector in registration order and wraps
 * descriptions with wrap_text. Bad registrations and queries for unknown names throw, whereas user
 * mistakes come back as a ParseFailure value.
 */
#include "cli/option_table.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kalu_test {
namespace {

// Descriptions start after 24 bytes and wrap at 54, so a description row ends by byte 78 unless a
// single word is longer.
constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// Bytes of the UTF-8 character that starts at `i` (1 for a stray byte), so
// that a short option cluster is read one character at a time.
std::size_t character_length(std::string_view text, std::size_t i) {
  // The lead byte proposes a length, and the checks below fall back to 1 if the text ends early or
  // a following byte is not a continuation byte. The result is at least 1, which is what lets the
  // loops that step by it finish.
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 1;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
  }
  if (i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += character_length(text, i)) ++count;
  return count;
}

// Bytes of the white-space character (Unicode White_Space) at `i`, or 0.
std::size_t white_space_length(std::string_view text, std::size_t i) {
  // Reading past the end gives 0, which matches none of the patterns below, so a sequence cut off
  // at the end of the text needs no separate length check.
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : 0u;
  };
  const unsigned b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // NEL, NBSP
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
  if (b0 == 0xE2 && byte(1) == 0x80) {
    // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F.
    const unsigned b2 = byte(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Appends the rows of one line to `rows`, so text never flows from one source line into the next.
// With limit 7, "aa bbb cccc" gives "aa bbb" and "cccc", since 6 + 1 + 4 exceeds 7. A line of
// white space alone adds nothing.
void fill_rows(std::string_view line, std::size_t limit, std::vector<std::string>& rows) {
  std::string row;
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t space = white_space_length(line, i); space != 0) {
      i += space;
      continue;
    }
    // Moving one byte at a time cannot find white space inside a character: every pattern starts
    // with an ASCII or lead byte, never with a continuation byte.
    const std::size_t start = i;
    while (i < line.size() && white_space_length(line, i) == 0) ++i;
    const std::string_view word = line.substr(start, i - start);
    // The first word of a row is taken whatever its length, so an overlong word is kept whole
    // instead of being split or dropped.
    if (row.empty()) {
      row = word;
    } else if (row.size() + 1 + word.size() <= limit) {
      row += ' ';
      row += word;
    } else {
      rows.push_back(std::move(row));
      row = word;
    }
  }
  if (!row.empty()) rows.push_back(std::move(row));
}

// Lays out one option without a final newline, which render_options supplies. If any option in the
// table has a short name, those without one get four spaces in its place, the width of "-h, ", so
// that the long names line up.
std::string render_row(const OptionSpec& option, bool table_has_short_names) {
  std::string row = "    ";
  if (!option.short_name.empty()) {
    row += '-';
    row += option.short_name;
    row += option.long_name.empty() ? " " : ", ";
  } else if (table_has_short_names) {
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  if (option.argument == ArgumentKind::Value) row += option.hint;

  const std::string indent(description_column, ' ');
  // A name part of exactly 24 bytes also moves the description to the next line. With short names
  // in the table, a flag whose long name has 13 characters gets there: 4 + 4 + 2 + 13 + 1 = 24.
  if (row.size() < description_column) {
    row.resize(description_column, ' ');
  } else {
    row += '\n';
    row += indent;
  }
  bool first = true;
  for (const std::string& description_row : wrap_text(option.description, description_width)) {
    if (!first) {
      row += '\n';
      row += indent;
    }
    row += description_row;
    first = false;
  }
  return row;
}

}  // namespace

// ---- OptionTable ----

OptionTable& OptionTable::add_flag(std::string_view short_name, std::string_view long_name,
                                   std::string_view description) {
  return add(OptionSpec{std::string(short_name), std::string(long_name), std::string(),
                        std::string(description), ArgumentKind::Flag, Occurrence::AtMostOnce});
}

OptionTable& OptionTable::add_value(std::string_view short_name, std::string_view long_name,
                                    std::string_view description, std::string_view hint) {
  return add(OptionSpec{std::string(short_name), std::string(long_name), std::string(hint),
                        std::string(description), ArgumentKind::Value, Occurrence::AtMostOnce});
}

OptionTable& OptionTable::add_repeatable(std::string_view short_name, std::string_view long_name,
                                         std::string_view description, std::string_view hint) {
  return add(OptionSpec{std::string(short_name), std::string(long_name), std::string(hint),
                        std::string(description), ArgumentKind::Value, Occurrence::Repeatable});
}

// Shared by the three public add functions, which differ only in argument kind and occurrence.
// Every naming check runs before the table is touched, so a rejected registration leaves it
// unchanged.
OptionTable& OptionTable::add(OptionSpec registration) {
  const auto reject = [&](std::string_view why) {
    throw std::logic_error("option registration '" + registration.short_name + "'/'" + registration.long_name +
                           "': " + std::string(why));
  };
  if (registration.short_name.empty() && registration.long_name.empty()) reject("the option has no name");
  if (!registration.short_name.empty() && count_characters(registration.short_name) != 1) {
    reject("a short name is exactly one character");
  }
  if (!registration.long_name.empty() && count_characters(registration.long_name) < 2) {
    reject("a long name has at least two characters");
  }
  // "=" separates an attached value, so such a name could never be matched.
  if (registration.long_name.find('=') != std::string::npos) reject("a long name cannot contain '='");
  // A missing name is an empty string and is never put in an index, so many options may lack a
  // short or a long name without clashing here.
  if (short_index_.contains(registration.short_name)) reject("the short name is already registered");
  if (long_index_.contains(registration.long_name)) reject("the long name is already registered");

  // The new option's position, taken before the push. The registration is moved last because the
  // index entries still copy its names.
  const std::size_t index = options_.size();
  if (!registration.short_name.empty()) {
    short_index_.emplace(registration.short_name, index);
    has_short_names_ = true;
  }
  if (!registration.long_name.empty()) long_index_.emplace(registration.long_name, index);
  options_.push_back(std::move(registration));
  return *this;
}

std::optional<std::size_t> OptionTable::find_short(std::string_view name) const {
  if (const auto found = short_index_.find(name); found != short_index_.end()) {
    return found->second;
  }
  return std::nullopt;
}

std::optional<std::size_t> OptionTable::find_long(std::string_view name) const {
  if (const auto found = long_index_.find(name); found != long_index_.end()) return found->second;
  return std::nullopt;
}

// The order of the two lookups cannot change the answer: long names have at least two characters
// and short names exactly one, so no name is in both maps.
std::size_t OptionTable::index_of(std::string_view name) const {
  if (const auto index = find_long(name)) return *index;
  if (const auto index = find_short(name)) return *index;
  throw std::logic_error("query for the unregistered option '" + std::string(name) + "'");
}

// ---- ParsedCommandLine ----

ParsedCommandLine::ParsedCommandLine(const OptionTable& table, std::vector<Occurrences> occurrences,
                                     std::vector<std::string> free_arguments)
    : free(std::move(free_arguments)), table_(&table), occurrences_(std::move(occurrences)) {}

// The other queries go through here, so asking for a name the table lacks throws std::logic_error
// instead of reading as absent.
const ParsedCommandLine::Occurrences& ParsedCommandLine::occurrences(std::string_view name) const {
  return occurrences_[table_->index_of(name)];
}

bool ParsedCommandLine::present(std::string_view name) const { return !occurrences(name).empty(); }

std::size_t ParsedCommandLine::count(std::string_view name) const {
  return occurrences(name).size();
}

// A flag's entries hold no text, so a flag that was given yields nothing, just like an absent
// option. Use present() to tell them apart.
std::optional<std::string> ParsedCommandLine::value_of(std::string_view name) const {
  for (const auto& occurrence : occurrences(name)) {
    if (occurrence) return occurrence;
  }
  return std::nullopt;
}

std::vector<std::string> ParsedCommandLine::values_of(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& occurrence : occurrences(name)) {
    if (occurrence) values.push_back(*occurrence);
  }
  return values;
}

// ---- parsing ----

std::string ParseFailure::message() const {
  switch (kind) {
    case ParseFailureKind::UnknownOption:
      return "Unrecognized option: '" + name + "'";
    case ParseFailureKind::MissingValue:
      return "Argument to option '" + name + "' missing";
    case ParseFailureKind::ValueNotAllowed:
      return "Option '" + name + "' does not take an argument";
    case ParseFailureKind::RepeatedOption:
      return "Option '" + name + "' given more than once";
  }
  return "Unrecognized option: '" + name + "'";
}

// Walks the arguments once and stops at the first failure. `occurrences` has one list per table
// option under the same index, which ParsedCommandLine relies on later.
ParseResult parse_arguments(const OptionTable& table, std::span<const std::string> args) {
  const auto options = table.options();
  std::vector<ParsedCommandLine::Occurrences> occurrences(options.size());
  std::vector<std::string> free_arguments;

  std::size_t next = 0;
  // The argument after the current one, consumed as a value.
  const auto take_next = [&]() -> std::optional<std::string> {
    // Takes the next argument as it stands, even if it starts with a dash or is "--", so a value
    // option always claims what follows it.
    if (next >= args.size()) return std::nullopt;
    return args[next++];
  };

  while (next < args.size()) {
    const std::string_view arg = args[next++];
    // An empty argument and a lone "-" count as free arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      free_arguments.emplace_back(arg);
      continue;
    }
    // Must come before the two-dash branch, which would look up an empty name and report an
    // unknown option.
    if (arg == "--") {
      free_arguments.insert(free_arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                            args.end());
      break;
    }

    if (arg[1] == '-') {
      const std::string_view body = arg.substr(2);
      const std::size_t equals = body.find('=');
      // Without "=", `equals` is npos and the whole body is the name. "--name=" attaches an empty
      // value, which differs from having none and does not consume the next argument.
      const std::string_view name = body.substr(0, equals);
      std::optional<std::string_view> attached;
      if (equals != std::string_view::npos) attached = body.substr(equals + 1);

      // A one-byte name after two dashes is a short name: "--h" is "-h".
      const auto index = name.size() == 1 ? table.find_short(name) : table.find_long(name);
      if (!index) return ParseFailure{ParseFailureKind::UnknownOption, std::string(name)};
      if (options[*index].argument == ArgumentKind::Flag) {
        if (attached) return ParseFailure{ParseFailureKind::ValueNotAllowed, std::string(name)};
        occurrences[*index].emplace_back(std::nullopt);
      } else if (attached) {
        occurrences[*index].emplace_back(std::string(*attached));
      } else if (auto value = take_next()) {
        occurrences[*index].emplace_back(std::move(value));
      } else {
        return ParseFailure{ParseFailureKind::MissingValue, std::string(name)};
      }
      continue;
    }

    // A cluster of short options after a single dash.
    for (std::size_t i = 1; i < arg.size();) {
      // With a flag a and a value option b, "-abfoo" sets a and gives b the value "foo", while
      // "-ab foo" takes "foo" from the next argument. A "=" right after b would be part of the
      // value.
      const std::size_t length = character_length(arg, i);
      const std::string_view name = arg.substr(i, length);
      i += length;
      const auto index = table.find_short(name);
      if (!index) return ParseFailure{ParseFailureKind::UnknownOption, std::string(name)};
      if (options[*index].argument == ArgumentKind::Flag) {
        occurrences[*index].emplace_back(std::nullopt);
        continue;
      }
      if (i < arg.size()) {
        occurrences[*index].emplace_back(std::string(arg.substr(i)));
      } else if (auto value = take_next()) {
        occurrences[*index].emplace_back(std::move(value));
      } else {
        return ParseFailure{ParseFailureKind::MissingValue, std::string(name)};
      }
      // The value has used up the rest of the cluster, so no further letters may be read as
      // options.
      break;
    }
  }

  // Repetition is checked after the walk, so any other failure is reported first, even one further
  // along the line. Of several repeated options, the one registered first is named.
  for (std::size_t index = 0; index < options.size(); ++index) {
    const OptionSpec& option = options[index];
    if (option.occurrence == Occurrence::AtMostOnce && occurrences[index].size() > 1) {
      return ParseFailure{ParseFailureKind::RepeatedOption,
                          option.long_name.empty() ? option.short_name : option.long_name};
    }
  }
  return ParsedCommandLine(table, std::move(occurrences), std::move(free_arguments));
}

// ---- help layout ----

std::vector<std::string> wrap_text(std::string_view text, std::size_t limit) {
  // White space at either end of the text and a "\r" before a line end would
  // only ever separate words, so splitting words at white space covers both.
  std::vector<std::string> rows;
  // `start` may equal the size after a trailing newline; that last empty piece adds no row, and
  // the break then ends the loop. Empty text gives no rows at all.
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    fill_rows(text.substr(start, stop - start), limit, rows);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

std::string render_options(const OptionTable& table, std::string_view brief) {
  std::string text(brief);
  text += "\n\nOptions:\n";
  bool first = true;
  for (const OptionSpec& option : table.options()) {
    if (!first) text += '\n';
    text += render_row(option, table.has_short_names());
    first = false;
  }
  text += '\n';
  return text;
}

}  // namespace kalu_test
