// How many tests run at once by default: the thread-count setting, or the
// processors this process may use.
//
// The processor count is the CPU affinity mask, lowered by a control-group
// CPU quota (v2 cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us) on the
// process's group or any group above it; 1 when none of it can be read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kalu_test {

class Environment;

// The value of the thread-count setting: a positive decimal count with an
// optional leading "+", or the message that stops the runner.
std::variant<std::size_t, std::string> parse_thread_count(std::string_view value);

// The default number of concurrently running tests. An invalid thread-count
// setting ends the process as a failure of the runner.
std::size_t worker_count(const Environment& env);

// The processors in the calling thread's affinity mask, if it can be read.
std::optional<std::size_t> affinity_processor_count();

// The CPU limit of the process's control groups, in whole processors (at
// least 1), or nothing when no quota applies. `fs_root` is prepended to
// every path read ("" for the real file system), so tests can supply a tree.
std::optional<std::size_t> cgroup_cpu_limit(std::string_view fs_root);

// A quota of `quota` microseconds per `period`, in whole processors (at least 1).
std::optional<std::size_t> quota_processors(std::string_view quota, std::string_view period);

}  // namespace kalu_test
