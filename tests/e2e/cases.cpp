#include "cases.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kalu_e2e {
namespace {

std::string golden_path(const std::string& name) {
  return std::string(KALU_E2E_SOURCE_DIR) + "/golden/" + name;
}

bool regenerating() {
  const char* v = std::getenv("KALU_REGENERATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

// In a parallel run the first failure report of the process, the one that
// carries the note on backtraces, may belong to a test whose output is not
// shown (a must-fail test that passes), so the note is not compared there.
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("note: set KALU_TEST_BACKTRACE=", 0) == 0) continue;
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void compare(const std::string& what, const Expected& expected, const std::string& actual,
             bool unordered) {
  std::string want;
  if (expected.golden) {
    const std::string path = golden_path(*expected.golden);
    if (regenerating()) {
      std::ofstream(path, std::ios::binary) << actual;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path
                    << " (run with KALU_REGENERATE_GOLDEN=1 and review the diff)";
    std::ostringstream buffer;
    buffer << in.rdbuf();
    want = buffer.str();
  } else {
    want = expected.text.value_or("");
  }
  if (unordered) {
    EXPECT_EQ(sorted_lines(actual), sorted_lines(want)) << what << " (as sorted lines)";
  } else {
    EXPECT_EQ(actual, want) << what;
  }
}

std::string expected_text(const Expected& expected) {
  if (!expected.golden) return expected.text.value_or("");
  std::ifstream in(golden_path(*expected.golden), std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Every line of the expected text is in `actual`, in the same order, with
// any other lines between them.
void expect_lines_within(const std::string& what, const Expected& expected,
                         const std::string& actual) {
  std::istringstream want(expected_text(expected));
  std::istringstream have(actual);
  std::string have_line;
  for (std::string line; std::getline(want, line);) {
    bool found = false;
    while (!found && std::getline(have, have_line)) found = have_line == line;
    EXPECT_TRUE(found) << what << ": no line \"" << line << "\" (in order) in\n" << actual;
    if (!found) return;
  }
}

}  // namespace

bool built_with_sanitizer() { return KALU_E2E_SANITIZED != 0; }

std::map<std::string, std::string> base_env() {
  return {{"PATH", "/usr/bin:/bin"}, {"KALU_TEST_THREADS", "1"}};
}

void run_case(const Case& c) {
  ProcessSpec request;
  request.program = bin_dir() + "/" + c.program;
  request.args = c.args;
  request.env = c.env;
  const ProcessResult r = run_process(request);
  compare("standard output", c.out, normalise(r.out), c.unordered);
  if (c.crash_reports_on_stderr && built_with_sanitizer() && !regenerating()) {
    expect_lines_within("standard error", c.err, normalise(r.err));
  } else {
    compare("standard error", c.err, normalise(r.err), false);
  }
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.signal, c.signal);
}

}  // namespace kalu_e2e
