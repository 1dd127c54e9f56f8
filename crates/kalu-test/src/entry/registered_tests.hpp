// The self-registered tests as one registration list: every node of the
// process-wide list (a table stands for one test per row), merged with a
// constant list, sorted by name, names checked.
//
// Pure apart from reading the nodes: the entry turns an error into the
// error line and the exit status.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kalu_test/descriptor.hpp"
#include "kalu_test/registration.hpp"

namespace kalu_test {

struct CollectedRegistrations {
  // Sorted by name (byte-wise), no name twice.
  std::vector<TestDescriptor> tests;
  // The names composed for table rows; `tests` points into it.
  std::string row_names;
};

// What is wrong with the registrations, as the text after "error: ".
struct RegistrationError {
  std::string message;
};

// Everything from `first` on, plus `constant` (already sorted or not).
// Refuses an empty name, a name with a line feed, and a name given to two
// tests; the message names the test and the source positions involved.
std::variant<CollectedRegistrations, RegistrationError> collect_registrations(
    const detail::Registration* first, std::span<const TestDescriptor> constant);

}  // namespace kalu_test
