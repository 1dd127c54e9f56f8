// The runner's option table: every option the test executable accepts, with
// the descriptions its help shows. What each option means is decided in
// parse_run_options.
#pragma once

#include "cli/option_table.hpp"

namespace kalu_test {

// The options shown in the help, in help order.
const OptionTable& visible_runner_options();

// The visible options and the hidden, deprecated "--nocapture": the table
// the arguments are parsed with.
const OptionTable& runner_options();

}  // namespace kalu_test
