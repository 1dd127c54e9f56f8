// Every check failing inside a real run: the messages as a user sees them,
// and values that are hard to print (no rendering, a rendering that throws,
// a huge one) that must not break the report.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

class Checks : public ::testing::TestWithParam<Case> {};

TEST_P(Checks, Report) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Checks,
    ::testing::Values(Case{"every_check_fails", "fixture-checks", {}, base_env(),
                           golden("checks_serial.out"), text(""), 101}),
    [](const auto& info) { return info.param.name; });

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample of every check's message in docs/writing-tests.md: blocks of
// one check, as written in the fixture, and its message. Each must be the
// report of the fixture line that holds that check, in the golden output.
TEST(ChecksDocs, SampleMessagesAreTheFixturesReports) {
  const std::string root = std::string(KALU_E2E_SOURCE_DIR) + "/../..";
  const std::string docs = read_file(root + "/docs/writing-tests.md");
  const std::vector<std::string> source = lines_of(read_file(root + "/tests/fixtures/checks/checks.cpp"));
  const std::string golden = read_file(std::string(KALU_E2E_SOURCE_DIR) + "/golden/checks_serial.out");

  const std::string opening = "```text\nKALU_CHECK(";
  const auto start = docs.find(opening);
  ASSERT_NE(start, std::string::npos) << "the sample of check messages is gone from the docs";
  const auto end = docs.find("```\n", start + 8);
  ASSERT_NE(end, std::string::npos);
  std::istringstream sample(docs.substr(start + 8, end - start - 8));

  int blocks = 0;
  std::string check_line;
  for (std::string line; std::getline(sample, line);) {
    check_line = line;
    std::string message;
    for (std::string next; std::getline(sample, next) && !next.empty();) message += next + "\n";
    ++blocks;
    SCOPED_TRACE(check_line);
    std::size_t line_number = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i].find(check_line) != std::string::npos) line_number = i + 1;
    }
    ASSERT_NE(line_number, 0u) << "no such check in the fixture";
    const std::string report = "checks.cpp:" + std::to_string(line_number) + ":<C>:\n" + message;
    EXPECT_NE(golden.find(report), std::string::npos) << report;
  }
  EXPECT_EQ(blocks, 12);
}

}  // namespace
}  // namespace kalu_e2e
