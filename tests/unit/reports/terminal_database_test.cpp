// Every compiled entry of Debian's ncurses-term package (about 1,800 files
// behind 2,800 names, the vt100 family with its padding delays among them),
// read as the console reads it, must colour words with exactly the bytes the
// host's tput sends for the same capabilities; an entry whose strings cannot
// be expanded must leave the words plain.
//
// One tput process per entry is the whole cost, so every request of an entry
// goes to one `tput -S`, and the entries are split between two shell loops
// that run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "report_test_support.hpp"
#include "required_tool.hpp"
#include "reports/console_sink.hpp"
#include "reports/terminfo.hpp"
#include "terminfo_tools.hpp"

namespace kalu_test {
namespace {

namespace fs = std::filesystem;
using report_testing::make_probe;
using terminfo_testing::read_file;
using terminfo_testing::run_tool;
using terminfo_testing::TempDir;
using terminfo_testing::write_file;

// The compiled files the package installs; names that are links to another
// file count once, as that file.
std::vector<fs::path> package_entries(const std::string& package) {
  const auto listing = run_tool({"dpkg-query", "-L", package});
  if (listing.exit_status != 0) return {};
  std::set<fs::path> files;
  std::size_t at = 0;
  while (at < listing.out.size()) {
    std::size_t end = listing.out.find('\n', at);
    if (end == std::string::npos) end = listing.out.size();
    const fs::path path = listing.out.substr(at, end - at);
    at = end + 1;
    // <database>/terminfo/<first letter or its hex code>/<name>
    if (path.parent_path().parent_path().filename() != "terminfo") continue;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) continue;
    files.insert(fs::canonical(path, error));
  }
  return {files.begin(), files.end()};
}

// One capability the test asks tput for: the line of `tput -S` and the
// bytes we send for it.
struct Request {
  std::string line;
  std::string ours;
};

struct Entry {
  fs::path file;
  std::vector<Request> requests;
  bool usable = true;  // the console takes the description
  // A request ends in the word that makes tput expand "sgr0" or "op";
  // `tput -S` stops at that word, so each request gets a tput of its own.
  bool one_by_one = false;
};

bool stops_tput(const Request& request) {
  const auto last_line = request.line.substr(request.line.rfind('\n') + 1);
  return last_line == "sgr0 0" || last_line == "op 0";
}

constexpr std::array<Color, 4> colours{Color::Red, Color::Green, Color::Yellow, Color::Cyan};

// The console expands "sgr" with no parameters, which reads as zeros. tput
// expands it only when given the parameters the string uses (up to its
// highest %pN), and takes any further word for the next capability's name.
// "sgr0" and "op" take no parameters: tput sends them as written unless a
// word follows, and then expands them (reporting the word as an unknown
// capability on standard error, which the comparison drops). The console
// expands them too, and sends one that does not expand as written.
std::string tput_line(std::string_view name, const TerminalDescription& description) {
  std::string line(name);
  if (name != "sgr") {
    const std::string& text = description.strings.at(std::string(name));
    const bool expands = std::holds_alternative<std::string>(expand_capability(text, {}));
    if (expands && text.find('%') != std::string::npos) line += " 0";
    return line;
  }
  const std::string& text = description.strings.at("sgr");
  char highest = '0';
  for (std::size_t at = text.find("%p"); at != std::string::npos && at + 2 < text.size();
       at = text.find("%p", at + 2)) {
    if (text[at + 2] >= '1' && text[at + 2] <= '9') highest = std::max(highest, text[at + 2]);
  }
  for (char n = '1'; n <= highest; ++n) line += " 0";
  return line;
}

std::optional<std::string> expansion(const TerminalDescription& description, std::string_view name,
                                     std::span<const TermParam> params = {}) {
  const auto found = description.strings.find(name);
  if (found == description.strings.end()) return std::nullopt;
  auto expanded = expand_capability(found->second, params);
  if (auto* text = std::get_if<std::string>(&expanded)) return std::move(*text);
  return std::nullopt;
}

// What the console sends for each colour (its "setaf" when the terminal has
// the colour, then its reset), taken from a real sink, followed by each of
// "sgr0", "sgr" and "op" on its own. For an entry the console refuses, the
// sink must be plain, and every string that does expand is still compared.
Entry requests_for(const fs::path& file, const TerminalDescription& description) {
  Entry entry{file, {}, console_can_use(description)};
  std::optional<std::string_view> reset;
  for (std::string_view name : {"sgr0", "sgr", "op"}) {
    if (description.strings.contains(name)) {
      reset = name;
      break;
    }
  }
  auto probe = make_probe(description);
  EXPECT_EQ(probe.sink->has_description(), entry.usable) << file;
  for (const Color colour : colours) {
    const auto number = static_cast<std::int32_t>(colour);
    const bool has_colour = description.strings.contains("setaf") &&
                            static_cast<std::uint32_t>(number) < description.color_count;
    probe.bytes->data.clear();
    const auto set = probe.sink->set_foreground(colour);
    const auto cleared = probe.sink->reset_attributes();
    EXPECT_TRUE(std::holds_alternative<bool>(set) && std::holds_alternative<bool>(cleared));
    if (!entry.usable) {
      EXPECT_EQ(probe.bytes->data, "") << file << ": a refused entry writes no control sequence";
      const std::array<TermParam, 1> params{number};
      if (has_colour) {
        if (auto text = expansion(description, "setaf", params)) {
          entry.requests.push_back({"setaf " + std::to_string(number), *text});
        }
      }
      continue;
    }
    std::string line;
    if (has_colour) line = "setaf " + std::to_string(number) + "\n";
    if (reset) line += tput_line(*reset, description) + "\n";
    if (line.empty()) continue;
    line.pop_back();
    entry.requests.push_back({line, probe.bytes->data});
  }
  for (std::string_view name : {"sgr0", "sgr", "op"}) {
    const auto found = description.strings.find(name);
    if (found == description.strings.end()) continue;
    // Expanded without parameters; "sgr0" and "op" as written only when
    // they do not expand.
    auto text = expansion(description, name);
    if (!text && name != "sgr") text = without_delays(found->second);
    if (text) entry.requests.push_back({tput_line(name, description), *text});
  }
  entry.one_by_one = std::any_of(entry.requests.begin(), entry.requests.end(), stops_tput);
  return entry;
}

std::string joined_lines(const Entry& entry) {
  std::string text;
  for (const Request& request : entry.requests) text += request.line + "\n";
  return text;
}

std::string joined_bytes(const Entry& entry) {
  std::string bytes;
  for (const Request& request : entry.requests) bytes += request.ours;
  return bytes;
}

// TERMINFO and TERM that make tput read `file` itself.
std::vector<std::string> tput_settings(const fs::path& file) {
  return {"TERMINFO=" + file.parent_path().parent_path().string(),
          "TERM=" + file.filename().string()};
}

TEST(TerminalDatabase, ConsoleSendsWhatTputSendsForEveryNcursesTermEntry) {
  KALU_REQUIRE_TOOL("tput", "ncurses-bin");
  KALU_REQUIRE_TOOL("dpkg-query", "dpkg");
  const std::vector<fs::path> files = package_entries("ncurses-term");
  KALU_REQUIRE_INSTALLED(!files.empty(), "the terminfo entries of ncurses-term", "ncurses-term");

  std::vector<Entry> entries;
  std::size_t with_delays = 0;
  for (const fs::path& file : files) {
    const auto description = parse_terminfo(read_file(file));
    if (!description) {
      ADD_FAILURE() << file << " does not parse";
      continue;
    }
    const auto& strings = description->strings;
    if (std::any_of(strings.begin(), strings.end(), [](const auto& capability) {
          return (capability.first == "sgr0" || capability.first == "setaf") &&
                 capability.second.find("$<") != std::string::npos;
        })) {
      ++with_delays;
    }
    entries.push_back(requests_for(file, *description));
  }

  // One `tput -S` per entry, its requests on standard input and its output
  // in a file; two loops share the entries.
  TempDir work;
  ASSERT_FALSE(work.path().empty());
  std::array<std::string, 2> lists;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].one_by_one) continue;
    write_file(work.path() / ("in" + std::to_string(i)), joined_lines(entries[i]));
    lists[i % 2] += std::to_string(i) + "\t" + entries[i].file.parent_path().parent_path().string() +
                    "\t" + entries[i].file.filename().string() + "\n";
  }
  for (std::size_t k = 0; k < lists.size(); ++k) {
    write_file(work.path() / ("list" + std::to_string(k)), lists[k]);
  }
  const std::string loop =
      "while IFS='\t' read -r i dir name; do"
      " TERMINFO=\"$dir\" TERM=\"$name\" tput -S <\"in$i\" >\"out$i\" 2>/dev/null;"
      " done <\"$1\"";
  write_file(work.path() / "loop.sh", loop + "\n");
  const auto run = run_tool({"sh", "-c",
                             "cd \"$1\" && { sh loop.sh list0 & sh loop.sh list1 & wait; }", "_",
                             work.str()});
  ASSERT_EQ(run.exit_status, 0);

  std::size_t refused = 0;
  std::size_t mismatches = 0;
  std::size_t one_by_one = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (!entry.usable) ++refused;
    if (entry.one_by_one) {
      ++one_by_one;
    } else {
      const std::string tput_bytes = read_file(work.path() / ("out" + std::to_string(i)));
      if (tput_bytes == joined_bytes(entry)) continue;
      // Only on a difference: ask tput request by request, to name the one.
      if (++mismatches > 10) continue;
    }
    SCOPED_TRACE(entry.file.string());
    bool differs = false;
    for (const Request& request : entry.requests) {
      const std::string input = request.line + "\n";
      write_file(work.path() / "single", input);
      const auto single = run_tool({"sh", "-c", "tput -S <\"$1\" 2>/dev/null", "_",
                                    (work.path() / "single").string()},
                                   tput_settings(entry.file));
      EXPECT_EQ(request.ours, single.out) << request.line;
      differs = differs || request.ours != single.out;
    }
    if (entry.one_by_one && differs) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u) << "entries where the console and tput differ";
  // The vt100 family's resets end in a padding delay: without such entries
  // the comparison would not show that delays are dropped.
  EXPECT_GT(with_delays, 0u);
  // ctrm's "sgr0" and dg+color's "op" hold codes that expand to nothing:
  // without such entries the comparison would not show that they expand.
  EXPECT_GT(one_by_one, 0u);
  RecordProperty("entries", static_cast<int>(entries.size()));
  RecordProperty("refused_entries", static_cast<int>(refused));
}

}  // namespace
}  // namespace kalu_test
