// Time per test of a whole run: the generated 10,000-test program run as a
// subprocess with one and with two workers, its report going to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double tests_per_run = 10000;

void run_program(const std::string& threads, const char* format) {
  std::string env_threads = "KALU_TEST_THREADS=" + threads;
  // The child gets this one variable and nothing of the caller's environment, so settings in the
  // shell cannot change the run.
  char* envp[] = {env_threads.data(), nullptr};
  std::string program = KALU_BENCH_PROGRAM;
  std::string format_option = "--format";
  std::string format_value = format;
  char* argv[] = {program.data(), format_option.data(), format_value.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's descriptor 1 is replaced; its standard error stays inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run that exits nonzero or dies by a signal aborts the whole benchmark, so its time is never
  // reported.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void whole_run(benchmark::State& state, const char* format) {
  const std::string threads = std::to_string(state.range(0));
  double total_us = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run_program(threads, format);
    total_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count();
  }
  // Three runs totalling 600,000 us give 600,000 / (3 * 10,000) = 20 us per test.
  state.counters["us_per_test"] = total_us / (static_cast<double>(state.iterations()) * tests_per_run);
}

void pretty(benchmark::State& state) { whole_run(state, "pretty"); }
void terse(benchmark::State& state) { whole_run(state, "terse"); }

}  // namespace

// The argument becomes the child's KALU_TEST_THREADS. Real time is needed because the tests run in
// another process, whose CPU time the default measure leaves out.
BENCHMARK(pretty)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(terse)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
