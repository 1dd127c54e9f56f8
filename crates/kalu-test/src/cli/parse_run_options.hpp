// The runner's command line: its option table, the help text, and the
// validation that turns arguments and settings into RunOptions.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "cli/run_options.hpp"
#include "kalu_test/check.hpp"

namespace kalu_test {

class ByteSink;
class Environment;

// The help was written; the process ends with status 0.
struct HelpRequest {
  friend bool operator==(HelpRequest, HelpRequest) = default;
};
// Bad command line: "error: {message}" on standard error, status 101.
struct OptionError {
  std::string message;
  friend bool operator==(const OptionError&, const OptionError&) = default;
};
// A malformed setting: reported as a failure of the main thread, status 101.
struct FatalSettingError {
  std::string message;
  SourcePosition at;
};

using ParseOutcome = std::variant<RunOptions, HelpRequest, OptionError, FatalSettingError>;

// `args` holds the process arguments, the program name first. The help goes
// to `out`, the "--logfile" deprecation warning to `err`. Each setting is
// read at most once, at the step that needs it.
ParseOutcome parse_run_options(std::span<const std::string> args, const Environment& env,
                               ByteSink& out, ByteSink& err);

}  // namespace kalu_test
