// Sharding as a build system drives it: every shard of a fixture run as its
// own process, their union against the unsharded run, the status file, and
// settings that must stop the runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// Runs fixture programs as separate processes, one per shard, and compares what they report with a
// single unsharded run. The shard settings travel only through environment variables: sharded_env
// builds them, run starts the program, and parse_report turns the console text into a Report whose
// sorted results and counts can be added up and compared. The listing test compares raw lines
// instead, and the status file test looks at the file system. Settings that must be refused, and
// two exact outputs of a sharded run, are table rows handed to run_case.
std::map<std::string, std::string> sharded_env(int index, int total,
                                                std::map<std::string, std::string> extra = {}) {
  auto env = base_env();
  env["KALU_TEST_EXPERIMENTAL"] = "1";
  // A total of 0 adds neither shard variable, which is how callers ask for the unsharded run:
  // sharded_env(0, 0).
  if (total > 0) {
    env["TEST_TOTAL_SHARDS"] = std::to_string(total);
    env["TEST_SHARD_INDEX"] = std::to_string(index);
  }
  // Applied last, so an extra replaces a variable of the same name set above.
  for (auto& [name, value] : extra) env[name] = value;
  return env;
}

// What one run reported: its result lines ("test NAME ... WORD"), sorted,
// and the five counts of its summary.
struct Report {
  std::vector<std::string> results;
  long passed = 0, failed = 0, ignored = 0, measured = 0, filtered_out = 0;
  // Stays -1 when no such line was found, and then it can never equal a number of result lines.
  long running = -1;  // from "running N tests"
};

// Tries the three patterns on each line in turn and skips lines that match none, such as captured
// output. A missing or repeated summary is recorded as a test failure, but the report is still
// returned.
Report parse_report(const std::string& out) {
  Report report;
  // `test a::b - should panic ... ok` yields `a::b` and `ok`. The summary line also starts with
  // "test ", but no " ... " follows its second word, so it falls through to the summary pattern.
  static const std::regex result(R"(^test (\S+) *(?: - [a-z ]+)? \.\.\. (\S+))");
  static const std::regex running(R"(^running (\d+) tests?(?: \(shuffle seed: \d+\))?$)");
  static const std::regex summary(
      R"(^test result: \S+\. (\d+) passed; (\d+) failed; (\d+) ignored; (\d+) measured; (\d+) filtered out)");
  std::istringstream in(out);
  int summaries = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, result)) {
      report.results.push_back(m[1].str() + " " + m[2].str());
    } else if (std::regex_search(line, m, running)) {
      report.running = std::stol(m[1]);
    } else if (std::regex_search(line, m, summary)) {
      // Counted because a second summary would silently overwrite the counts of the first, and a
      // run that died early has none.
      ++summaries;
      report.passed = std::stol(m[1]);
      report.failed = std::stol(m[2]);
      report.ignored = std::stol(m[3]);
      report.measured = std::stol(m[4]);
      report.filtered_out = std::stol(m[5]);
    }
  }
  EXPECT_EQ(summaries, 1) << out;
  // Completion order and shuffling differ between runs; sorting removes that difference but keeps
  // duplicates, so a test that ran twice still shows.
  std::sort(report.results.begin(), report.results.end());
  return report;
}

ProcessResult run(const std::string& program, std::vector<std::string> args,
                  std::map<std::string, std::string> env) {
  ProcessSpec request;
  request.program = bin_dir() + "/" + program;
  request.args = std::move(args);
  request.env = std::move(env);
  return run_process(request);
}

// One command line to split. The same arguments go to the whole run and to every shard, so a
// filter or shuffle seed acts on both sides of the comparison.
struct UnionCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  int total;
  // Tests the program registers before any filter. It is written down here so that the
  // filtered-out check does not depend on the program's own output.
  long registrations;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages instead
// of its raw bytes.
void PrintTo(const UnionCase& c, std::ostream* os) { *os << c.name; }

class ShardUnion : public ::testing::TestWithParam<UnionCase> {};

// Every test runs in exactly one shard with the result it has unsharded,
// the counts add up to the unsharded ones, every shard counts the tests of
// the others as filtered out, and the shards differ in size by one at most.
TEST_P(ShardUnion, ShardsTogetherRunWhatOneRunDoes) {
  const UnionCase& c = GetParam();
  const ProcessResult whole = run(c.program, c.args, sharded_env(0, 0));
  const Report expected = parse_report(whole.out);
  // With nothing selected, the comparisons below would hold without proving anything.
  ASSERT_FALSE(expected.results.empty());

  Report sum;
  // The starting values are the extremes a shard can reach, so the first shard replaces them as
  // needed. Ten tests in 13 shards give ten shards of 1 and three of 0, a spread of 1.
  long smallest = expected.running, largest = 0;
  for (int index = 0; index < c.total; ++index) {
    SCOPED_TRACE("shard " + std::to_string(index));
    const ProcessResult shard = run(c.program, c.args, sharded_env(index, c.total));
    const Report part = parse_report(shard.out);
    // Judged by the shard's own failures: a shard without a failing test must exit with 0 even
    // when the whole run exits with 101.
    EXPECT_EQ(shard.exit_code, part.failed > 0 ? 101 : 0);
    EXPECT_EQ(part.running, static_cast<long>(part.results.size()));
    // Tests dropped by a name filter and tests of other shards both count here. With 200 tests in
    // 7 shards, a shard of 29 must report 171. For the same reason this count is not summed: the
    // others' tests would be added once per shard.
    EXPECT_EQ(part.filtered_out, c.registrations - part.running);
    sum.results.insert(sum.results.end(), part.results.begin(), part.results.end());
    sum.passed += part.passed;
    sum.failed += part.failed;
    sum.ignored += part.ignored;
    sum.measured += part.measured;
    smallest = std::min(smallest, part.running);
    largest = std::max(largest, part.running);
  }
  // Each part is sorted, but the parts joined end to end are not.
  std::sort(sum.results.begin(), sum.results.end());
  // Comparing whole vectors catches a test that ran in no shard, in two shards, or with another
  // result.
  EXPECT_EQ(sum.results, expected.results);
  EXPECT_EQ(sum.passed, expected.passed);
  EXPECT_EQ(sum.failed, expected.failed);
  EXPECT_EQ(sum.ignored, expected.ignored);
  EXPECT_EQ(sum.measured, expected.measured);
  EXPECT_LE(largest - smallest, 1);
  EXPECT_EQ(whole.exit_code, expected.failed > 0 ? 101 : 0);
}

// Blank lines are kept and a final newline adds no extra element, so a listing ends with an empty
// element and then the counts line. Callers rely on that when they drop the last two.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The listing of each shard is the shard's part of the whole listing; it is
// the same on every run, so a build system may list and run separately.
TEST(ShardList, ShardsListTheirPartTheSameWayEveryTime) {
  const std::vector<std::string> args = {"--list", "--include-ignored"};
  const std::vector<std::string> whole = lines(run("fixture-outcomes", args, sharded_env(0, 0)).out);
  ASSERT_EQ(whole.back(), "19 tests, 0 benchmarks");
  std::vector<std::string> merged;
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    const ProcessResult first = run("fixture-outcomes", args, sharded_env(index, 4));
    // An identical second run exposes a listing order that depends on anything but the arguments
    // and the environment.
    const ProcessResult again = run("fixture-outcomes", args, sharded_env(index, 4));
    EXPECT_EQ(first.out, again.out);
    EXPECT_EQ(first.exit_code, 0);
    std::vector<std::string> part = lines(first.out);
    // The subtraction below is unsigned and would wrap round to a huge number on a shorter
    // listing, so the test stops here.
    ASSERT_GE(part.size(), 2u);
    const std::size_t listed = part.size() - 2;  // an empty line and the counts follow
    EXPECT_EQ(part.back(), std::to_string(listed) + " tests, 0 benchmarks");
    // Round robin: the shard holds every fourth line of the whole listing.
    for (std::size_t i = 0; i < listed; ++i) EXPECT_EQ(part[i], whole[index + 4 * i]);
    merged.insert(merged.end(), part.begin(), part.end() - 2);
  }
  std::sort(merged.begin(), merged.end());
  std::vector<std::string> expected(whole.begin(), whole.end() - 2);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(merged, expected);
}

// The shuffled row fixes its seed so that every process shuffles alike; with differing orders the
// shards could overlap or leave tests out. Row names become part of the test names, so they must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ShardUnion,
    ::testing::Values(
        UnionCase{"every_outcome_in_three", "fixture-outcomes", {}, 3, 19},
        UnionCase{"every_outcome_shuffled_in_four",
                  "fixture-outcomes",
                  {"-Z", "unstable-options", "--shuffle-seed", "11", "--test-threads", "2"},
                  4,
                  19},
        UnionCase{"a_filtered_selection_in_two", "fixture-outcomes",
                  {"must_fail", "--include-ignored"}, 2, 19},
        UnionCase{"two_hundred_in_seven", "fixture-many-200", {}, 7, 200},
        UnionCase{"more_shards_than_tests", "fixture-many-10-fourth-fails", {}, 13, 10}),
    [](const auto& info) { return info.param.name; });

// mkdtemp overwrites the six X characters in place, so the returned string is the real path. The
// caller removes the directory.
std::string temp_dir() {
  std::string pattern = ::testing::TempDir() + "kalu-shard-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(ShardStatusFile, CreatedWhenMissingTouchedWhenPresentInListAndRunModes) {
  const std::string dir = temp_dir();
  const std::string created = dir + "/created";
  // The directory is new, so the file can exist afterwards only if this run created it.
  ProcessResult r = run("kalu-target", {}, sharded_env(1, 2, {{"TEST_SHARD_STATUS_FILE", created}}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0) << "the status file was not created";
  EXPECT_EQ(st.st_size, 0);

  // An existing file keeps its bytes and gets a new time, in list mode too.
  const std::string existing = dir + "/existing";
  std::ofstream(existing) << "kept\n";
  // Access and modification time, in seconds since 1970, set back to 2001. Any touch then shows in
  // whole seconds without the test having to wait.
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, existing.c_str(), long_ago, 0), 0);
  // No shard variables are set here: the file is touched even when the run is not sharded.
  r = run("kalu-target", {"--list"}, sharded_env(0, 0, {{"TEST_SHARD_STATUS_FILE", existing}}));
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(read_file(existing), "kept\n");
  // Nothing about the status file shows in the report.
  EXPECT_EQ(r.out, run("kalu-target", {"--list"}, sharded_env(0, 0)).out);

  // rmdir removes only an empty directory, so both files go first.
  std::remove(created.c_str());
  std::remove(existing.c_str());
  ::rmdir(dir.c_str());
}

// Refused settings must leave standard output empty, explain themselves on standard error and exit
// with 101. The last two rows succeed instead: of the two built-in tests, index 1 runs the second
// and index 0 the first, each reporting 1 filtered out.
std::vector<Case> error_cases() {
  // Unlike sharded_env this does not switch on experimental flags, so the JSON row sets that
  // variable itself.
  const auto env = [](std::map<std::string, std::string> vars) {
    auto e = base_env();
    for (auto& [k, v] : vars) e[k] = v;
    return e;
  };
  const std::string neither = "; set both to run one shard, or neither.\n";
  // The row with an empty total also names a status file that cannot be created. Expecting only
  // the message about the total proves that the shard settings are checked before the file is
  // touched.
  return {
      {"status_file_that_cannot_be_created", "kalu-target", {},
       env({{"TEST_SHARD_STATUS_FILE", "/nonexistent-dir/status"}}), text(""),
       text("error: io error when touching the shard status file `/nonexistent-dir/status`: "
            "IoError { code: 2, kind: ENOENT, message: \"No such file or directory\" }\n"),
       101},
      {"total_without_index", "kalu-target", {}, env({{"TEST_TOTAL_SHARDS", "3"}}), text(""),
       text("error: TEST_TOTAL_SHARDS is `3` but TEST_SHARD_INDEX is not set" + neither), 101},
      {"index_without_total", "kalu-target", {"--list"}, env({{"TEST_SHARD_INDEX", "0"}}),
       text(""),
       text("error: TEST_SHARD_INDEX is `0` but TEST_TOTAL_SHARDS is not set" + neither), 101},
      {"zero_shards", "kalu-target", {}, env({{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}}),
       text(""), text("error: TEST_TOTAL_SHARDS is `0`, should be a positive integer.\n"), 101},
      {"total_not_a_number", "kalu-target", {},
       env({{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}}), text(""),
       text("error: TEST_TOTAL_SHARDS is `three`, should be a positive integer.\n"), 101},
      {"index_equal_to_total", "kalu-target", {},
       env({{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}}), text(""),
       text("error: TEST_SHARD_INDEX is `3`, should be a number below TEST_TOTAL_SHARDS (3).\n"),
       101},
      {"index_negative", "kalu-target", {},
       env({{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}}), text(""),
       text("error: TEST_SHARD_INDEX is `-1`, should be a number below TEST_TOTAL_SHARDS (3).\n"),
       101},
      {"malformed_shard_leaves_the_status_file_alone", "kalu-target", {},
       env({{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", "0"},
            {"TEST_SHARD_STATUS_FILE", "/nonexistent-dir/status"}}),
       text(""), text("error: TEST_TOTAL_SHARDS is ``, should be a positive integer.\n"), 101},
      {"second_of_two_built_in_tests", "kalu-target", {},
       env({{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}}),
       text("\nrunning 1 test\ntest kalu21::instruction::tests::scalar_instruction_encoders_"
            "preserve_operands_and_reject_overflow ... ok\n\ntest result: ok. 1 passed; "
            "0 failed; 0 ignored; 0 measured; 1 filtered out; finished in <T>\n\n"),
       text(""), 0},
      {"json_counts_the_other_shards_as_filtered_out", "kalu-target",
       {"-Z", "unstable-options", "--format", "json"},
       env({{"KALU_TEST_EXPERIMENTAL", "1"}, {"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}}),
       text("{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
            "\"kalu21::fabric::tests::r880_mapping_is_a_permutation\" }\n"
            "{ \"type\": \"test\", \"name\": \"kalu21::fabric::tests::r880_mapping_is_a_"
            "permutation\", \"event\": \"ok\" }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
            "\"measured\": 0, \"filtered_out\": 1, \"exec_time\": <T> }\n"),
       text(""), 0},
  };
}

class ShardSettings : public ::testing::TestWithParam<Case> {};

TEST_P(ShardSettings, Runs) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, ShardSettings, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
