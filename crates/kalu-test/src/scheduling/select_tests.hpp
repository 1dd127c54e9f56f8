// Which registrations a run takes: name filters, skips, the must-fail
// exclusion, the handling of ignored tests, and the shard.
//
// Pure: takes the options and the registrations, returns the selection in
// registration order. Printing and running happen elsewhere.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "cli/run_options.hpp"
#include "kalu_test/descriptor.hpp"
#include "scheduling/test_list.hpp"

namespace kalu_test {

// One selected registration, left where it is in the list, and the ignore
// flag it has in this run. A run keeps one of these per test instead of a
// copy of the registration.
struct SelectedEntry {
  explicit SelectedEntry(const TestDescriptor& entry) noexcept
      : registration(&entry), ignore(entry.ignore) {}
  const TestDescriptor* registration;
  bool ignore;
};

// `sorted` promises that the names ascend byte-wise; exact filters are then
// found by binary search instead of comparing every filter with every name.
// The ignore flag of a selected entry is cleared when ignored tests are
// included or asked for alone. The entries point into `list`.
std::vector<SelectedEntry> select_entries(const RunOptions& options,
                                          TestList list, bool sorted);

// Whether all of `name` matches `pattern`, where '*' stands for any text
// (also none) and '?' for any one character.
bool matches_wildcard(std::string_view pattern, std::string_view name) noexcept;

// The same selection as copies of the registrations, the ignore flag
// applied (what list mode shows).
std::vector<TestDescriptor> select_tests(const RunOptions& options,
                                         TestList list, bool sorted);

}  // namespace kalu_test
