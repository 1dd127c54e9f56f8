// Tests that do to the process what real test code does to it: close or
// reopen the standard streams, replace descriptors 1 and 2, end the
// process, fork, start programs that write into closed pipes. Each runs
// between ordinary tests, which must keep their captured output; the
// report must reach the standard output the run started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

const std::string program = "fixture-hostile-process";

std::string summary(int passed, int failed, int ignored, int filtered) {
  return "\ntest result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " +
         std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
         std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in <T>\n\n";
}

// Every case gets a directory of its own for the files its tests write.
class HostileProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kalu_e2e_hostile_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::map<std::string, std::string> env(std::string threads = "1") const {
    auto e = base_env();
    e["HOSTILE_DIR"] = dir_.string();
    e["KALU_TEST_THREADS"] = std::move(threads);
    return e;
  }
  // The tests in the runner's own process: an exit ends the run.
  std::map<std::string, std::string> one_process_env(std::string threads = "1") const {
    auto e = env(std::move(threads));
    e["KALU_TEST_ISOLATION"] = "off";
    return e;
  }

  std::string file(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
};

// Serially, so that the tests that replace descriptors cannot race each
// other: the whole report, every test's captured output included, is
// byte for byte what it would be without them.
TEST_F(HostileProcess, every_test_serially) {
  run_case({"serial", program, {"--show-output"}, env(), golden("hostile_serial.out"), text(""),
            0});
  EXPECT_EQ(file("descriptor_1.txt"), "written to descriptor 1\n");
  EXPECT_EQ(file("descriptor_2.txt"), "written to descriptor 2\n");
  EXPECT_EQ(file("low_descriptor.txt"), "written by the test\n");
}

// Descriptors belong to the whole process, so the tests that replace them
// would race each other here; streams, forks and pipes must not.
TEST_F(HostileProcess, streams_forks_and_pipes_in_parallel) {
  run_case({"parallel", program, {"--skip", "descriptor"}, env("4"),
            golden("hostile_parallel.out"), text(""), 0, 0, true});
}

TEST_F(HostileProcess, log_file_out_of_reach_of_a_test_that_closes_low_descriptors) {
  const std::string log = (dir_ / "run.log").string();
  run_case({"log", program,
            {"--logfile", log, "--exact", "hostile::closes_low_descriptors_and_opens_a_file",
             "hostile::closes_low_descriptors_and_opens_a_file::then_prints", "hostile::passes"},
            env(),
            text("\nrunning 3 tests\ntest hostile::closes_low_descriptors_and_opens_a_file ... ok\n"
                 "test hostile::closes_low_descriptors_and_opens_a_file::then_prints ... ok\n"
                 "test hostile::passes ... ok\n" +
                 summary(3, 0, 0, 34)),
            text("warning: `--logfile` is deprecated"), 0});
  EXPECT_EQ(file("run.log"),
            "ok hostile::closes_low_descriptors_and_opens_a_file\n"
            "ok hostile::closes_low_descriptors_and_opens_a_file::then_prints\n"
            "ok hostile::passes\n");
  EXPECT_EQ(file("low_descriptor.txt"), "written by the test\n");
}

// Without capture the streams are the process's: freopen puts the file on
// descriptor 1, as in a plain program, and the report goes on where it was.
TEST_F(HostileProcess, no_capture_reopened_stdout_leaves_the_report_in_place) {
  run_case({"no_capture_reopen", program,
            {"--no-capture", "--exact", "hostile::passes", "hostile::reopens_stdout_to_a_file"},
            env(),
            text("\nrunning 2 tests\ntest hostile::passes ... ok\n"
                 "test hostile::reopens_stdout_to_a_file ... before the reopen\nok\n" +
                 summary(2, 0, 0, 35)),
            text(""), 0});
  EXPECT_EQ(file("reopened_stdout.txt"), "printf into the file\nstd::cout into the file\n");
}

// Failure reports and error lines go to the standard error the run started
// with, not to the file a test put on descriptor 2.
TEST_F(HostileProcess, no_capture_failure_report_after_descriptor_2_was_replaced) {
  run_case({"no_capture_report", program,
            {"--no-capture", "--include-ignored", "--exact",
             "hostile::replaces_descriptor_2_with_a_file",
             "hostile::replaces_descriptor_2_with_a_file::then_fails"},
            env(),
            text("\nrunning 2 tests\ntest hostile::replaces_descriptor_2_with_a_file ... ok\n"
                 "test hostile::replaces_descriptor_2_with_a_file::then_fails ... FAILED\n"
                 "\nfailures:\n\nfailures:\n"
                 "    hostile::replaces_descriptor_2_with_a_file::then_fails\n" +
                 summary(1, 1, 0, 35)),
            text("\nthread 'hostile::replaces_descriptor_2_with_a_file::then_fails' (<TID>) "
                 "panicked at tests/fixtures/hostile_process/hostile_process.cpp:135:<C>:\n"
                 "failed after descriptor 2 was replaced\n"
                 "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
                 "(KALU_TEST_BACKTRACE=full for every frame)\n"),
            101});
  EXPECT_EQ(file("descriptor_2.txt"), "written to descriptor 2\n");
}

TEST_F(HostileProcess, exit_after_descriptor_2_was_replaced) {
  run_case({"exit_report", program,
            {"--include-ignored", "--exact", "hostile::replaces_descriptor_2_with_a_file",
             "hostile::replaces_descriptor_2_with_a_file::then_exits"},
            one_process_env(),
            text("\nrunning 2 tests\ntest hostile::replaces_descriptor_2_with_a_file ... ok\n"
                 "test hostile::replaces_descriptor_2_with_a_file::then_exits ... "
                 "ending the process\n"),
            text("error: test `hostile::replaces_descriptor_2_with_a_file::then_exits` ended the "
                 "process with exit status 3 while tests were running\n"),
            101});
  EXPECT_EQ(file("descriptor_2.txt"), "written to descriptor 2\n");
}

// In a child process the test that ended it fails with its output and a
// report naming the status, and the tests after it run.
TEST_F(HostileProcess, exit_after_descriptor_2_was_replaced_in_a_child) {
  run_case({"exit_report_in_a_child", program,
            {"--include-ignored", "--exact", "hostile::replaces_descriptor_2_with_a_file",
             "hostile::replaces_descriptor_2_with_a_file::then_exits", "hostile::passes"},
            env(), golden("hostile_exit_in_a_child.out"), text(""), 101});
  EXPECT_EQ(file("descriptor_2.txt"), "written to descriptor 2\n");
}

// A test that ends the process, between two ordinary ones: in one process,
// its captured output, the line that names it, status 101, and nothing
// after it; in a child, a failure of that test, and the run goes on.
struct ProcessEnd {
  std::string test;  // after "hostile::"
  std::string output;  // what the test printed before ending the process
  int status;  // what it asked for
};

class EndsTheProcess : public HostileProcess, public ::testing::WithParamInterface<ProcessEnd> {};

TEST_P(EndsTheProcess, is_named_and_fails_the_run) {
  const ProcessEnd& end = GetParam();
  const std::string name = "hostile::" + end.test;
  run_case({end.test, program,
            {"--include-ignored", "--exact", "hostile::closes_stderr_stream::then_prints", name,
             "hostile::passes"},
            one_process_env(),
            text("\nrunning 3 tests\ntest hostile::closes_stderr_stream::then_prints ... ok\n"
                 "test " + name + " ... " + end.output),
            text("error: test `" + name + "` ended the process with exit status " +
                 std::to_string(end.status) + " while tests were running\n"),
            101});
}

TEST_P(EndsTheProcess, fails_the_test_in_a_child_and_the_run_goes_on) {
  const ProcessEnd& end = GetParam();
  const std::string name = "hostile::" + end.test;
  run_case({end.test, program,
            {"--include-ignored", "--exact", "hostile::closes_stderr_stream::then_prints", name,
             "hostile::passes"},
            env(), golden("hostile_" + end.test + "_in_a_child.out"), text(""), 101});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndsTheProcess,
    ::testing::Values(ProcessEnd{"ends_with_exit_0", "ending the process\n", 0},
                      ProcessEnd{"ends_with_exit_3", "ending the process\n", 3},
                      ProcessEnd{"ends_with_quick_exit_0", "ending the process\n", 0},
                      ProcessEnd{"ends_with__exit_0", "ending the process\n", 0},
                      ProcessEnd{"ends_with__Exit_7", "ending the process\n", 7},
                      ProcessEnd{"ends_on_a_started_thread", "", 0}),
    [](const auto& info) { return info.param.test; });

// A thread that a test started belongs to it without capture too: with
// another test running beside it, the line names the test, not both.
TEST_F(HostileProcess, exit_on_a_started_thread_without_capture) {
  run_case({"no_capture_thread_exit", program,
            {"--no-capture", "--include-ignored", "--exact", "hostile::blocks_until_the_process_ends",
             "hostile::ends_on_a_started_thread_beside_a_blocked_test"},
            one_process_env("2"), text("\nrunning 2 tests\n"),
            text("error: test `hostile::ends_on_a_started_thread_beside_a_blocked_test` ended the "
                 "process with exit status 0 while tests were running\n"),
            101});
}

// With several tests running, the thread that ends the process is the
// one named; the report stops where it was.
TEST_F(HostileProcess, exit_in_parallel) {
  ProcessSpec request;
  request.program = bin_dir() + "/" + program;
  request.args = {"--include-ignored", "--exact",           "hostile::ends_with_exit_0",
                  "hostile::passes",   "hostile::runs_yes_into_head", "hostile::forked_child_returns"};
  request.env = one_process_env("4");
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.err,
            "error: test `hostile::ends_with_exit_0` ended the process with exit status 0 while "
            "tests were running\n");
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out.rfind("\nrunning 4 tests\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("ending the process\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("test result"), std::string::npos) << r.out;
}

// In a child, the tests that ran beside it run again and pass: only the
// test that called exit fails.
TEST_F(HostileProcess, exit_in_parallel_in_a_child) {
  ProcessSpec request;
  request.program = bin_dir() + "/" + program;
  request.args = {"--include-ignored", "--exact",           "hostile::ends_with_exit_0",
                  "hostile::passes",   "hostile::runs_yes_into_head", "hostile::forked_child_returns"};
  request.env = env("4");
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.out.find("\nthe test ended its process with exit status 0\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nfailures:\n    hostile::ends_with_exit_0\n\ntest result: FAILED. 3 "
                       "passed; 1 failed;"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kalu_e2e
