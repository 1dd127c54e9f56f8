#include "cli/report_file_setting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace kalu_test {
namespace {

using Parsed = std::variant<std::optional<ReportFileRequest>, std::string>;

TEST(ReportFileSetting, ChoosesTheFileOrStops) {
  const std::optional<ReportFileRequest> none;
  const struct {
    const char* name;
    std::optional<std::string_view> report;
    std::optional<std::string_view> xml_output_file;
    Parsed expected;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, none},
      {"junit", "junit:out/report.xml", std::nullopt,
       std::optional{ReportFileRequest{ReportFileFormat::Junit, "out/report.xml"}}},
      {"json", "json:r.jsonl", std::nullopt,
       std::optional{ReportFileRequest{ReportFileFormat::Json, "r.jsonl"}}},
      {"colon in the path", "junit:C:x", std::nullopt,
       std::optional{ReportFileRequest{ReportFileFormat::Junit, "C:x"}}},
      {"bazel's file", std::nullopt, "/tmp/t/test.xml",
       std::optional{ReportFileRequest{ReportFileFormat::Junit, "/tmp/t/test.xml"}}},
      {"ours wins over bazel's", "json:r.jsonl", "/tmp/t/test.xml",
       std::optional{ReportFileRequest{ReportFileFormat::Json, "r.jsonl"}}},
      {"empty setting turns bazel's off", "", "/tmp/t/test.xml", none},
      {"empty bazel file", std::nullopt, "", none},
      {"unknown format", "xml:r.xml", std::nullopt,
       std::string("KALU_TEST_REPORT is `xml:r.xml`, should be junit:PATH or json:PATH.")},
      {"no colon", "junit", std::nullopt,
       std::string("KALU_TEST_REPORT is `junit`, should be junit:PATH or json:PATH.")},
      {"empty path", "json:", "/tmp/t/test.xml",
       std::string("KALU_TEST_REPORT is `json:`, should be junit:PATH or json:PATH.")},
      {"format words are exact", "JUnit:r.xml", std::nullopt,
       std::string("KALU_TEST_REPORT is `JUnit:r.xml`, should be junit:PATH or json:PATH.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_report_file(c.report, c.xml_output_file), c.expected);
  }
}

}  // namespace
}  // namespace kalu_test
