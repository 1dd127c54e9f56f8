#include "entry/list_mode.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "events/report_writer.hpp"
#include "platform/byte_sink.hpp"
#include "platform/report_descriptors.hpp"
#include "scheduling/select_tests.hpp"

namespace kalu_test {
namespace {

// Each suite's name with its final '.', then each test's own name on a line
// of its own, indented by two spaces. Tests of one suite that the order of
// the list does not keep together start their suite's line again.
IoStatus list_suites(const std::vector<TestDescriptor>& selected) {
  std::string text;
  std::string_view current;
  bool any = false;
  for (const TestDescriptor& test : selected) {
    const std::size_t dot = test.name.find('.');
    const std::string_view suite =
        dot == std::string_view::npos ? std::string_view() : test.name.substr(0, dot);
    const std::string_view own = dot == std::string_view::npos ? test.name : test.name.substr(dot + 1);
    if (!any || suite != current) {
      text.append(suite);
      text += ".\n";
      current = suite;
      any = true;
    }
    text += "  ";
    text.append(own);
    text += '\n';
  }
  FdSink out(report_output_descriptor());
  return out.write(text);
}

}  // namespace

IoStatus list_mode(const RunOptions& options, TestList registrations,
                   const Environment& env) {
  const bool sorted = std::is_sorted(
      registrations.begin(), registrations.end(),
      [](const TestDescriptor& a, const TestDescriptor& b) { return a.name < b.name; });
  if (options.list_layout == ListLayout::Suites) {
    // This layout lists the tests a run would leave out as ignored too.
    RunOptions every = options;
    if (every.ignored == IgnoredSelection::Exclude) every.ignored = IgnoredSelection::Include;
    return list_suites(select_tests(every, registrations, sorted));
  }
  const std::vector<TestDescriptor> selected = select_tests(options, registrations, sorted);
  return list_tests(options, selected, env);
}

}  // namespace kalu_test
