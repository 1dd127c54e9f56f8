// Choices behind make_report_writer and list_tests that are worth naming
// (and testing) on their own. The entry points themselves are declared with
// the ReportWriter interface.
#pragma once

#include "cli/run_options.hpp"

namespace kalu_test {

// Whether result words are coloured: always, never, or (auto) when output
// is not left uncaptured and standard output is a terminal. Colour still
// needs a terminal description to reach the output.
bool use_color(ColorMode mode, bool no_capture, bool stdout_is_terminal) noexcept;

}  // namespace kalu_test
