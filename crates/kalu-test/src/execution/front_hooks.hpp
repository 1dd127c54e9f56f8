// The points where a front joins a run: a library that gives suites written
// against another set of names (their own flags, listeners and result
// objects) the runner underneath. Programs without a front install nothing
// here, and every path below behaves as if this file did not exist.
//
// The hooks are plain function pointers in one record that the front
// installs before the run starts; nothing here allocates or locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_options.hpp"
#include "execution/outcome.hpp"
#include "kalu_test/descriptor.hpp"
#include "kalu_test/source_position.hpp"

namespace kalu_test {

class Environment;

struct FrontHooks {
  // In the process the user started, before the options are parsed: takes
  // the front's own flags out of `arguments` (the program name first), so
  // that the runner parses only what is left. A returned text is a bad
  // command line ("error: " and the text, status 101).
  std::optional<std::string> (*take_flags)(std::vector<std::string>& arguments,
                                           const Environment& env) = nullptr;
  // Then, with the options parsed: applies the flags taken and the front's
  // settings. Sees every registration of the program.
  std::optional<std::string> (*adjust_options)(RunOptions& options,
                                               const std::vector<const TestDescriptor*>& all,
                                               const Environment& env) = nullptr;
  // In the process that runs the test, on its thread: before its set-ups,
  // and after its function has returned while it is still the running test
  // (a check failing then still counts against it).
  void (*test_starting)(const TestDescriptor& test) = nullptr;
  void (*test_ending)(const TestDescriptor& test) = nullptr;
  // On the thread that failed, before its report is written.
  void (*failure_reported)(std::string_view message, SourcePosition at) = nullptr;
  // In the process the user started: the outcome a test was reported with.
  void (*test_finished)(const TestDescriptor& test, const TestOutcome& outcome) = nullptr;
};

// Set once, before the run starts; null (no front) by default.
void install_front_hooks(const FrontHooks* hooks) noexcept;
const FrontHooks* front_hooks() noexcept;

}  // namespace kalu_test
