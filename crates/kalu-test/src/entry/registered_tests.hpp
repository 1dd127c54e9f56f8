// The self-registered tests as one registration list: every node of the
// process-wide list (a table stands for one test per row), merged with a
// constant list, sorted by name, names checked.
//
// Pure apart from reading the nodes: the entry turns an error into the
// error line and the exit status.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kalu_test/descriptor.hpp"
#include "kalu_test/registration.hpp"
#include "platform/large_block.hpp"

namespace kalu_test {

struct CollectedRegistrations {
  // Sorted by name (byte-wise), no name twice. The registrations are not
  // copied: these point at the program's entries and at `own_entries`, and
  // live in `storage` (with the sort's scratch after them).
  std::span<const detail::RegistryEntry*> tests;
  LargeBlock storage;
  // The byte length of the longest benchmark name (0 without benchmarks).
  std::size_t benchmark_name_width = 0;
  // Entries for what has none in the program: table rows and the tests of
  // a constant list.
  std::vector<detail::RegistryEntry> own_entries;
  // One registration for each row of a table, and the names composed for
  // them, which the rows point into: reserved once, never moved (a vector's
  // bytes stay where they are when the vector is moved; a short string's
  // would not).
  std::vector<TestDescriptor> rows;
  std::vector<char> row_names;
};

// What is wrong with the registrations, as the text after "error: ".
struct RegistrationError {
  std::string message;
};

// The registry sections of the program and of every shared library loaded
// with it (those a library loads later with dlopen are not among them), the
// program's first, empty ones left out.
std::vector<std::span<const detail::RegistryEntry>> registration_sections();

// A shared library that holds tests and was loaded after the tests were
// collected (with dlopen): its tests cannot join the run.
struct LateRegistrations {
  std::string library;
  std::size_t tests = 0;
};
// The first such library, if any: a library with definitions whose section
// was not among registration_sections() when it was last called. Costs a
// walk over the loaded objects only when some were loaded since then.
std::optional<LateRegistrations> registrations_loaded_late();

// Every entry of the given sections, plus `constant` (sorted or not).
// Refuses an empty name, a name with a line feed, and a name given to two
// tests; the message names the test and the source positions involved.
std::variant<CollectedRegistrations, RegistrationError> collect_registrations(
    std::span<const std::span<const detail::RegistryEntry>> sections,
    std::span<const TestDescriptor> constant);
std::variant<CollectedRegistrations, RegistrationError> collect_registrations(
    std::span<const detail::RegistryEntry> entries, std::span<const TestDescriptor> constant);

}  // namespace kalu_test
