// Runs a program as a subprocess with a controlled environment and collects
// what it writes and how it ended.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalu_e2e {

struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;  // without the program name
  // The complete environment of the child: nothing is inherited.
  std::map<std::string, std::string> env;
  // How standard output is connected: a pipe we read, or a path to open
  // for writing (for example /dev/full), or closed; or a non-blocking pipe
  // (the child shares its O_NONBLOCK) that we read slowly, so the child
  // finds it full again and again.
  enum class Stdout { Pipe, Path, Closed, PipeReaderGone, SlowNonBlockingPipe } stdout_mode =
      Stdout::Pipe;
  std::string stdout_path;
  std::string cwd;  // empty: inherit
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  long max_rss_kib = 0;  // the child's peak resident set size
};

ProcessResult run_process(const ProcessSpec& request);

// The directory holding the project's executables.
std::string bin_dir();

// Replaces the parts of a report that change from run to run: run times
// ("finished in 0.01s" → "finished in <T>"), test durations (" <0.001s>" →
// " <D>"), thread ids in failure reports ("(12345)" → "(<TID>)"), JSON /
// JUnit times, and the columns of call-site positions in our own sources.
std::string normalise(std::string text);

// Only the run times, test durations, JSON / JUnit times and thread ids of
// normalise(): what differs between two runs of the same command.
std::string normalise_times_and_thread_ids(std::string text);

}  // namespace kalu_e2e
