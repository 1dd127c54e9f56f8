// Threads that tests start: std::thread, std::jthread, std::async,
// pthread_create and threads started by those, printing and failing;
// threads that outlive their tests; failures that cannot be caught there.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// Runs the threads fixture in its own process and compares both output streams and the way the
// process ended with exact expected text. Small builders assemble the repeated parts of that text,
// cases() arranges them into rows, and run_case carries each row out. The last test bypasses the
// table: it runs the whole fixture with a JUnit report and a log file and compares both with
// golden files after normalise. Expected reports name line numbers in the fixture's source, so
// moving code there means changing the numbers here.
std::map<std::string, std::string> env_with(std::map<std::string, std::string> extra) {
  auto env = base_env();
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// Kept apart from report() because not every failure report is followed by it.
const std::string note =
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\n";

// Expected report of a failure on a thread without a name. `<TID>` and `<C>` are placeholders for
// values that vary, while the line is exact: report(93, "failed on a pthread") expects
// `threads.cpp:93:<C>:` and then the message.
std::string report(int line, const std::string& message) {
  return "\nthread '<unnamed>' (<TID>) panicked at tests/fixtures/threads/threads.cpp:" +
         std::to_string(line) + ":<C>:\n" + message + "\n";
}

// The note comes once, ahead of both writes, although one goes through cout and the other through
// printf.
const std::string late_output_err =
    "note: test `late::prints_after_its_test` has finished; what its threads write from now on "
    "follows on standard error\nafter the test, cout\nafter the test, printf\n";

// The error line names the test, since the report itself says only `<unnamed>`. Passing true
// appends the backtrace note.
std::string late_failure_err(bool first_report) {
  return "error: a thread of test `late::fails_after_its_test` failed after the test was "
         "reported:\n" +
         report(200, "failed after the test was reported") + (first_report ? note : "");
}

// Counts must add up to the fixture's registrations: 1 passed, 1 failed and 19 filtered out make
// 21. A test added to the fixture therefore changes the filtered count in every row that selects
// by exact name.
std::string summary(const std::string& verdict, int passed, int failed, int ignored,
                    int filtered) {
  return "\ntest result: " + verdict + ". " + std::to_string(passed) + " passed; " +
         std::to_string(failed) + " failed; " + std::to_string(ignored) + " ignored; 0 measured; " +
         std::to_string(filtered) + " filtered out; finished in <T>\n\n";
}

std::vector<Case> cases() {
  const auto serial = base_env();
  const auto two_workers = env_with({{"KALU_TEST_THREADS", "2"}});
  const auto one_process = env_with({{"KALU_TEST_ISOLATION", "off"}});
  return {
      // Every way of starting a thread, one test at a time: output and
      // reports in each test's captured output, failures failing the test
      // that started the thread; the late threads' writes on standard error.
      {"every_way_of_starting_a_thread_serially", "fixture-threads", {}, serial,
       golden("threads_serial.out"), text(late_output_err + late_failure_err(true)), 101},
      {"every_way_of_starting_a_thread_with_two_workers", "fixture-threads", {"threads::"},
       two_workers, golden("threads_parallel.out"), text(""), 101, 0, true},
      {"no_capture_prints_in_place_and_still_fails_the_test", "fixture-threads",
       {"--no-capture", "--exact", "threads::std_thread_prints", "threads::never_joined_fails"},
       serial,
       text("\nrunning 2 tests\ntest threads::never_joined_fails ... the detached thread has "
            "ended\nFAILED\ntest threads::std_thread_prints ... test before\ncout on "
            "std::thread\nprintf on std::thread\ntest after\nok\n\nfailures:\n\nfailures:\n"
            "    threads::never_joined_fails\n" +
            summary("FAILED", 1, 1, 0, 19)),
       text(report(121, "assertion failed: 1 > 2") + note + "cerr on std::thread\n"), 101},
      {"no_capture_with_two_workers", "fixture-threads",
       {"--no-capture", "--exact", "threads::pthread_fails", "threads::jthread_prints"},
       two_workers,
       text("\nrunning 2 tests\npthread_join returned null\ncout on std::jthread\n"
            "test threads::jthread_prints ... ok\ntest threads::pthread_fails ... FAILED\n"
            "\nfailures:\n\nfailures:\n    threads::pthread_fails\n" +
            summary("FAILED", 1, 1, 0, 19)),
       text(report(93, "failed on a pthread") + note), 101, 0, true},
      {"late_output_follows_on_standard_error", "fixture-threads",
       {"--show-output", "--exact", "late::prints_after_its_test",
        "late::z_releases_the_late_threads"},
       serial,
       text("\nrunning 2 tests\ntest late::prints_after_its_test ... ok\n"
            "test late::z_releases_the_late_threads ... ok\n\nsuccesses:\n\n"
            "---- late::prints_after_its_test stdout ----\nwhile the test runs\n\n\nsuccesses:\n"
            "    late::prints_after_its_test\n    late::z_releases_the_late_threads\n" +
            summary("ok", 2, 0, 0, 19)),
       text(late_output_err), 0},
      {"late_failure_fails_the_run", "fixture-threads",
       {"--exact", "late::fails_after_its_test", "late::z_releases_the_late_threads"}, serial,
       text("\nrunning 2 tests\ntest late::fails_after_its_test ... ok\n"
            "test late::z_releases_the_late_threads ... ok\n" +
            summary("ok", 2, 0, 0, 19)),
       text(late_failure_err(true)), 101},
      // Failures that cannot be caught end the process; each report is
      // written exactly once, on standard error.
      // In one process an uncatchable failure aborts the run; in a child it
      // fails its test, and the run goes on.
      {"uncatchable_failure_on_a_started_thread", "fixture-threads",
       {"--ignored", "--exact", "threads::uncatchable_on_thread"}, one_process,
       text("\nrunning 1 test\ntest threads::uncatchable_on_thread ... before the thread\n"
            "on the thread\n"),
       text(report(142, "failed where failing is not allowed") + note), -1, SIGABRT},
      {"uncatchable_failure_on_a_thread_of_no_test", "fixture-threads",
       {"--ignored", "--exact", "threads::uncatchable_on_a_thread_of_no_test"}, one_process,
       text("\nrunning 1 test\ntest threads::uncatchable_on_a_thread_of_no_test ... "),
       text(report(142, "failed where failing is not allowed") + note), -1, SIGABRT},
      {"uncatchable_failure_on_a_started_thread_in_a_child", "fixture-threads",
       {"--ignored", "--exact", "threads::uncatchable_on_thread"}, serial,
       text("\nrunning 1 test\ntest threads::uncatchable_on_thread ... before the thread\n"
            "on the thread\nFAILED\n\nfailures:\n\nfailures:\n    "
            "threads::uncatchable_on_thread\n" + summary("FAILED", 0, 1, 0, 20)),
       text(report(142, "failed where failing is not allowed") + note), 101},
  };
}

class Threads : public ::testing::TestWithParam<Case> {};

TEST_P(Threads, Runs) { run_case(GetParam()); }

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation other than underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A golden file's content; with KALU_REGENERATE_GOLDEN=1 it becomes
// `actual` first, for review.
std::string golden_text(const std::string& name, const std::string& actual) {
  // Points into the source tree, so regenerating rewrites the golden file kept there.
  const std::filesystem::path path = std::string(KALU_E2E_SOURCE_DIR) + "/golden/" + name;
  const char* regenerate = std::getenv("KALU_REGENERATE_GOLDEN");
  // Only the exact value 1 regenerates. The comparison in the caller then passes by construction,
  // because the file read back is the text just written.
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
  }
  // The temporary stream above is closed at the end of its statement, so the new content is on
  // file before this reads it. A golden file that does not exist reads as empty and fails the
  // comparison.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// After threads that print, fail, outlive their tests and fail late, the
// JUnit document and the log file still hold every test.
TEST(ThreadsReports, JunitDocumentAndLogFileAreComplete) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kalu_e2e_threads_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "run.log";
  ProcessSpec request;
  request.program = bin_dir() + "/fixture-threads";
  request.args = {"-Z", "unstable-options", "--format", "junit", "--logfile", log.string()};
  request.env = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}});
  const ProcessResult r = run_process(request);
  // Read before the directory is deleted. Both steps come ahead of the checks, so nothing is left
  // behind when an expectation fails.
  const std::string logged = normalise(read_file(log));
  std::filesystem::remove_all(dir);

  EXPECT_EQ(r.exit_code, 101);
  const std::string out = normalise(r.out);
  // The normalised text is also what regeneration stores, so golden files hold placeholders
  // instead of one run's times and thread ids.
  EXPECT_EQ(out, golden_text("threads_junit.out", out));
  // The deprecation warning ends without a newline, so the first late note is expected on the same
  // line.
  EXPECT_EQ(normalise(r.err), "warning: `--logfile` is deprecated" + late_output_err +
                                  late_failure_err(true));
  EXPECT_EQ(logged, golden_text("threads_junit.log", logged));
}

}  // namespace
}  // namespace kalu_e2e
