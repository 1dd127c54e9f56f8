// Standard output that cannot be written, and the log file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// Starts runner programs through run_process and checks how they end when a write to standard
// output or the log file fails, and what the log holds when it works. In the first half, each
// OutputFault row picks a broken standard output, and StdoutFault turns the row into a ProcessSpec
// and compares signal, exit code and error text. The second half uses the LogFile fixture, which
// gives each test its own directory and runs a program with standard output on a pipe. A failed
// open or write is expected to give exit code 101 and an IoError line on standard error.
struct OutputFault {
  std::string name;
  ProcessSpec::Stdout mode;
  // Opened as the child's standard output when mode is Path; the other modes ignore it, so their
  // rows leave it empty.
  std::string path;
  std::vector<std::string> args;
  // Compared whole and without normalise(), so it needs the exact wording and the final line feed.
  std::string err;
};

class StdoutFault : public ::testing::TestWithParam<OutputFault> {};

// run_process starts the child with default signal dispositions, so a write to a pipe without a
// reader would kill it with SIGPIPE unless the runner prevents that. Such a death would show as a
// nonzero signal and an exit_code left at -1.
TEST_P(StdoutFault, EndsWithTheIoErrorLine) {
  const OutputFault& f = GetParam();
  ProcessSpec request;
  request.program = bin_dir() + "/kalu-target";
  request.args = f.args;
  request.env = base_env();
  request.stdout_mode = f.mode;
  request.stdout_path = f.path;
  const ProcessResult r = run_process(request);
  EXPECT_EQ(r.signal, 0) << "the runner must not die by a signal";
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, f.err);
}

const std::string full =
    "IoError { code: 28, kind: ENOSPC, message: \"No space left on device\" }\n";
const std::string pipe_gone = "IoError { code: 32, kind: EPIPE, message: \"Broken pipe\" }\n";
const std::string closed = "IoError { code: 9, kind: EBADF, message: \"Bad file descriptor\" }\n";

// Three broken outputs, each tried in a run and with --list. The two differ in the error's
// wording: "while running tests" against "when listing tests".
INSTANTIATE_TEST_SUITE_P(
    Cases, StdoutFault,
    ::testing::Values(
        OutputFault{"run_into_dev_full", ProcessSpec::Stdout::Path, "/dev/full", {},
                    "error: io error while running tests: " + full},
        OutputFault{"run_into_a_pipe_without_reader", ProcessSpec::Stdout::PipeReaderGone, "", {},
                    "error: io error while running tests: " + pipe_gone},
        OutputFault{"run_with_stdout_closed", ProcessSpec::Stdout::Closed, "", {},
                    "error: io error while running tests: " + closed},
        OutputFault{"list_into_dev_full", ProcessSpec::Stdout::Path, "/dev/full", {"--list"},
                    "error: io error when listing tests: " + full},
        OutputFault{"list_into_a_pipe_without_reader", ProcessSpec::Stdout::PipeReaderGone, "",
                    {"--list"}, "error: io error when listing tests: " + pipe_gone},
        OutputFault{"list_with_stdout_closed", ProcessSpec::Stdout::Closed, "", {"--list"},
                    "error: io error when listing tests: " + closed}),
    [](const auto& info) { return info.param.name; });

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the test binary apart and the test name keeps the
    // tests of one run apart, for example kalu_e2e_log_4711_ListWritesKindAndName.
    dir_ = std::filesystem::temp_directory_path() /
           ("kalu_e2e_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file that cannot be opened gives an empty string, just like an empty file, so a missing log
  // shows up as a text mismatch in the caller.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ProcessResult run(const std::string& program, std::vector<std::string> args) {
    ProcessSpec request;
    request.program = bin_dir() + "/" + program;
    request.args = std::move(args);
    request.env = base_env();
    return run_process(request);
  }

  std::filesystem::path dir_;
};

TEST_F(LogFile, RunWritesOneLinePerTestAndWarnsWithoutLineEnd) {
  const auto log = dir_ / "run.log";
  // The temporary stream closes at the end of this statement, so the old line is in the file
  // before the child opens it.
  std::ofstream(log) << "old content that must be truncated away\n";
  const auto r = run("fixture-outcomes", {"--logfile", log.string()});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
  // normalise() turns a call-site position such as outcomes.cpp:64:5 into outcomes.cpp:64:<C>. The
  // outcome comes before the name, and a failure message may hold line feeds, so one test can take
  // several lines of the log.
  EXPECT_EQ(normalise(read(log)),
            "failed outcomes::fails_with_check\n"
            "failed outcomes::fails_with_message\n"
            "ignored outcomes::ignored_plain\n"
            "ignored: needs the r880 card outcomes::ignored_with_reason\n"
            "ok outcomes::must_fail_and_does\n"
            "failed: test did not panic as expected at tests/fixtures/runner/outcomes.cpp:64:<C> "
            "outcomes::must_fail_but_passes\n"
            "ok outcomes::must_fail_with_contained\n"
            "ok outcomes::must_fail_with_empty_text\n"
            "failed: expected panic with string value,\n found non-string value: `int`\n"
            "     expected substring: \"42\" outcomes::must_fail_with_non_text\n"
            "failed: panic did not contain expected string\n"
            "      panic message: \"runtime error text\"\n"
            " expected substring: \"needle\" outcomes::must_fail_with_other_text\n"
            "ok outcomes::must_fail_with_status\n"
            "ok outcomes::passes\n"
            "ok outcomes::passes_with_output\n"
            "ok outcomes::prints_from_threads\n"
            "failed outcomes::prints_invalid_utf8\n"
            "failed outcomes::returns_status\n"
            "ok outcomes::sleeps_a_while\n"
            "ignored: ends the process outcomes::terminates\n"
            "failed outcomes::throws_runtime_error\n");
  EXPECT_EQ((std::filesystem::status(log).permissions() & std::filesystem::perms::owner_write),
            std::filesystem::perms::owner_write);
}

TEST_F(LogFile, ListWritesKindAndName) {
  const auto log = dir_ / "list.log";
  const auto r = run("kalu-target", {"--list", "--logfile", log.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read(log),
            "test kalu21::fabric::tests::r880_mapping_is_a_permutation\n"
            "test kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_"
            "reject_overflow\n");
}

TEST_F(LogFile, MissingDirectoryEndsTheRunBeforeAnyTest) {
  // SetUp creates only dir_, so the parent of this path does not exist and opening the log fails
  // with ENOENT. The empty standard output shows that not even the "running" heading was printed.
  const auto log = dir_ / "missing" / "run.log";
  const auto r = run("kalu-target", {"--logfile", log.string()});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "warning: `--logfile` is deprecatederror: io error while running tests: IoError { "
            "code: 2, kind: ENOENT, message: \"No such file or directory\" }\n");
}

TEST_F(LogFile, MissingDirectoryEndsListModeBeforeAnyOutput) {
  const auto log = dir_ / "missing" / "list.log";
  const auto r = run("kalu-target", {"--list", "--logfile", log.string()});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "warning: `--logfile` is deprecatederror: io error when listing tests: IoError { "
            "code: 2, kind: ENOENT, message: \"No such file or directory\" }\n");
}

TEST_F(LogFile, LogOnDevFullEndsTheRun) {
  // Unlike a path in a missing directory, /dev/full can be opened; it is the write that fails,
  // with ENOSPC.
  const auto r = run("kalu-target", {"--logfile", "/dev/full"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err,
            "warning: `--logfile` is deprecatederror: io error while running tests: IoError { "
            "code: 28, kind: ENOSPC, message: \"No space left on device\" }\n");
}

}  // namespace
}  // namespace kalu_e2e
