// The report file beside the console: KALU_TEST_REPORT ("junit:PATH" or
// "json:PATH"), else Bazel's XML_OUTPUT_FILE (a path for the JUnit
// document).
//
// Pure: takes the raw values of the two settings and returns the request,
// none, or the message that stops the runner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/run_options.hpp"

namespace kalu_test {

// KALU_TEST_REPORT wins when set (an empty value asks for no file, even
// under Bazel); an empty XML_OUTPUT_FILE asks for none either. A report
// setting without a known format word, or with an empty path, is an error.
std::variant<std::optional<ReportFileRequest>, std::string> parse_report_file(
    std::optional<std::string_view> report, std::optional<std::string_view> xml_output_file);

}  // namespace kalu_test
