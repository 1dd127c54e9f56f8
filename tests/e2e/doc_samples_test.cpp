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
//   any-order the lines may come in any order (tests running in parallel);
//   excerpt   the block is a run of consecutive lines somewhere in the
//             output, as if it began and ended with a "..." line.
//
// In the block, a first line beginning with "$ " shows the command and is
// not compared, and a line holding only "..." stands for any number of
// lines that the sample leaves out. Run times, test durations, JSON and
// JUnit times and thread ids are normalised on both sides; every other byte
// must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

void check(const Sample& sample) {
  SCOPED_TRACE(sample.where + ": " + sample.command);
  bool on_stderr = false;
  bool any_order = false;
  bool excerpt = false;
  int status = 0;
  for (const std::string& option : sample.options) {
    if (option == "stderr") {
      on_stderr = true;
    } else if (option == "any-order") {
      any_order = true;
    } else if (option == "excerpt") {
      excerpt = true;
    } else if (option.starts_with("status=")) {
      status = std::stoi(option.substr(7));
    } else {
      ADD_FAILURE() << "unknown sample option: " << option;
      return;
    }
  }
  const auto words = shell_words(sample.command);
  ASSERT_TRUE(words.has_value()) << "unbalanced quotes";
  ProcessSpec request;
  request.env = {{"PATH", "/usr/bin:/bin"}};
  std::size_t next = 0;
  for (; next < words->size(); ++next) {
    const std::string& word = (*words)[next];
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) break;
    request.env[word.substr(0, equals)] = word.substr(equals + 1);
  }
  ASSERT_LT(next, words->size()) << "the command names no program";
  ASSERT_EQ((*words)[next].find('/'), std::string::npos)
      << "the program is a file name in the executables' directory";
  request.program = bin_dir() + "/" + (*words)[next];
  request.args.assign(words->begin() + static_cast<std::ptrdiff_t>(next + 1), words->end());

  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, status) << "standard error:\n" << result.err;

  std::vector<std::string> expected = sample.block;
  if (!expected.empty() && expected.front().starts_with("$ ")) expected.erase(expected.begin());
  expected = split_lines(normalise_times_and_thread_ids(joined(expected)));
  std::vector<std::string> actual =
      split_lines(normalise_times_and_thread_ids(on_stderr ? result.err : result.out));
  if (any_order) {
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
  }
  if (excerpt) {
    expected.insert(expected.begin(), "...");
    expected.push_back("...");
  }
  EXPECT_TRUE(lines_match(expected, 0, actual, 0))
      << "the sample shows:\n" << joined(expected) << "the command printed:\n" << joined(actual);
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

}  // namespace
}  // namespace kalu_e2e
