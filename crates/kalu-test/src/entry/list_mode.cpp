/*
 * Checks whether the list is in name order, selects from it by the run's options, and passes the
 * selection on to be listed, returning that listing's status.
 */
#include "entry/list_mode.hpp"

#include <algorithm>
#include <vector>

#include "events/report_writer.hpp"
#include "scheduling/select_tests.hpp"

namespace kalu_test {

IoStatus list_mode(const RunOptions& options, TestList registrations,
                   const Environment& env) {
  // Neighbours with equal names still count as sorted, and so does an empty list.
  const bool sorted = std::is_sorted(
      registrations.begin(), registrations.end(),
      [](const TestDescriptor& a, const TestDescriptor& b) { return a.name < b.name; });
  const std::vector<TestDescriptor> selected = select_tests(options, registrations, sorted);
  return list_tests(options, selected, env);
}

}  // namespace kalu_test
