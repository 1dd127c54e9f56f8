// Benchmark mode on the benchmark fixture, in every report format: the
// measured figures differ from run to run, so each one is checked for its
// shape (grouping, alignment, number syntax, throughput consistent with the
// median) and then replaced by a placeholder; everything else is compared
// byte for byte. Also the benchmarks run once as tests in a normal run, and
// their listing. No figure is checked against a speed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cases.hpp"

namespace kalu_e2e {
namespace {

// The only benchmark of the fixture with a byte count: bench::copies_a_page.
constexpr double copied_bytes = 4096;

// Throughput is in MB/s of 10^6 bytes, rounded from bytes over the median.
// `median_error` is how far the median shown may be from the one the
// throughput was computed from.
void expect_throughput_of_median(std::uint64_t mb_per_second, double median,
                                 double median_error) {
  ASSERT_GT(median, median_error);
  const double expected = copied_bytes * 1e3 / median;
  const double tolerance =
      copied_bytes * 1e3 * median_error / ((median - median_error) * median) + 1;
  EXPECT_NEAR(static_cast<double>(mb_per_second), expected, tolerance)
      << "throughput does not follow the median " << median;
}

double grouped_value(std::string text) {
  std::erase(text, ',');
  return std::stod(text);
}

// Replaces each sample text "{median} ns/iter (+/- {spread})" with its
// optional " = {n} MB/s" by "<median> ns/iter (+/- <spread>)" (and
// " = <n> MB/s"), after checking it: both numbers grouped ("1,234.50"), the
// median right-aligned in 14 columns. A sample text that fails a check is
// left as it is, so the comparison shows it.
std::string normalise_sample_texts(const std::string& text) {
  // A field starts a line (the log) or follows ": " (the console formats).
  static const std::string grouped = R"((?:0|[1-9]\d{0,2})(?:,\d{3})*\.\d\d)";
  static const std::regex sample("(^|\n|: )( *)(" + grouped + R"() ns/iter \(\+/- ()" + grouped +
                                 R"()\)(?: = (\d+) MB/s)?)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), sample), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(last, m[0].first);
    last = m[0].second;
    const std::size_t field = m[2].length() + m[3].length();
    const bool aligned = m[3].length() >= 14 ? m[2].length() == 0 : field == 14;
    EXPECT_TRUE(aligned) << "median not right-aligned in 14 columns: '" << m[0].str() << "'";
    if (!aligned) {
      out += m[0].str();
      continue;
    }
    out += m[1].str() + "<median> ns/iter (+/- <spread>)";
    if (m[5].matched) {
      // The median shown is rounded to 0.01 ns.
      expect_throughput_of_median(std::stoull(m[5].str()), grouped_value(m[3].str()), 0.005);
      out += " = <n> MB/s";
    }
  }
  out.append(last, text.cend());
  return out;
}

// The "bench" JSON lines: median and deviation must be JSON numbers, the
// throughput an integer computed from that very median.
std::string normalise_json_figures(const std::string& text) {
  static const std::string number = R"(-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?)";
  static const std::regex figures("\"median\": (" + number + "), \"deviation\": (" + number +
                                  R"()(, "mib_per_second": (\d+))?)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), figures), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(last, m[0].first);
    last = m[0].second;
    EXPECT_GE(std::stod(m[2].str()), 0) << "a spread is never negative";
    out += "\"median\": <N>, \"deviation\": <N>";
    if (m[3].matched) {
      // Printed with every digit: the same division gives the same integer.
      const double median = std::stod(m[1].str());
      EXPECT_EQ(std::stoull(m[4].str()),
                static_cast<std::uint64_t>(std::llround(copied_bytes * 1e3 / median)));
      out += ", \"mib_per_second\": <N>";
    }
  }
  out.append(last, text.cend());
  return out;
}

// The JUnit benchmark element's time: the sum of the samples, a positive
// decimal number.
std::string normalise_junit_sums(const std::string& text) {
  static const std::regex sum(R"((classname="benchmark::[^"]*" name="[^"]*" time=")([^"]*)(" />))");
  static const std::regex decimal(R"((?:0|[1-9]\d*)(?:\.\d+)?(?:e[+-]?\d+)?)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), sum), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(last, m[0].first);
    last = m[0].second;
    const std::string value = m[2].str();
    EXPECT_TRUE(std::regex_match(value, decimal)) << "not a number: " << value;
    EXPECT_GT(std::stod(value), 0) << "a measured benchmark has samples";
    out += m[1].str() + "<sum>" + m[3].str();
  }
  out.append(last, text.cend());
  return out;
}

std::string normalise_bench(const std::string& text) {
  return normalise(normalise_junit_sums(normalise_json_figures(normalise_sample_texts(text))));
}

struct BenchCase {
  std::string name;
  std::vector<std::string> args;  // "{log}" stands for a log file's path
  std::string out;
  std::string err;
  int exit_code;
  std::optional<std::string> log;  // the log file's content, when one is written
};

void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.name; }

std::map<std::string, std::string> bench_env() {
  auto env = base_env();
  env["KALU_TEST_EXPERIMENTAL"] = "1";
  return env;
}

// The failing benchmark's output, as every console format shows it.
const std::string fails_midway_output =
    "---- bench::fails_midway stdout ----\n"
    "set up the failing benchmark\n"
    "\n"
    "thread 'main' (<TID>) panicked at tests/fixtures/bench/bench_fixture.cpp:36:<C>:\n"
    "assertion failed: ++calls < 100\n"
    "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
    "(KALU_TEST_BACKTRACE=full for every frame)\n"
    "\n";

const std::string fails_midway_section = "\nfailures:\n\n" + fails_midway_output +
                                         "\nfailures:\n    bench::fails_midway\n";

std::string summary(const std::string& verdict, int passed, int failed, int ignored,
                    int measured, int filtered) {
  return "\ntest result: " + verdict + ". " + std::to_string(passed) + " passed; " +
         std::to_string(failed) + " failed; " + std::to_string(ignored) + " ignored; " +
         std::to_string(measured) + " measured; " + std::to_string(filtered) +
         " filtered out; finished in <T>\n\n";
}

// Names are padded to the longest benchmark name of all registrations,
// bench::encodes_add_immediate (28 bytes), even when it is not selected.
std::vector<BenchCase> cases() {
  return {
      {"pretty_lines_are_aligned_and_tests_ignored",
       {"--bench"},
       "\nrunning 6 tests\n"
       "test plain::passes ... ignored\n"
       "test plain::prints ... ignored\n"
       "test bench::copies_a_page         ... bench: <median> ns/iter (+/- <spread>) = <n> MB/s\n"
       "test bench::empty                 ... bench: <median> ns/iter (+/- <spread>)\n"
       "test bench::encodes_add_immediate ... bench: <median> ns/iter (+/- <spread>)\n"
       "test bench::fails_midway          ... FAILED\n" +
           fails_midway_section + summary("FAILED", 0, 1, 2, 3, 0),
       "", 101, std::nullopt},
      // Terse: the tests' short results, then each benchmark's own line;
      // a failing benchmark ends the progress line first.
      {"terse_lines_and_the_log",
       {"-q", "--bench", "--logfile", "{log}", "copies", "fails", "plain"},
       "\nrunning 4 tests\n"
       "iitest bench::copies_a_page         ... bench: <median> ns/iter (+/- <spread>) = <n> MB/s\n"
       "test bench::fails_midway          ...  2/4\n"
       "bench::fails_midway --- FAILED\n" +
           fails_midway_section + summary("FAILED", 0, 1, 2, 1, 2),
       "warning: `--logfile` is deprecated", 101,
       "ignored plain::passes\n"
       "ignored plain::prints\n"
       "<median> ns/iter (+/- <spread>) = <n> MB/s bench::copies_a_page\n"
       "failed bench::fails_midway\n"},
      {"bench_with_test_runs_the_tests_too",
       {"--bench", "--test", "empty", "plain"},
       "\nrunning 3 tests\n"
       "test plain::passes ... ok\n"
       "test plain::prints ... ok\n"
       "test bench::empty                 ... bench: <median> ns/iter (+/- <spread>)\n" +
           summary("ok", 2, 0, 0, 1, 3),
       "", 0, std::nullopt},
      {"json_bench_lines",
       {"-Z", "unstable-options", "--format", "json", "--bench", "copies", "empty", "fails"},
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"bench::copies_a_page\" }\n"
       "{ \"type\": \"bench\", \"name\": \"bench::copies_a_page\", \"median\": <N>, "
       "\"deviation\": <N>, \"mib_per_second\": <N> }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"bench::empty\" }\n"
       "{ \"type\": \"bench\", \"name\": \"bench::empty\", \"median\": <N>, \"deviation\": <N> }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"bench::fails_midway\" }\n"
       "{ \"type\": \"test\", \"name\": \"bench::fails_midway\", \"event\": \"failed\", "
       "\"stdout\": \"set up the failing benchmark\\n\\nthread 'main' (<TID>) panicked at "
       "tests/fixtures/bench/bench_fixture.cpp:36:<C>:\\nassertion failed: ++calls < 100\\n"
       "note: set KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
       "(KALU_TEST_BACKTRACE=full for every frame)\\n\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, "
       "\"ignored\": 0, \"measured\": 2, \"filtered_out\": 3, \"exec_time\": <T> }\n",
       "", 101, std::nullopt},
      {"junit_benchmark_element",
       {"-Z", "unstable-options", "--format", "junit", "--bench", "copies", "fails"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
       "package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" tests=\"2\" skipped=\"0\" >"
       "<testcase classname=\"benchmark::bench\" name=\"copies_a_page\" time=\"<sum>\" />"
       "<testcase classname=\"bench\" name=\"fails_midway\" time=\"0\"><failure type=\"assert\"/>"
       "<system-out><![CDATA[set up the failing benchmark]]>&#xA;&#xA;<![CDATA[thread 'main' "
       "(<TID>) panicked at tests/fixtures/bench/bench_fixture.cpp:36:<C>:]]>&#xA;"
       "<![CDATA[assertion failed: ++calls < 100]]>&#xA;<![CDATA[note: set "
       "KALU_TEST_BACKTRACE=1 to print a backtrace after each failure report "
       "(KALU_TEST_BACKTRACE=full for every frame)]]>&#xA;<![CDATA[]]></system-out></testcase>"
       "<system-out/><system-err/></testsuite></testsuites>\n",
       "", 101, std::nullopt},
      // Without --bench each benchmark runs once as a test, its name not
      // padded; fails_midway fails only on its 100th call, so one call passes.
      {"normal_run_calls_each_benchmark_once",
       {},
       "\nrunning 6 tests\n"
       "test bench::copies_a_page ... ok\n"
       "test bench::empty ... ok\n"
       "test bench::encodes_add_immediate ... ok\n"
       "test bench::fails_midway ... ok\n"
       "test plain::passes ... ok\n"
       "test plain::prints ... ok\n" +
           summary("ok", 6, 0, 0, 0, 0),
       "", 0, std::nullopt},
      {"listing_names_the_kinds",
       {"--list"},
       "bench::copies_a_page: benchmark\n"
       "bench::empty: benchmark\n"
       "bench::encodes_add_immediate: benchmark\n"
       "bench::fails_midway: benchmark\n"
       "plain::passes: test\n"
       "plain::prints: test\n"
       "\n2 tests, 4 benchmarks\n",
       "", 0, std::nullopt},
      {"listing_one_benchmark",
       {"--list", "--bench", "copies"},
       "bench::copies_a_page: benchmark\n\n0 tests, 1 benchmark\n", "", 0, std::nullopt},
      {"json_listing_of_a_benchmark",
       {"-Z", "unstable-options", "--format", "json", "--list", "copies"},
       "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
       "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"bench::copies_a_page\", "
       "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
       "\"tests/fixtures/bench/bench_fixture.cpp\", \"start_line\": 44, \"start_col\": <C>, "
       "\"end_line\": 44, \"end_col\": <C> }\n"
       "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, \"benchmarks\": 1, "
       "\"total\": 1, \"ignored\": 0 }\n",
       "", 0, std::nullopt},
  };
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class BenchMode : public ::testing::TestWithParam<BenchCase> {};

TEST_P(BenchMode, Reports) {
  const BenchCase& c = GetParam();
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("kalu_e2e_bench_" + std::to_string(::getpid()) + "_" +
                                     c.name + ".log");
  ProcessSpec request;
  request.program = bin_dir() + "/fixture-bench";
  for (const std::string& arg : c.args) request.args.push_back(arg == "{log}" ? log.string() : arg);
  request.env = bench_env();
  const ProcessResult r = run_process(request);
  EXPECT_EQ(normalise_bench(r.out), c.out);
  EXPECT_EQ(normalise(r.err), c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.signal, 0);
  if (c.log) {
    EXPECT_EQ(normalise_bench(read_file(log)), *c.log);
    std::filesystem::remove(log);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BenchMode, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The figures' checks must catch what they are there for: a misaligned
// median fails the case, and text of the wrong shape keeps no placeholder.
TEST(BenchFigures, OnlyWellFormedSampleTextsBecomePlaceholders) {
  EXPECT_EQ(normalise_sample_texts("bench:          23.80 ns/iter (+/- 1,101.87) = 172101 MB/s"),
            "bench: <median> ns/iter (+/- <spread>) = <n> MB/s");
  EXPECT_EQ(normalise_sample_texts("x\n12,345,678,901.00 ns/iter (+/- 0.00) x"),
            "x\n<median> ns/iter (+/- <spread>) x");

  const std::string misaligned = "bench:         23.80 ns/iter (+/- 1.00)";  // 13 columns
  std::string kept;
  EXPECT_NONFATAL_FAILURE(kept = normalise_sample_texts(misaligned), "right-aligned");
  EXPECT_EQ(kept, misaligned);

  for (const std::string malformed : {"bench:        1234.00 ns/iter (+/- 1.00)",
                                      "bench:           23.8 ns/iter (+/- 1.00)",
                                      "bench:          23.80 ns/iter (+/- 1,00.00)"}) {
    SCOPED_TRACE(malformed);
    EXPECT_EQ(normalise_sample_texts(malformed), malformed);
  }
}

}  // namespace
}  // namespace kalu_e2e
