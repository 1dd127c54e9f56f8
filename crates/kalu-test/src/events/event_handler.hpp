// The event handler: keeps the tallies of a run in RunState and forwards
// every RunEvent to the run's ReportWriter.
//
// Runs on the main thread only. A writer always sees the tallies of the
// tests finished before the one it is told about, never that test itself.
#pragma once

#include "events/report_writer.hpp"
#include "events/run_event.hpp"
#include "events/run_state.hpp"
#include "platform/io_error.hpp"

namespace kalu_test {

// Handles one event. For TestFinished: the log line first (when the log
// file is open), then the writer, then the tallies. The first output error
// ends the handling of the event and is returned.
IoStatus handle_event(RunEvent event, RunState& state, ReportWriter& writer);

// Every selected entry has exactly one tallied result.
bool run_totals_consistent(const RunState& state) noexcept;

// The runner fails (status 101) when a run that was not cut short by
// fail-fast ends with totals that do not add up.
void check_run_invariant(const RunState& state, bool fail_fast);

}  // namespace kalu_test
