// Work handed to threads that outlive the test that started them: a pool
// created lazily by one test and used by others, one test at a time and
// overlapping; an OpenMP team kept by such a thread; failures carried
// through futures; tasks wrapped with kalu_test::in_this_test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cases.hpp"
#include "required_tool.hpp"

namespace kalu_e2e {
namespace {

struct PoolCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  int workers = 1;
  std::string golden_out;  // file under tests/e2e/golden
  std::string err;
  int exit_code = 101;
  int signal = 0;
  // The output of every test, when the order of the result lines is not
  // certain: each test's block is compared instead of the whole output.
  std::map<std::string, std::string> blocks;
  // Standard output in full, when there is neither golden file nor blocks.
  std::string out;
};

std::string golden_text(const std::string& name, const std::string& actual) {
  const std::filesystem::path path = std::string(KALU_E2E_SOURCE_DIR) + "/golden/" + name;
  const char* regenerate = std::getenv("KALU_REGENERATE_GOLDEN");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string backtrace_note =
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\n";

std::string report(const std::string& file, int line, const std::string& message) {
  return "\nthread '<unnamed>' (<TID>) panicked at tests/fixtures/pools/" + file + ":" +
         std::to_string(line) + ":<C>:\n" + message + "\n";
}

// The "---- NAME stdout ----" blocks of a report, by test name.
std::map<std::string, std::string> output_blocks(const std::string& out) {
  std::map<std::string, std::string> blocks;
  std::istringstream in(out);
  std::string current;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const std::string lead = "---- ";
    const std::string tail = " stdout ----";
    if (line.rfind(lead, 0) == 0 && line.size() > lead.size() + tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      current = line.substr(lead.size(), line.size() - lead.size() - tail.size());
      blocks[current];
      inside = true;
      continue;
    }
    if (inside && (line == "failures:" || line == "successes:")) {
      inside = false;
      continue;
    }
    if (inside) blocks[current] += line + "\n";
  }
  // Empty lines separate a block from the next one and from the list after.
  for (auto& [name, text] : blocks) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) text += '\n';
  }
  return blocks;
}

// Tests reported as passing ("test NAME ... ok").
std::set<std::string> passed_tests(const std::string& out) {
  std::set<std::string> passed;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::string lead = "test ";
    const std::string tail = " ... ok";
    if (line.rfind(lead, 0) == 0 && line.size() > lead.size() + tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      passed.insert(line.substr(lead.size(), line.size() - lead.size() - tail.size()));
    }
  }
  return passed;
}

bool tsan_build() { return KALU_E2E_THREAD_SANITIZED != 0; }

std::vector<PoolCase> cases() {
  const std::string pools = "pools.cpp";
  const std::string omp = "openmp.cpp";
  return {
      // One test at a time: a creates the pool; every later task's output
      // and failure belong to the test that handed it over and waits.
      {"lazily_created_pool_serially", "fixture-pools", {"--show-output", "pool::"}, 1,
       "pools_serial.out", "", 101, 0, {}, ""},
      // a created the pool and still runs while b's task fails on its
      // thread (a waits for b and c): the failure reaches b through the
      // future, and leaves a, report and all. c's task is wrapped.
      {"pool_whose_creator_still_runs", "fixture-pools", {"--show-output", "overlap::"}, 2,
       "pools_overlap_parallel.out", "", 101, 0, {}, ""},
      // a created the pool and has ended; b and c run. A task nobody waits
      // for writes and fails: nobody's, announced, and the run fails. The
      // failure of the task b waits for is b's.
      {"pool_thread_of_nobody_while_two_tests_run", "fixture-pools", {"nobody::"}, 2,
       "pools_nobody_parallel.out",
       "error: a thread wrote output while several tests were running, and nobody can tell "
       "which test it belongs to; it follows on standard error\n"
       "note: the thread came from test `nobody::a_creates_the_pool_and_ends`, which had "
       "finished; the tests running were `nobody::b_hands_tasks_to_a_thread_of_nobody` and "
       "`nobody::c_runs_beside_b`\n"
       "nobody's output\n"
       "error: a thread failed while several tests were running, and nobody can tell which "
       "test it belongs to:\n" +
           report(pools, 113, "nobody waits for this task") + backtrace_note +
           "note: the thread came from test `nobody::a_creates_the_pool_and_ends`, which had "
           "finished; the tests running were `nobody::b_hands_tasks_to_a_thread_of_nobody` "
           "and `nobody::c_runs_beside_b`\n",
       101, 0, {}, ""},
      // An OpenMP team kept by a pool thread that a created: b's region
      // runs on it while b alone runs, c's body is handed over.
      {"openmp_team_reused_serially", "fixture-openmp", {"--show-output"}, 1,
       "openmp_serial.out", "", 101, 0, {}, ""},
      {"openmp_team_reused_with_two_workers", "fixture-openmp",
       {"--show-output", "--exact", "omp::a_creates_the_team", "omp::c_wrapped_region_fails_after"},
       2, "", "", 101, 0,
       {{"omp::a_creates_the_team", "a's region\na's region\n"},
        {"omp::c_wrapped_region_fails_after",
         "c's region\nc's region\n" +
             std::string("\nthread 'omp::c_wrapped_region_fails_after' (<TID>) panicked at "
                         "tests/fixtures/pools/openmp.cpp:80:<C>:\nassertion `left == right` "
                         "failed\n  left: 1\n right: 0\n") +
             backtrace_note}},
       ""},
      // A check that fails inside a region ends the process that runs the
      // tests (the exception may not leave the region): that test fails,
      // its report on standard error, and the run goes on.
      {"fatal_check_inside_an_openmp_region", "fixture-openmp",
       {"--ignored", "--exact", "omp::fatal_check_in_region"}, 1, "",
       report(omp, 86, "failed inside an OpenMP region") + backtrace_note, 101, 0, {},
       "\nrunning 1 test\ntest omp::fatal_check_in_region ... FAILED\n\nfailures:\n\nfailures:\n"
       "    omp::fatal_check_in_region\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; "
       "0 measured; 5 filtered out; finished in <T>\n\n"},
      // The same on a team that an earlier test's task started: the report
      // names the team's thread, and what the failing test printed goes out.
      {"fatal_check_on_a_team_of_an_earlier_test", "fixture-openmp",
       {"--ignored", "omp::fatal_a", "omp::fatal_b"}, 1, "",
       report(omp, 107, "failed on an earlier test's team") + backtrace_note, 101, 0, {},
       "\nrunning 2 tests\ntest omp::fatal_a_team_for_a_later_test ... ok\n"
       "test omp::fatal_b_on_a_reused_team ... before the region\nFAILED\n\nfailures:\n\n"
       "failures:\n    omp::fatal_b_on_a_reused_team\n\ntest result: FAILED. 1 passed; 1 "
       "failed; 0 ignored; 0 measured; 4 filtered out; finished in <T>\n\n"},
  };
}

// Names the case in test failure messages instead of dumping its bytes.
void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class PoolThreads : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolThreads, Runs) {
  const PoolCase& c = GetParam();
  const std::string program = bin_dir() + "/" + c.program;
  if (c.program == "fixture-openmp") {
    if (tsan_build()) {
      GTEST_SKIP() << "OpenMP under ThreadSanitizer needs an OpenMP runtime built for it; "
                      "g++'s libgomp is not, so ThreadSanitizer would report its own "
                      "synchronisation as races";
    }
    // g++ brings its OpenMP runtime along; clang++ needs LLVM's.
    KALU_REQUIRE_INSTALLED(std::filesystem::exists(program),
                           "an OpenMP runtime for the compiler (fixture-openmp was not built)",
                           "libomp-dev");
  }
  ProcessSpec request;
  request.program = program;
  request.args = c.args;
  request.env = env_with({{"KALU_TEST_THREADS", std::to_string(c.workers)}});
  const ProcessResult r = run_process(request);
  const std::string out = normalise(r.out);
  const std::string err = normalise(r.err);

  if (!c.golden_out.empty()) {
    EXPECT_EQ(out, golden_text(c.golden_out, out));
  }
  for (const auto& [test, block] : c.blocks) {
    EXPECT_EQ(output_blocks(out)[test], block) << "the output block of " << test;
  }
  if (c.golden_out.empty() && c.blocks.empty()) {
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.signal, c.signal);

  // No error line names a test that passed.
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("error:", 0) != 0) continue;
    for (const std::string& passed : passed_tests(out)) {
      EXPECT_EQ(line.find("`" + passed + "`"), std::string::npos)
          << "a passing test is blamed: " << line;
    }
  }
  // A report sits only in the block of the test it belongs to: the test
  // whose name its message begins with (the fixtures name the test that
  // handed the task over in every failing task's message).
  for (const auto& [test, block] : output_blocks(out)) {
    const std::string group_letter = test.substr(test.find("::") + 2, 1);
    for (const std::string other : {"a", "b", "c", "d"}) {
      if (other == group_letter) continue;
      EXPECT_EQ(block.find(other + "'s "), std::string::npos)
          << "the block of " << test << " holds what " << other << " printed or failed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolThreads, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
