// Tests that end the process running them, and tests that hang: with tests
// in a child process, each costs its own test and the run goes on, in every
// report format, serial, parallel and shuffled, a child per test, and with
// the hard time limit. In one process a crash still ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/required_tool.hpp"
#include "../unit/reports/external_judges.hpp"
#include "cases.hpp"

namespace kalu_e2e {
namespace {

const std::string note =
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\n";

// The uncatchable failure writes its report to standard error, as in one
// process; the test's line and its output are on standard output.
const std::string terminate_report =
    "\nthread 'crash::terminate' (<TID>) panicked at tests/fixtures/crashes/crashes.cpp:82:<C>:\n"
    "std::terminate was called without an exception\n";

std::vector<Case> cases() {
  const auto serial = base_env();
  const auto two = env_with({{"KALU_TEST_THREADS", "2"}});
  const auto experimental = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}});
  const auto experimental_two = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_THREADS", "2"}});
  const auto one_second = env_with({{"KALU_TEST_TIMEOUT", "1"}});
  const auto one_second_two =
      env_with({{"KALU_TEST_TIMEOUT", "0.5"}, {"KALU_TEST_THREADS", "2"}});
  const auto per_test = env_with({{"KALU_TEST_ISOLATION", "test"}, {"KALU_TEST_THREADS", "2"}});
  const auto one_process = env_with({{"KALU_TEST_ISOLATION", "off"}});
  const std::vector<std::string> unstable = {"-Z", "unstable-options"};
  const auto with_unstable = [&](std::vector<std::string> args) {
    args.insert(args.begin(), unstable.begin(), unstable.end());
    return args;
  };
  return {
      // Every way to die, each between passing tests: each crash fails its
      // own test with what it printed and a report naming the signal, the
      // exit status or std::terminate; every neighbour passes.
      {"every_crash_serially", "fixture-crashes", {"crash::"}, serial,
       golden("crashes_serial.out"), text(terminate_report), 101},
      {"every_crash_with_two_workers", "fixture-crashes", {"crash::"}, two,
       golden("crashes_parallel.out"), text(terminate_report), 101, 0, true},
      // Shuffled on one worker: with two, whether std::terminate's report
      // (standard error) or another crash's (standard output) is the run's
      // first, which the once-per-run backtrace note follows, is timing.
      {"every_crash_shuffled", "fixture-crashes",
       with_unstable({"--shuffle-seed", "7", "crash::"}), experimental,
       golden("crashes_shuffled.out"), text(terminate_report), 101, 0, true},
      {"every_crash_terse", "fixture-crashes", {"-q", "crash::"}, serial,
       golden("crashes_terse.out"), text(terminate_report), 101},
      {"every_crash_json", "fixture-crashes", with_unstable({"--format", "json", "crash::"}),
       experimental, golden("crashes_json.out"), text(terminate_report), 101},
      {"every_crash_junit", "fixture-crashes", with_unstable({"--format", "junit", "crash::"}),
       experimental, golden("crashes_junit.out"), text(terminate_report), 101},
      // Without capture the test's output and the report go straight to the
      // streams, in order with the report lines.
      {"every_crash_without_capture", "fixture-crashes", {"--no-capture", "crash::"}, serial,
       golden("crashes_no_capture.out"), golden("crashes_no_capture.err"), 101},
      // A SIGKILL names no test: the tests that were running run again one
      // at a time, which finds it; its neighbours pass.
      {"killed_from_outside_with_two_workers", "fixture-crashes", {"killed::", "crash::a_passes"},
       two, golden("crashes_killed.out"), text(""), 101, 0, true},
      // Each test in a child of its own, two at a time.
      {"a_child_per_test", "fixture-crashes", {"crash::", "killed::"}, per_test,
       golden("crashes_per_test.out"), text(terminate_report), 101, 0, true},
      // The hard time limit ends a deadlock and an endless loop; the tests
      // beside them pass.
      {"hangs_end_at_the_time_limit_serially", "fixture-crashes", {"hang::"}, one_second,
       golden("hangs_serial.out"), text(""), 101},
      {"hangs_end_at_the_time_limit_with_two_workers", "fixture-crashes", {"hang::"},
       one_second_two, golden("hangs_parallel.out"), text(""), 101, 0, true},
      // In one process a crash still ends the run where it happens.
      {"one_process_ends_at_the_first_crash", "fixture-crashes", {"crash::"}, one_process,
       text("\nrunning 12 tests\ntest crash::a_passes ... ok\ntest crash::abort ... "), text(""),
       -1, SIGABRT},
      {"force_run_in_process_keeps_one_process", "fixture-crashes",
       with_unstable({"--force-run-in-process", "--exact", "crash::abort"}), experimental,
       text("\nrunning 1 test\ntest crash::abort ... "), text(""), -1, SIGABRT},
      {"a_malformed_isolation_setting", "fixture-crashes", {},
       env_with({{"KALU_TEST_ISOLATION", "thread"}}), text(""),
       text("error: KALU_TEST_ISOLATION is `thread`, should be `shared`, `test` or `off`.\n"),
       101},
      {"a_malformed_time_limit", "fixture-crashes", {},
       env_with({{"KALU_TEST_TIMEOUT", "5m"}}), text(""),
       text("error: KALU_TEST_TIMEOUT is `5m`, should be a positive number of seconds.\n"), 101},
  };
}

// Under a sanitizer its own report of each crash joins standard error.
std::vector<Case> crash_cases() {
  std::vector<Case> all = cases();
  for (Case& c : all) c.crash_reports_on_stderr = true;
  return all;
}

class Crashes : public ::testing::TestWithParam<Case> {};

TEST_P(Crashes, Runs) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Crashes, ::testing::ValuesIn(crash_cases()),
                         [](const auto& info) { return info.param.name; });

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// After crashes the JUnit document is whole and well-formed, and the log
// file has a line for every test.
TEST(CrashReports, JunitDocumentAndLogFileAreComplete) {
  KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kalu_e2e_crashes_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "run.log";
  ProcessSpec request;
  request.program = bin_dir() + "/fixture-crashes";
  request.args = {"-Z", "unstable-options", "--format", "junit", "--logfile", log.string(),
                  "crash::", "killed::"};
  request.env = env_with({{"KALU_TEST_EXPERIMENTAL", "1"}, {"KALU_TEST_THREADS", "2"}});
  const ProcessResult r = run_process(request);
  const std::string logged = read_file(log);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(kalu_test::judges::xmllint(r.out).exit_status, 0) << r.out;
  EXPECT_EQ(kalu_test::judges::xmllint_string(r.out, "count(//testcase)"), "14");
  EXPECT_EQ(kalu_test::judges::xmllint_string(r.out, "count(//testcase[failure])"), "9");
  std::istringstream lines(logged);
  std::string line;
  int ok = 0;
  int failed = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("ok ")) ++ok;
    if (line.starts_with("failed ")) ++failed;
  }
  EXPECT_EQ(ok, 5) << logged;
  EXPECT_EQ(failed, 9) << logged;
}

// With backtraces asked for, the crash report ends with the crashing
// thread's stack, taken where it crashed: in the shared child, and in a
// child of its own, where the test runs on the main thread and the handlers
// that take the stack come from the parent.
TEST(CrashReports, BacktraceOfTheCrashingThread) {
  for (const std::string isolation : {"shared", "test"}) {
    SCOPED_TRACE("KALU_TEST_ISOLATION=" + isolation);
    ProcessSpec request;
    request.program = bin_dir() + "/fixture-crashes";
    request.args = {"crash::null_pointer", "crash::stack_overflow"};
    request.env =
        env_with({{"KALU_TEST_BACKTRACE", "full"}, {"KALU_TEST_ISOLATION", isolation}});
    const ProcessResult r = run_process(request);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.out.find("the test's process was killed by SIGSEGV (11): Segmentation fault\n"
                         "stack backtrace:\n   0: "),
              std::string::npos)
        << r.out;
    // The overflow is recorded too, on the signal stack: both reports have
    // their frames.
    std::size_t backtraces = 0;
    for (std::size_t at = r.out.find("stack backtrace:\n   0: "); at != std::string::npos;
         at = r.out.find("stack backtrace:\n   0: ", at + 1)) {
      ++backtraces;
    }
    EXPECT_EQ(backtraces, 2u) << r.out;
    EXPECT_EQ(r.out.find("note: set KALU_TEST_BACKTRACE"), std::string::npos) << r.out;
  }
}

// A CI job's timeout (SIGTERM to the runner) names the test that hung and
// shows what it printed; the report file holds the test that finished; the
// runner then ends by that signal.
TEST(CrashReports, InterruptNamesTheRunningTests) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kalu_e2e_interrupt_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto document = dir / "report.xml";
  ProcessSpec request;
  request.program = "/usr/bin/timeout";
  request.args = {"-s", "TERM", "1", bin_dir() + "/fixture-crashes", "crash::a_passes",
                  "hang::deadlock"};
  request.env = env_with({{"KALU_TEST_REPORT", "junit:" + document.string()}});
  const ProcessResult r = run_process(request);
  const std::string report = read_file(document);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.exit_code, 124);  // timeout's status for a command it ended
  EXPECT_EQ(normalise(r.out),
            "\nrunning 2 tests\ntest crash::a_passes ... ok\ntest hang::deadlock ... ");
  EXPECT_NE(report.find("<testcase classname=\"crash\" name=\"a_passes\""), std::string::npos)
      << report;
  EXPECT_EQ(report.find("deadlock"), std::string::npos) << report;
  EXPECT_EQ(r.err,
            "error: interrupted by SIGTERM (signal 15) while 1 test was running\n"
            "---- test `hang::deadlock` was running; its output so far ----\n"
            "waiting for the server\n");
}

// The same with a process per test: the child of the test that hung is
// ended too, and the directory of its worker's place, which it never wrote
// into, does not stay behind in TEST_TMPDIR.
TEST(CrashReports, InterruptOfAProcessPerTestLeavesNoDirectory) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("kalu_e2e_interrupt_per_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ProcessSpec request;
  request.program = "/usr/bin/timeout";
  request.args = {"-s", "TERM", "1", bin_dir() + "/fixture-crashes", "crash::a_passes",
                  "hang::deadlock"};
  request.env = env_with({{"KALU_TEST_ISOLATION", "test"}, {"TEST_TMPDIR", root.string()}});
  const ProcessResult r = run_process(request);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    left.push_back(entry.path().filename().string());
  }
  std::filesystem::remove_all(root);
  EXPECT_EQ(r.exit_code, 124);
  EXPECT_EQ(normalise(r.out),
            "\nrunning 2 tests\ntest crash::a_passes ... ok\ntest hang::deadlock ... ");
  EXPECT_EQ(r.err,
            "error: interrupted by SIGTERM (signal 15) while 1 test was running\n"
            "---- test `hang::deadlock` was running; its output so far ----\n"
            "waiting for the server\n");
  EXPECT_TRUE(left.empty()) << left.front();
}

// The child sends what it reports in batches; a test that runs long must
// still be seen to start while it runs (a CI log shows what is running
// now). The fixture's test ends only once the reader below has read its
// start, and fails instead if it waits too long.
TEST(Containment, StartOfARunningTestIsReportedWhileItRuns) {
  const std::string script =
      "\"$0\" -Z unstable-options --format json | while IFS= read -r line; do\n"
      "  printf '%s\\n' \"$line\"\n"
      "  case $line in *'\"started\", \"name\": \"live::waits_to_be_seen\"'*) : > \"$1\" ;; esac\n"
      "done\n";
  for (const std::string threads : {"1", "2"}) {
    SCOPED_TRACE("KALU_TEST_THREADS=" + threads);
    const auto release = std::filesystem::temp_directory_path() /
                         ("kalu_e2e_live_" + std::to_string(::getpid()) + "_" + threads);
    std::filesystem::remove(release);
    ProcessSpec request;
    request.program = "/bin/sh";
    request.args = {"-c", script, bin_dir() + "/fixture-live-report", release.string()};
    request.env = env_with({{"KALU_TEST_EXPERIMENTAL", "1"},
                            {"KALU_TEST_THREADS", threads},
                            {"LIVE_REPORT_RELEASE", release.string()}});
    const ProcessResult r = run_process(request);
    std::filesystem::remove(release);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("{ \"type\": \"test\", \"name\": \"live::waits_to_be_seen\", "
                         "\"event\": \"ok\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 4,"),
              std::string::npos)
        << r.out;
  }
}

// In a process per test a test may run on the process's main thread. What it
// does to its thread is reported as it is in one process and in a shared
// child. A test that ends its thread fails, and the run goes on, without a
// child unwinding into the program's main. A stack that KALU_TEST_MIN_STACK
// asks for is there also when it is more than the main thread's limit (8 MiB
// here) gives: the 12 MiB test passes.
TEST(ProcessPerTest, ATestsThreadIsTheSameInEveryIsolation) {
  struct Run {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
    int exit_code;
  };
  const std::vector<Run> runs = {
      {{"own::a_passes", "own::ends_its_thread", "own::z_passes"},
       {},
       "\nrunning 3 tests\n"
       "test own::a_passes ... ok\n"
       "test own::ends_its_thread ... FAILED\n"
       "test own::z_passes ... ok\n"
       "\nfailures:\n"
       "\n---- own::ends_its_thread stdout ----\n"
       "about to end this thread\n"
       "\nthread 'own::ends_its_thread' (<TID>) panicked at "
       "tests/fixtures/own_process/own_process.cpp:29:<C>:\n"
       "the test's thread was ended before its test function returned\n" +
           note +
           "\n\nfailures:\n"
           "    own::ends_its_thread\n"
           "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 1 filtered out; "
           "finished in <T>\n\n",
       101},
      {{"own::needs_12_mib_of_stack"},
       {{"KALU_TEST_MIN_STACK", std::to_string(16 << 20)}},
       "\nrunning 1 test\n"
       "test own::needs_12_mib_of_stack ... ok\n"
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; "
       "finished in <T>\n\n",
       0},
  };
  const auto sorted = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (const Run& run : runs) {
    for (const std::string isolation : {"off", "shared", "test"}) {
      for (const std::string threads : {"1", "2"}) {
        SCOPED_TRACE(run.args.front() + " with KALU_TEST_ISOLATION=" + isolation +
                     " KALU_TEST_THREADS=" + threads);
        ProcessSpec request;
        request.program = "/bin/sh";
        request.args = {"-c", "ulimit -s 8192 && exec \"$0\" \"$@\"",
                        bin_dir() + "/fixture-own-process"};
        request.args.insert(request.args.end(), run.args.begin(), run.args.end());
        auto env = run.env;
        env["KALU_TEST_ISOLATION"] = isolation;
        env["KALU_TEST_THREADS"] = threads;
        request.env = env_with(env);
        const ProcessResult r = run_process(request);
        EXPECT_EQ(r.exit_code, run.exit_code);
        EXPECT_EQ(r.err, "");
        if (threads == "1") {
          EXPECT_EQ(normalise(r.out), run.out);
        } else {
          EXPECT_EQ(sorted(normalise(r.out)), sorted(run.out));
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalu_e2e
