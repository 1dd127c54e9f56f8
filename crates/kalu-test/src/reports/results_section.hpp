// Pieces that the two console formats (Pretty and Terse) share: the head of
// a test's line, the run-start and time-out lines, the results sections and
// the summary line.
//
// Everything is written through write_text/write_colored, so each piece is
// flushed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "events/report_writer.hpp"
#include "events/run_state.hpp"
#include "kalu_test/descriptor.hpp"
#include "reports/console_sink.hpp"
#include "platform/io_error.hpp"

namespace kalu_test {

// Benchmarks measured as benchmarks have their names padded to a common
// width; a benchmark run once as a test is shown like any test.
bool is_aligned(const TestDescriptor& descriptor) noexcept;

// "test {name} ... " or "test {name} - {label} ... ", the name padded to
// `name_width` when it is aligned.
std::string line_head_text(const TestDescriptor& descriptor, std::size_t name_width);

// "\nrunning {n} test(s)[ (shuffle seed: {seed})]\n".
std::string run_start_text(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed);

// "test {name} has been running for over 60 seconds\n".
std::string timed_out_text(const TestDescriptor& descriptor);

// The listing line of one test: "{name}: {kind_word}\n".
std::string discovered_text(const TestDescriptor& descriptor, std::string_view kind_word);

// A results section: the header, the captured outputs (in list order, empty
// ones left out), the header again and the names sorted byte-wise.
IoStatus write_results_section(ConsoleSink& sink, std::string_view section_name,
                               std::span<const TestResultEntry> entries);

// The "test result: ..." line; the verdict is true when nothing failed.
VerdictOrError write_summary(ConsoleSink& sink, bool colored, const RunState& state);

}  // namespace kalu_test
