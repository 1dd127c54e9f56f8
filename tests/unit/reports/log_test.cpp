// The lines of the log file: log_result in run mode (the listing's lines
// are checked with list_tests).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "events/report_writer.hpp"
#include "report_test_support.hpp"
#include "platform/log_file.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

// Reads the file in binary mode so that the comparisons below are byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class LogResult : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    // After the call it holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kalu-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

struct LogCase {
  const char* name;
  TestDescriptor descriptor;
  TestOutcome outcome;
  // Without a value the line ends after the test name, with no time field.
  std::optional<nanoseconds> duration;
  const char* line;
};

TEST_F(LogResult, OneLinePerOutcome) {
  const LogCase cases[] = {
      {"passed with duration", unit("a::passes"), outcome::Passed{}, nanoseconds(4'200'000),
       "ok a::passes <0.004s>\n"},
      {"passed without duration", unit("a::passes"), outcome::Passed{}, std::nullopt,
       "ok a::passes\n"},
      {"failed", unit("a::fails"), outcome::Failed{}, std::nullopt, "failed a::fails\n"},
      {"failed with message", unit("a::fails_with_message"),
       outcome::FailedWithMessage{"assertion `left == right` failed"}, milliseconds(2),
       "failed: assertion `left == right` failed a::fails_with_message <0.002s>\n"},
      {"ignored", unit("a::ignored").ignored(), outcome::Ignored{}, std::nullopt,
       "ignored a::ignored\n"},
      {"ignored with message", unit("a::ignored_with_reason").ignored("needs hardware"),
       outcome::Ignored{}, std::nullopt, "ignored: needs hardware a::ignored_with_reason\n"},
      {"skipped while running", unit("a::skips"), outcome::Ignored{"no database"},
       milliseconds(3), "ignored: no database a::skips <0.003s>\n"},
      {"the reason of the skip before the registration's", unit("a::both").ignored("needs hardware"),
       outcome::Ignored{"found none"}, std::nullopt, "ignored: found none a::both\n"},
      {"benchmarked, name not padded", benchmark("b::bench"),
       outcome::Benchmarked{{1234567.891, 1000.25, 0, 120}}, std::nullopt,
       "  1,234,567.89 ns/iter (+/- 1,000.25) = 120 MB/s b::bench\n"},
      {"time limit exceeded", unit("a::slow"), outcome::TimeLimitExceeded{}, milliseconds(61'500),
       "failed (time limit exceeded) a::slow <61.500s>\n"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir_ / "run.log";
    auto created = LogFile::create(path.string());
    ASSERT_TRUE(std::holds_alternative<LogFile>(created));
    LogFile& log = std::get<LogFile>(created);
    ASSERT_TRUE(log_result(log, c.descriptor, c.outcome, c.duration).ok());
    EXPECT_EQ(read_file(path), c.line);
  }
}

// A second result on the same log goes after the first instead of replacing it.
TEST_F(LogResult, LinesFollowEachOther) {
  const std::filesystem::path path = dir_ / "run.log";
  auto created = LogFile::create(path.string());
  ASSERT_TRUE(std::holds_alternative<LogFile>(created));
  LogFile& log = std::get<LogFile>(created);
  ASSERT_TRUE(log_result(log, unit("a::one"), outcome::Passed{}, std::nullopt).ok());
  ASSERT_TRUE(log_result(log, unit("a::two"), outcome::Failed{}, seconds(1)).ok());
  EXPECT_EQ(read_file(path), "ok a::one\nfailed a::two <1.000s>\n");
}

TEST(LogResultErrors, FailedWriteIsReturned) {
  auto created = LogFile::create("/dev/full");
  // On Linux /dev/full opens normally and fails on writing with ENOSPC, so create succeeds and the
  // error can only come from log_result.
  ASSERT_TRUE(std::holds_alternative<LogFile>(created));
  const IoStatus status =
      log_result(std::get<LogFile>(created), unit("a::one"), outcome::Passed{}, std::nullopt);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ENOSPC);
}

}  // namespace
}  // namespace kalu_test
