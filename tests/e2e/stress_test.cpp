// The runner under load and under faults the other cases do not reach: a
// flood of output, output from many threads at once, tests that never end,
// very long registration lists, and a log file the user may not create.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "../fixtures/stress/stress_lines.hpp"
#include "cases.hpp"
#include "required_tool.hpp"

namespace kalu_e2e {
namespace {

using namespace stress_lines;

// Sanitizers keep freed memory in quarantine and add shadow memory, so peak
// sizes there say nothing about the runner.
constexpr bool sanitized = KALU_E2E_SANITIZED != 0;

const std::string backtrace_note =
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\n";

ProcessResult run(const std::string& program, std::vector<std::string> args,
                  std::map<std::string, std::string> env = base_env()) {
  ProcessSpec request;
  request.program = bin_dir() + "/" + program;
  request.args = std::move(args);
  request.env = std::move(env);
  return run_process(request);
}

// The text between `first` and the next `last` after it; empty and a test
// failure when either is missing.
std::string_view between(std::string_view text, std::string_view first, std::string_view last) {
  const std::size_t start = text.find(first);
  if (start == std::string_view::npos) {
    ADD_FAILURE() << "missing: " << first;
    return {};
  }
  const std::size_t from = start + first.size();
  const std::size_t end = text.find(last, from);
  if (end == std::string_view::npos) {
    ADD_FAILURE() << "missing after " << first << ": " << last;
    return {};
  }
  return text.substr(from, end - from);
}

TEST(Stress, HundredMegabytesOfOutputArriveWholeInBoundedMemory) {
  const ProcessResult r = run("fixture-stress", {"--exact", "stress::prints_100_mb"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "");

  const std::string head =
      "\nrunning 1 test\ntest stress::prints_100_mb ... FAILED\n\nfailures:\n\n"
      "---- stress::prints_100_mb stdout ----\n";
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out.substr(0, 300);
  const std::size_t flood_bytes = flood_line_count * flood_line_size;
  ASSERT_GE(r.out.size(), head.size() + flood_bytes);

  // Every line in its place, whichever printing facility wrote it.
  std::string line;
  std::size_t position = head.size();
  for (std::size_t i = 0; i < flood_line_count; ++i, position += flood_line_size) {
    flood_line(i, line);
    if (r.out.compare(position, flood_line_size, line) != 0) {
      FAIL() << "line " << i << " differs: " << r.out.substr(position, flood_line_size);
    }
  }
  // The report of the failure raised after the last line, then the summary.
  EXPECT_EQ(normalise(r.out.substr(position)),
            "\nthread 'stress::prints_100_mb' (<TID>) panicked at "
            "tests/fixtures/stress/stress.cpp:52:<C>:\nprinted everything\n" +
                backtrace_note +
                "\n\nfailures:\n    stress::prints_100_mb\n\ntest result: FAILED. 0 passed; 1 "
                "failed; 0 ignored; 0 measured; 4 filtered out; finished in <T>\n\n");

  // The output is held once (the capture buffer's growth aside), never
  // copied whole for the report. Not checked under a sanitizer, whose own
  // memory use swamps the runner's.
  if (!sanitized) {
    const double peak_bytes = static_cast<double>(r.max_rss_kib) * 1024;
    EXPECT_LT(peak_bytes, 2.0 * static_cast<double>(flood_bytes))
        << "peak resident set: " << r.max_rss_kib << " KiB";
  }
}

// Counts the lines of the ten threads in `text`, which must hold nothing
// else; each thread's lines must come in the order it printed them.
void tally_thread_lines(std::string_view text, std::vector<std::vector<int>>& seen) {
  std::vector<long> last(thread_count, -1);
  std::string expected;
  std::size_t torn = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // "thread T line NNNNN ...\n": the thread and number are at fixed places.
    const bool shaped = line.size() == 60 && line.starts_with("thread ") &&
                        line[7] >= '0' && line[7] < static_cast<char>('0' + thread_count);
    std::size_t number = 0;
    if (shaped) {
      for (char c : line.substr(14, 5)) number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::size_t thread = shaped ? static_cast<std::size_t>(line[7] - '0') : 0;
    if (shaped && number < lines_per_thread) thread_line(thread, number, expected);
    if (!shaped || number >= lines_per_thread || line != expected) {
      if (++torn <= 5) ADD_FAILURE() << "not a whole line of a thread: [" << line << "]";
      continue;
    }
    ++seen[thread][number];
    EXPECT_GT(static_cast<long>(number), last[thread]) << line;
    last[thread] = static_cast<long>(number);
  }
  EXPECT_EQ(torn, 0u);
}

void expect_each_line_once(const std::vector<std::vector<int>>& seen) {
  std::size_t missing = 0;
  std::size_t repeated = 0;
  for (const auto& lines : seen) {
    for (int count : lines) {
      missing += count == 0;
      repeated += count > 1;
    }
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(repeated, 0u);
}

TEST(Stress, TenThreadsPrintingAtOnceLoseAndTearNoLine) {
  // Captured: everything lands in the test's output, standard error's
  // share included.
  {
    SCOPED_TRACE("captured");
    const ProcessResult r = run("fixture-stress", {"--exact", "stress::prints_from_ten_threads"});
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err, "");
    std::vector<std::vector<int>> seen(thread_count, std::vector<int>(lines_per_thread));
    tally_thread_lines(between(r.out, "---- stress::prints_from_ten_threads stdout ----\n",
                               "\nthread 'stress::prints_from_ten_threads' ("),
                       seen);
    expect_each_line_once(seen);
  }
  // Not captured: the lines go straight to the two descriptors. Two
  // workers, so that the report line comes only after the test.
  {
    SCOPED_TRACE("not captured");
    const ProcessResult r =
        run("fixture-stress",
            {"--exact", "--nocapture", "--test-threads", "2", "stress::prints_from_ten_threads"});
    EXPECT_EQ(r.exit_code, 101);
    std::vector<std::vector<int>> seen(thread_count, std::vector<int>(lines_per_thread));
    tally_thread_lines(between(r.out, "\nrunning 1 test\n",
                               "test stress::prints_from_ten_threads ... FAILED\n"),
                       seen);
    tally_thread_lines(between(r.err, "", "\nthread 'stress::prints_from_ten_threads' ("), seen);
    expect_each_line_once(seen);
  }
}

// A test that never ends does not hold up a fail-fast stop: the run ends
// with status 101 as soon as the failure is reported, cutting the endless
// tests off. (If it did not, the test would run into its time limit.)
TEST(Stress, FailFastEndsTheRunDespiteTestsThatNeverEnd) {
  const auto expected = [](std::size_t selected) {
    return "\nrunning " + std::to_string(selected) +
           " tests\ntest stress::fails ... FAILED\n\nfailures:\n\n"
           "---- stress::fails stdout ----\n\nthread 'stress::fails' (<TID>) panicked at "
           "tests/fixtures/stress/stress.cpp:76:<C>:\nplanned failure\n" +
           backtrace_note +
           "\n\nfailures:\n    stress::fails\n\ntest result: FAILED. 0 passed; 1 failed; 0 "
           "ignored; 0 measured; " +
           std::to_string(5 - selected) + " filtered out; finished in <T>\n\n";
  };
  // Fail-fast is one of the experimental flags.
  std::map<std::string, std::string> env = base_env();
  env["KALU_TEST_EXPERIMENTAL"] = "1";
  const std::vector<Case> cases = {
      {"blocked_forever", "fixture-stress",
       {"-Zunstable-options", "--fail-fast", "--test-threads", "2", "--exact",
        "stress::never_ends", "stress::fails"},
       env, text(expected(2)), text(""), 101},
      {"blocked_and_busy_forever", "fixture-stress",
       {"-Zunstable-options", "--fail-fast", "--test-threads", "3", "--exact",
        "stress::never_ends", "stress::spins_forever", "stress::fails"},
       env, text(expected(3)), text(""), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

std::string many_name(std::size_t i) {
  std::string digits = std::to_string(i);
  return "many::t" + std::string(5 - digits.size(), '0') + digits;
}

TEST(Stress, HundredThousandRegistrationsAreAllListed) {
  const ProcessResult r = run("fixture-many-100000", {"--list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::string expected;
  for (std::size_t i = 0; i < 100'000; ++i) expected += many_name(i) + ": test\n";
  expected += "\n100000 tests, 0 benchmarks\n";
  EXPECT_TRUE(r.out == expected) << "the listing differs; it begins: " << r.out.substr(0, 200);
}

TEST(Stress, HundredThousandRegistrationsAllRunOnce) {
  const ProcessResult r = run("fixture-many-100000", {"--test-threads", "2"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "");
  const std::vector<std::size_t> failing = {0, 50'000, 99'999};

  // Lines come in completion order; each test's must be there once, with
  // its own result.
  std::vector<int> seen(100'000);
  std::size_t others = 0;
  const std::string_view results =
      between(r.out, "\nrunning 100000 tests\n", "\nfailures:\n");
  for (std::size_t start = 0; start < results.size();) {
    std::size_t end = results.find('\n', start);
    if (end == std::string_view::npos) end = results.size();
    const std::string_view line = results.substr(start, end - start);
    start = end + 1;
    std::size_t number = 0;
    bool shaped = line.size() > 18 && line.starts_with("test many::t");
    for (std::size_t k = 12; shaped && k < 17; ++k) {
      shaped = line[k] >= '0' && line[k] <= '9';
      number = number * 10 + static_cast<std::size_t>(line[k] - '0');
    }
    const bool fails = std::find(failing.begin(), failing.end(), number) != failing.end();
    if (!shaped || line.substr(17) != (fails ? " ... FAILED" : " ... ok")) {
      if (++others <= 5) ADD_FAILURE() << "unexpected line: [" << line << "]";
      continue;
    }
    ++seen[number];
  }
  EXPECT_EQ(others, 0u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 100'000);

  const std::string tail =
      "\nfailures:\n    many::t00000\n    many::t50000\n    many::t99999\n\ntest result: "
      "FAILED. 99997 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
      "<T>\n\n";
  const std::string out = normalise(r.out);
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// The log file in a directory the user may not write to. Root may write
// anywhere, so there the program runs as the unprivileged user `nobody`.
class LogFileWithoutPermission : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kalu_e2e_locked_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    if (::geteuid() != 0) {
      // Readable and searchable, not writable.
      std::filesystem::permissions(dir_, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
      return;
    }
    // Owned by root and not writable by others: closed to `nobody`.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    // Without it no unprivileged user can be asked to create the log file.
    KALU_REQUIRE_INSTALLED(::access(setpriv_.c_str(), X_OK) == 0, setpriv_, "util-linux");
    // Only meaningful if `nobody` can start the program at all.
    const ProcessResult probe = run_as_nobody({"--list"});
    if (probe.exit_code != 0) {
      GTEST_SKIP() << "the unprivileged user cannot start the test program: " << probe.err;
    }
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }

  ProcessResult run_as_nobody(std::vector<std::string> args) {
    ProcessSpec request;
    request.env = base_env();
    if (::geteuid() == 0) {
      request.program = setpriv_;
      request.args = {"--reuid=65534", "--regid=65534", "--clear-groups", bin_dir() + "/kalu-target"};
    } else {
      request.program = bin_dir() + "/kalu-target";
    }
    request.args.insert(request.args.end(), args.begin(), args.end());
    return run_process(request);
  }

  std::filesystem::path dir_;
  const std::string setpriv_ = "/usr/bin/setpriv";
};

TEST_F(LogFileWithoutPermission, EndsTheRunAndTheListingBeforeAnyOutput) {
  const std::string denied =
      "IoError { code: 13, kind: EACCES, message: \"Permission denied\" }\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{}, "error: io error while running tests: "},
      {{"--list"}, "error: io error when listing tests: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    std::vector<std::string> args = row.args;
    args.push_back("--logfile");
    args.push_back((dir_ / "run.log").string());
    const ProcessResult r = run_as_nobody(args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "warning: `--logfile` is deprecated" + row.err + denied);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "run.log"));
  }
}

}  // namespace
}  // namespace kalu_e2e
