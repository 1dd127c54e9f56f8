// What large builds do to a test program: tests in shared libraries, other
// definitions of the functions the runner interposes, static links,
// coverage, debuggers, and runs stopped by a CI job's timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>
#include <unistd.h>

#include "cases.hpp"
#include "required_tool.hpp"

namespace kalu_e2e {
namespace {

std::string summary(int passed, int failed, int ignored, int filtered) {
  return "\ntest result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " +
         std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
         std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in <T>\n\n";
}

// The failure block of a test whose equality check failed, with the note on
// backtraces that follows a run's first failure report.
std::string first_failed_equality(const std::string& name, const std::string& at,
                                  const std::string& left, const std::string& right) {
  return "---- " + name + " stdout ----\n"
         "\nthread '" + name + "' (<TID>) panicked at " + at + ":<C>:\n"
         "assertion `left == right` failed\n  left: " + left + "\n right: " + right + "\n"
         "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
         "(KALU_TEST_BACKTRACE=full for every frame)\n";
}

// A directory of its own for each test, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("kalu_e2e_large_builds_" + std::to_string(::getpid()) + "_" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Tests in a shared library that the program links are run, and the
// library's failing test fails the run.
TEST(LargeBuilds, tests_in_a_shared_library_run_and_fail) {
  run_case({"shared", "fixture-large-builds-shared", {}, base_env(),
            text("\nrunning 3 tests\n"
                 "test inlib::fails ... FAILED\n"
                 "test inlib::passes ... ok\n"
                 "test program::uses_the_library ... ok\n"
                 "\nfailures:\n\n" +
                 first_failed_equality("inlib::fails", "tests/fixtures/large_builds/inlib.cpp:10", "42",
                                       "41") +
                 "\n\nfailures:\n    inlib::fails\n" +
                 summary(2, 1, 0, 0)),
            text(""), 101});
}

// The runner in a shared library, the tests in the program: every test is
// found once (the program's section is reached both through the runner's
// bounds and through the program's export).
TEST(LargeBuilds, tests_run_once_with_the_runner_in_a_shared_library) {
  run_case({"runner_in_library", "fixture-large-builds-runner-in-library", {}, base_env(),
            text("\nrunning 3 tests\n"
                 "test own::adds ... ok\n"
                 "test own::fails ... FAILED\n"
                 "test own::skipped ... ignored, not here\n"
                 "\nfailures:\n\n" +
                 first_failed_equality("own::fails",
                                       "tests/fixtures/large_builds/runner_in_library.cpp:9", "9",
                                       "10") +
                 "\n\nfailures:\n    own::fails\n" +
                 summary(1, 1, 1, 0)),
            text(""), 101});
}

TEST(LargeBuilds, a_name_used_in_the_program_and_in_a_shared_library_is_refused) {
  run_case({"shared_duplicate", "fixture-large-builds-shared-duplicate", {}, base_env(), text(""),
            text("error: the test name \"inlib::passes\" is used twice: "
                 "tests/fixtures/large_builds/duplicate_of_inlib.cpp:8:<C> and "
                 "tests/fixtures/large_builds/inlib.cpp:8:<C>\n"),
            101});
}

// A library loaded with dlopen while tests run brings tests that cannot
// join the run: refused, loudly.
TEST(LargeBuilds, a_library_of_tests_loaded_with_dlopen_is_refused) {
  run_case({"plugin", "fixture-large-builds", {"--include-ignored", "--exact",
            "plugin::loads_a_library_of_tests"}, base_env(),
            text("\nrunning 1 test\ntest plugin::loads_a_library_of_tests ... ok\n" +
                 summary(1, 0, 0, 7)),
            text("error: the shared library `" KALU_E2E_PLUGIN_PATH
                 "`, loaded while tests ran, holds 2 tests that did not run: tests are collected "
                 "from the program and the libraries loaded with it, before the first test "
                 "starts\n"),
            101});
}

// Another library's fclose and pthread_create, and the C library's own in a
// static link, take the place of the runner's: the programs link and run.
#ifdef KALU_E2E_INTERPOSER_FIXTURE
TEST(LargeBuilds, a_program_with_a_second_interposer_links_and_runs) {
  run_case({"interposer", "fixture-large-builds-interposer", {"--show-output"}, base_env(),
            text("\nrunning 3 tests\n"
                 "test interposer::fclose_is_the_other_librarys ... ok\n"
                 "test interposer::prints ... ok\n"
                 "test interposer::pthread_create_is_the_other_librarys ... ok\n"
                 "\nsuccesses:\n\n"
                 "---- interposer::prints stdout ----\ncaptured as usual\n"
                 "\n\nsuccesses:\n"
                 "    interposer::fclose_is_the_other_librarys\n"
                 "    interposer::prints\n"
                 "    interposer::pthread_create_is_the_other_librarys\n" +
                 summary(3, 0, 0, 0)),
            text(""), 0});
}

#endif

#ifdef KALU_E2E_STATIC_FIXTURE
TEST(LargeBuilds, a_static_program_links_and_runs) {
  run_case({"static", "fixture-large-builds-static", {"--show-output"}, base_env(),
            text("\nrunning 3 tests\n"
                 "test static::fails ... FAILED\n"
                 "test static::prints ... ok\n"
                 "test static::starts_a_thread ... ok\n"
                 "\nsuccesses:\n\n"
                 "---- static::prints stdout ----\nprinted in a static program\n"
                 "\n\nsuccesses:\n    static::prints\n    static::starts_a_thread\n"
                 "\nfailures:\n\n" +
                 first_failed_equality("static::fails",
                                       "tests/fixtures/large_builds/static_program.cpp:16", "1",
                                       "2") +
                 "\n\nfailures:\n    static::fails\n" +
                 summary(2, 1, 0, 0)),
            text(""), 101});
}
#endif

// fileno and a dup2 redirection of descriptors 1 and 2 behave as in a
// program of its own, with capture on and off; volatile operands are
// compared and shown by value.
struct StreamsCase {
  const char* name;
  std::vector<std::string> args;
};

class LargeBuildsStreams : public ::testing::TestWithParam<StreamsCase> {};

TEST_P(LargeBuildsStreams, behave_as_in_a_plain_program) {
  const std::vector<std::string> tests = {
      "streams::dup2_onto_stderr_reads_what_was_printed",
      "streams::dup2_onto_stdout_reads_what_was_printed",
      "streams::fileno_gives_the_standard_descriptors", "volatile::compared_by_value",
      "volatile::shown_by_value"};
  std::vector<std::string> args = GetParam().args;
  args.push_back("--exact");
  args.insert(args.end(), tests.begin(), tests.end());
  ProcessSpec request;
  request.program = bin_dir() + "/fixture-large-builds";
  request.args = args;
  request.env = base_env();
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const std::string& test : tests) {
    EXPECT_NE(r.out.find("test " + test + " "), std::string::npos) << test;
  }
  EXPECT_NE(r.out.find("test result: ok. 5 passed; 0 failed;"), std::string::npos) << r.out;
  // What the test printed after putting descriptor 1 back is its own
  // output again: captured (shown with --show-output), or on the terminal.
  EXPECT_NE(r.out.find("after the redirection\n"), std::string::npos) << r.out;
  // Nothing printed while the descriptors pointed elsewhere leaks out.
  for (const char* leaked : {"printf\n", "fputs\n", "std::cout\n", "fprintf\n", "std::cerr\n"}) {
    EXPECT_EQ(r.out.find(leaked), std::string::npos) << leaked;
    EXPECT_EQ(r.err.find(leaked), std::string::npos) << leaked;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CaptureOnAndOff, LargeBuildsStreams,
    ::testing::Values(StreamsCase{"capture", {"--show-output"}},
                      StreamsCase{"no_capture", {"--no-capture"}}),
    [](const ::testing::TestParamInfo<StreamsCase>& info) { return std::string(info.param.name); });

// A run that fails still writes the coverage counters of a program built
// with --coverage.
TEST(LargeBuilds, a_failing_run_writes_its_coverage_counters) {
  const ScratchDir dir("coverage");
  ProcessSpec request;
  request.program = bin_dir() + "/fixture-large-builds-coverage";
  request.env = base_env();
  // gcov writes its files under this directory, at the object files' paths.
  request.env["GCOV_PREFIX"] = dir.path().string();
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.exit_code, 101) << r.out << r.err;
  EXPECT_NE(r.out.find("test coverage::fails ... FAILED"), std::string::npos) << r.out;
  std::vector<std::string> counters;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().extension() == ".gcda") counters.push_back(entry.path().filename().string());
  }
  EXPECT_NE(std::find(counters.begin(), counters.end(), "coverage.cpp.gcda"), counters.end())
      << "no coverage.cpp.gcda under " << dir.path();
}

// gdb, started outside the source tree, lists the test's source.
TEST(LargeBuilds, gdb_lists_the_source_from_outside_the_source_tree) {
  KALU_REQUIRE_TOOL("gdb", "gdb");
  const ScratchDir dir("gdb");
  ProcessSpec request;
  request.program = "/usr/bin/gdb";
  request.args = {"-batch", "-nx", "-ex", "list large_builds_function_for_the_debugger",
                  bin_dir() + "/fixture-large-builds-debugger"};
  request.env = base_env();
  request.env["HOME"] = dir.path().string();
  request.cwd = dir.path().string();
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("const int doubled = value * 2;  // the line the debugger shows"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// A run stopped by a signal (a CI job's timeout) names the tests that were
// running and shows what they printed, then ends by that signal.
struct InterruptCase {
  const char* name;
  const char* signal_option;
  int signo;
  std::string line;
};

class LargeBuildsInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(LargeBuildsInterrupt, names_the_hung_test_and_shows_its_output) {
  const ScratchDir dir(GetParam().name);
  const std::string log = (dir.path() / "run.log").string();
  ProcessSpec request;
  request.program = "/usr/bin/timeout";
  request.args = {"--preserve-status", "-s", GetParam().signal_option, "2",
                  bin_dir() + "/fixture-large-builds", "--include-ignored", "--logfile", log,
                  "--exact", "interrupt::waits_for_the_server", "interrupt::passes_first"};
  request.env = base_env();
  const ProcessResult r = run_process(request);
  // timeout passes on the status of its child, ended by the signal.
  EXPECT_EQ(r.exit_code, 128 + GetParam().signo) << r.out << r.err;
  EXPECT_EQ(normalise(r.out),
            "\nrunning 2 tests\ntest interrupt::passes_first ... ok\n"
            "test interrupt::waits_for_the_server ... ")
      << r.out;
  // The deprecation warning of --logfile ends without a line feed.
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated" + GetParam().line +
                       "---- test `interrupt::waits_for_the_server` was running; its output so far ----\n"
                       "waiting for the server\n");
  std::ifstream in(log);
  std::ostringstream logged;
  logged << in.rdbuf();
  EXPECT_EQ(logged.str(), "ok interrupt::passes_first\n");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LargeBuildsInterrupt,
    ::testing::Values(
        InterruptCase{"sigterm", "TERM", SIGTERM,
                      "error: interrupted by SIGTERM (signal 15) while 1 test was running\n"},
        InterruptCase{"sigint", "INT", SIGINT,
                      "error: interrupted by SIGINT (signal 2) while 1 test was running\n"},
        InterruptCase{"sighup", "HUP", SIGHUP,
                      "error: interrupted by SIGHUP (signal 1) while 1 test was running\n"}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

TEST(LargeBuilds, an_interrupted_run_shows_backtraces_when_asked) {
  ProcessSpec request;
  request.program = "/usr/bin/timeout";
  request.args = {"-s", "TERM", "2", bin_dir() + "/fixture-large-builds", "--include-ignored",
                  "--exact", "interrupt::waits_for_the_server"};
  request.env = base_env();
  request.env["KALU_TEST_BACKTRACE"] = "1";
  // The backtraces of running tests are taken in one process only.
  request.env["KALU_TEST_ISOLATION"] = "off";
  const ProcessResult r = run_process(request);
  const std::string head =
      "error: interrupted by SIGTERM (signal 15) while 1 test was running\n"
      "---- test `interrupt::waits_for_the_server` was running; its output so far ----\n"
      "waiting for the server\n"
      "---- backtrace of test `interrupt::waits_for_the_server` ----\n";
  ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
  // One line per frame, the program's own among them.
  EXPECT_NE(r.err.find("/fixture-large-builds", head.size()), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kalu_e2e
