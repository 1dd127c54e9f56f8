// Keeps the sample outputs in README.md and docs/*.md true: every code block
// marked with a sample comment is compared with what its command prints now.
//
// The marker is an HTML comment on the line right above the block's opening
// fence (readers of the rendered page never see it):
//
//   <!-- sample: COMMAND -->
//   <!-- sample OPTION...: COMMAND -->
//
// COMMAND is split into words as a shell would (quotes, backslashes; nothing
// is expanded): first any NAME=VALUE settings for the environment, then the
// program, a file name in the build's executable directory (kalu-target, a
// fixture program, ...), then its arguments. The program runs with only
// PATH=/usr/bin:/bin and those settings in its environment.
//
// OPTIONs, separated by spaces:
//   stderr    the block shows standard error instead of standard output;
//   status=N  the expected exit status (default 0);
//   signal=N  the process ends by signal N instead (6: an abort);
//   any-order the lines may come in any order (tests running in parallel);
//   excerpt   the block is a run of consecutive lines somewhere in the
//             output, as if it began and ended with a "..." line;
//   file=NAME the command runs in a new empty directory, and the block shows
//             the file NAME that it wrote there instead of its output;
//   break-before=TEXT
//             the output is broken into lines before every TEXT that does
//             not begin a line already (a one-line XML document shown over
//             several lines); may be given more than once;
//   source    not an output: the block is the source file that COMMAND
//             names, relative to the project's top directory (with
//             `excerpt`, a run of its lines), so that a program shown next
//             to its output is the program that printed it;
//   session   the block is a terminal session: every line beginning with
//             "$ " is a command, its settings and arguments are run with
//             the program that COMMAND names (whatever the line calls it),
//             and the lines up to the next command are what it prints. The
//             other options apply to every command.
//
// In a block that is not a session, a first line beginning with "$ " shows
// the command and is not compared. A line holding only "..." stands for any
// number of lines that the sample leaves out. Run times, test durations,
// benchmark figures, JSON and JUnit times and thread ids are normalised on
// both sides, and so are the columns of source positions when the programs
// were built by clang++ (the docs show g++'s); every other byte must be the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>  // mkdtemp

#include "process.hpp"

namespace kalu_e2e {
namespace {

namespace fs = std::filesystem;

struct Sample {
  std::string where;  // file:line of the marker
  std::vector<std::string> options;
  std::string command;
  std::vector<std::string> block;  // lines between the fences
};

// Words of a command line as a shell splits them, without expansions.
std::optional<std::vector<std::string>> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (++i == line.size()) return std::nullopt;
      word += line[i];
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += line[i];
      }
      if (i == line.size()) return std::nullopt;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The marked samples of one document; a marker that is malformed or not
// followed by a code block fails the test.
std::vector<Sample> samples_in(const fs::path& path, const std::string& shown_name) {
  static const std::regex marker(R"(^<!-- sample((?: [^ :]+)*): (.*[^ ]) -->$)");
  const std::vector<std::string> lines = read_lines(path);
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("<!-- sample")) continue;
    const std::string where = shown_name + ":" + std::to_string(i + 1);
    std::smatch match;
    if (!std::regex_match(lines[i], match, marker)) {
      ADD_FAILURE() << where << ": malformed sample marker: " << lines[i];
      continue;
    }
    Sample sample{where, {}, match[2].str(), {}};
    std::istringstream options(match[1].str());
    for (std::string option; options >> option;) sample.options.push_back(option);
    if (i + 1 >= lines.size() || !lines[i + 1].starts_with("```")) {
      ADD_FAILURE() << where << ": the sample marker is not followed by a code block";
      continue;
    }
    std::size_t end = i + 2;
    while (end < lines.size() && lines[end] != "```") ++end;
    if (end == lines.size()) {
      ADD_FAILURE() << where << ": the sample's code block is never closed";
      continue;
    }
    sample.block.assign(lines.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
    samples.push_back(std::move(sample));
    i = end;
  }
  return samples;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A text that does not end with a line feed differs from one that does.
  if (!text.empty() && !text.ends_with('\n')) lines.push_back("<no line feed at the end>");
  return lines;
}

// Whether `actual` matches `expected`, where a "..." line of `expected`
// stands for any number of lines.
bool lines_match(const std::vector<std::string>& expected, std::size_t e,
                 const std::vector<std::string>& actual, std::size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (std::size_t skip = a; skip <= actual.size(); ++skip) {
      if (lines_match(expected, e + 1, actual, skip)) return true;
    }
    return false;
  }
  return a < actual.size() && expected[e] == actual[a] &&
         lines_match(expected, e + 1, actual, a + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a sample's options ask for.
struct Expectation {
  bool on_stderr = false;
  bool any_order = false;
  bool excerpt = false;
  bool session = false;
  bool source = false;
  int status = 0;
  int signal = 0;
  std::string file;
  std::vector<std::string> breaks;
};

std::optional<Expectation> expectation_of(const std::vector<std::string>& options) {
  Expectation expectation;
  for (const std::string& option : options) {
    if (option == "stderr") {
      expectation.on_stderr = true;
    } else if (option == "any-order") {
      expectation.any_order = true;
    } else if (option == "excerpt") {
      expectation.excerpt = true;
    } else if (option == "source") {
      expectation.source = true;
    } else if (option == "session") {
      expectation.session = true;
    } else if (option.starts_with("status=")) {
      expectation.status = std::stoi(option.substr(7));
    } else if (option.starts_with("signal=")) {
      expectation.signal = std::stoi(option.substr(7));
    } else if (option.starts_with("file=") && option.size() > 5) {
      expectation.file = option.substr(5);
    } else if (option.starts_with("break-before=") && option.size() > 13) {
      expectation.breaks.push_back(option.substr(13));
    } else {
      ADD_FAILURE() << "unknown sample option: " << option;
      return std::nullopt;
    }
  }
  return expectation;
}

// Benchmark figures are measurements; their place and form are compared.
std::string normalise_measurements(std::string text) {
  static const std::regex figures(R"(bench: +[0-9][0-9,.]* ns/iter \(\+/- [0-9][0-9,.]*\))");
  static const std::regex throughput(R"( = [0-9][0-9,]* MB/s)");
  static const std::regex json_figures(R"re(("(?:median|deviation|mib_per_second)": )[0-9.e+-]+)re");
  text = std::regex_replace(text, figures, "bench: <N> ns/iter (+/- <N>)");
  text = std::regex_replace(text, throughput, " = <N> MB/s");
  text = std::regex_replace(text, json_figures, "$1<N>");
#if defined(__clang__)
  // The column a compiler records for a call differs between compilers.
  static const std::regex column(R"((\.[ch]pp):(\d+):\d+)");
  static const std::regex json_columns(R"re(("(?:start|end)_col": )\d+)re");
  text = std::regex_replace(text, column, "$1:$2:<C>");
  text = std::regex_replace(text, json_columns, "$1<C>");
#endif
  return normalise_times_and_thread_ids(std::move(text));
}

// Puts a line break before every `mark` that does not begin a line.
std::string break_before(std::string text, const std::string& mark) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    if (at > 0 && text[at - 1] != '\n') text.insert(at++, 1, '\n');
  }
  return text;
}

// The environment, program and arguments of one command: `words` are the
// marker's; `line`, for a command of a session, adds its own settings and
// arguments and names the program in its own way.
std::optional<ProcessSpec> request_for(const std::vector<std::string>& words,
                                       const std::vector<std::string>* line) {
  ProcessSpec request;
  request.env = {{"PATH", "/usr/bin:/bin"}};
  const auto take_settings = [&request](const std::vector<std::string>& from) {
    std::size_t next = 0;
    for (; next < from.size(); ++next) {
      const std::size_t equals = from[next].find('=');
      if (equals == std::string::npos || equals == 0) break;
      request.env[from[next].substr(0, equals)] = from[next].substr(equals + 1);
    }
    return next;
  };
  const std::size_t program = take_settings(words);
  if (program == words.size()) {
    ADD_FAILURE() << "the command names no program";
    return std::nullopt;
  }
  if (words[program].find('/') != std::string::npos) {
    ADD_FAILURE() << "the program is a file name in the executables' directory";
    return std::nullopt;
  }
  request.program = bin_dir() + "/" + words[program];
  request.args.assign(words.begin() + static_cast<std::ptrdiff_t>(program + 1), words.end());
  if (line != nullptr) {
    if (!request.args.empty()) {
      ADD_FAILURE() << "the marker of a session names only settings and the program";
      return std::nullopt;
    }
    const std::size_t shown_program = take_settings(*line);
    if (shown_program == line->size()) {
      ADD_FAILURE() << "a command of the session names no program";
      return std::nullopt;
    }
    request.args.assign(line->begin() + static_cast<std::ptrdiff_t>(shown_program + 1),
                        line->end());
  }
  return request;
}

// A new empty directory, removed again when the run is over.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kalu-doc-sample-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs one command and compares what it printed (or wrote) with `shown`.
void check_command(const Expectation& expectation, ProcessSpec request,
                   const std::vector<std::string>& shown) {
  std::optional<ScratchDirectory> scratch;
  if (!expectation.file.empty()) {
    scratch.emplace();
    ASSERT_FALSE(scratch->path().empty()) << "no temporary directory";
    request.cwd = scratch->path().string();
  }
  const ProcessResult result = run_process(request);
  if (expectation.signal != 0) {
    EXPECT_EQ(result.signal, expectation.signal) << "standard error:\n" << result.err;
  } else {
    EXPECT_EQ(result.exit_code, expectation.status) << "standard error:\n" << result.err;
  }

  std::string printed = expectation.on_stderr ? result.err : result.out;
  if (!expectation.file.empty()) {
    const fs::path written = scratch->path() / expectation.file;
    ASSERT_TRUE(fs::exists(written)) << expectation.file << " was not written";
    std::ifstream in(written, std::ios::binary);
    printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::string& mark : expectation.breaks) printed = break_before(printed, mark);

  std::vector<std::string> expected = split_lines(normalise_measurements(joined(shown)));
  std::vector<std::string> actual = split_lines(normalise_measurements(printed));
  if (expectation.any_order) {
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
  }
  if (expectation.excerpt) {
    expected.insert(expected.begin(), "...");
    expected.push_back("...");
  }
  EXPECT_TRUE(lines_match(expected, 0, actual, 0))
      << "the sample shows:\n" << joined(expected) << "the command printed:\n" << joined(actual);
}

// The commands of a session block and what each prints.
struct SessionCommand {
  std::string line;
  std::vector<std::string> shown;
};

std::optional<std::vector<SessionCommand>> session_commands(
    const std::vector<std::string>& block) {
  std::vector<SessionCommand> commands;
  for (const std::string& line : block) {
    if (line.starts_with("$ ")) {
      commands.push_back({line.substr(2), {}});
    } else if (commands.empty()) {
      return std::nullopt;
    } else {
      commands.back().shown.push_back(line);
    }
  }
  if (commands.empty()) return std::nullopt;
  return commands;
}

void check(const Sample& sample) {
  SCOPED_TRACE(sample.where + ": " + sample.command);
  const auto expectation = expectation_of(sample.options);
  if (!expectation) return;
  if (expectation->source) {
    std::vector<std::string> file = read_lines(fs::path(KALU_E2E_PROJECT_DIR) / sample.command);
    ASSERT_FALSE(file.empty()) << sample.command << " is missing or empty";
    std::vector<std::string> shown = sample.block;
    if (expectation->excerpt) {
      shown.insert(shown.begin(), "...");
      shown.push_back("...");
    }
    EXPECT_TRUE(lines_match(shown, 0, file, 0))
        << "the block is not " << (expectation->excerpt ? "a part of " : "") << sample.command;
    return;
  }
  const auto words = shell_words(sample.command);
  ASSERT_TRUE(words.has_value()) << "unbalanced quotes";
  if (!expectation->session) {
    const auto request = request_for(*words, nullptr);
    if (!request) return;
    std::vector<std::string> shown = sample.block;
    if (!shown.empty() && shown.front().starts_with("$ ")) shown.erase(shown.begin());
    check_command(*expectation, *request, shown);
    return;
  }
  const auto commands = session_commands(sample.block);
  ASSERT_TRUE(commands.has_value()) << "a session block begins with a \"$ \" line";
  for (const SessionCommand& command : *commands) {
    SCOPED_TRACE("$ " + command.line);
    const auto line = shell_words(command.line);
    ASSERT_TRUE(line.has_value()) << "unbalanced quotes";
    const auto request = request_for(*words, &*line);
    if (!request) return;
    check_command(*expectation, *request, command.shown);
  }
}

std::vector<fs::path> documents() {
  const fs::path root = KALU_E2E_PROJECT_DIR;
  std::vector<fs::path> paths = {root / "README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(DocSamples, EveryMarkedSampleIsWhatItsCommandPrints) {
  const fs::path root = KALU_E2E_PROJECT_DIR;
  for (const fs::path& path : documents()) {
    for (const Sample& sample : samples_in(path, fs::relative(path, root).string())) {
      check(sample);
    }
  }
}

// The README's run of kalu-target is the first output a user compares.
TEST(DocSamples, ReadmeShowsACheckedRunOfKaluTarget) {
  const auto samples = samples_in(fs::path(KALU_E2E_PROJECT_DIR) / "README.md", "README.md");
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const Sample& sample) {
    const auto words = shell_words(sample.command);
    return words && std::find(words->begin(), words->end(), "kalu-target") != words->end();
  }));
}

// The checker itself: a "..." line and the line feed at the end.
TEST(DocSamples, EllipsisStandsForAnyNumberOfLinesAndNothingElse) {
  const std::vector<std::string> sample = {"a", "...", "d"};
  EXPECT_TRUE(lines_match(sample, 0, {"a", "d"}, 0));
  EXPECT_TRUE(lines_match(sample, 0, {"a", "b", "c", "d"}, 0));
  EXPECT_FALSE(lines_match(sample, 0, {"a", "b", "c"}, 0));
  EXPECT_FALSE(lines_match(sample, 0, {"x", "d"}, 0));
  EXPECT_FALSE(lines_match({"a"}, 0, {"a", "b"}, 0));
  EXPECT_NE(split_lines("a\n"), split_lines("a"));
  EXPECT_EQ(shell_words(R"(A="x y" prog 'a b' c\ d "e\"f")"),
            (std::vector<std::string>{"A=x y", "prog", "a b", "c d", "e\"f"}));
  EXPECT_EQ(shell_words("prog 'open"), std::nullopt);
}

// The checker's own rules for sessions, one-line documents and measurements.
TEST(DocSamples, SessionsLineBreaksAndMeasurements) {
  const auto commands = session_commands({"$ a --x", "out 1", "out 2", "$ b", "$ c", "out 3"});
  ASSERT_TRUE(commands.has_value());
  ASSERT_EQ(commands->size(), 3u);
  EXPECT_EQ((*commands)[0].line, "a --x");
  EXPECT_EQ((*commands)[0].shown, (std::vector<std::string>{"out 1", "out 2"}));
  EXPECT_TRUE((*commands)[1].shown.empty());
  EXPECT_EQ((*commands)[2].shown, (std::vector<std::string>{"out 3"}));
  EXPECT_FALSE(session_commands({"output before any command", "$ a"}).has_value());

  EXPECT_EQ(break_before("<a><b/><b>x</b>\n<b/>", "<b"), "<a>\n<b/>\n<b>x</b>\n<b/>");
  EXPECT_EQ(break_before("<b/>", "<b"), "<b/>");

  const auto bench_line = [](const std::string& figures) {
    return normalise_measurements("test port::parse_speed ... bench: " + figures + "\n");
  };
  EXPECT_EQ(bench_line("          4.88 ns/iter (+/- 2.50) = 1024 MB/s"),
            bench_line("      1,234.56 ns/iter (+/- 17.00) = 3 MB/s"));
  EXPECT_NE(bench_line("4.88 ns/iter (+/- 2.50) = 1024 MB/s"), bench_line("4.88 ns/iter (+/- 2.50)"));
  EXPECT_EQ(normalise_measurements(R"({ "median": 5.01, "deviation": 2.7, "mib_per_second": 997 })"),
            normalise_measurements(R"({ "median": 61.5, "deviation": 0.25, "mib_per_second": 1 })"));
}

}  // namespace
}  // namespace kalu_e2e
