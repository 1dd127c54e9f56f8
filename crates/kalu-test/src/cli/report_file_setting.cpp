#include "cli/report_file_setting.hpp"

#include "platform/utf8.hpp"

namespace kalu_test {

std::variant<std::optional<ReportFileRequest>, std::string> parse_report_file(
    std::optional<std::string_view> report, std::optional<std::string_view> xml_output_file) {
  if (report) {
    if (report->empty()) return std::optional<ReportFileRequest>{};
    const std::size_t colon = report->find(':');
    const std::string_view word = report->substr(0, colon);
    const std::string_view path =
        colon == std::string_view::npos ? std::string_view{} : report->substr(colon + 1);
    std::optional<ReportFileFormat> format;
    if (word == "junit") format = ReportFileFormat::Junit;
    if (word == "json") format = ReportFileFormat::Json;
    if (!format || path.empty()) {
      return "KALU_TEST_REPORT is `" + utf8_lossy(*report) +
             "`, should be junit:PATH or json:PATH.";
    }
    return std::optional<ReportFileRequest>{ReportFileRequest{*format, std::string(path)}};
  }
  if (xml_output_file && !xml_output_file->empty()) {
    return std::optional<ReportFileRequest>{
        ReportFileRequest{ReportFileFormat::Junit, std::string(*xml_output_file)}};
  }
  return std::optional<ReportFileRequest>{};
}

}  // namespace kalu_test
