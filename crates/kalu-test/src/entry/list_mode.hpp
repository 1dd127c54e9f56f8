// List mode: the tests a run with these options would take, listed instead
// of run. Selection belongs to scheduling and the listing to the reports;
// this is where the two meet.
#pragma once

#include <span>

#include "cli/run_options.hpp"
#include "kalu_test/descriptor.hpp"
#include "platform/io_error.hpp"
#include "scheduling/test_list.hpp"

namespace kalu_test {

class Environment;

// Selects from `registrations` as a run would, then lists the selection.
IoStatus list_mode(const RunOptions& options, TestList registrations,
                   const Environment& env);

}  // namespace kalu_test
