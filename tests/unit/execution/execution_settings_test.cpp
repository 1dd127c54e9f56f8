/*
 * Checks how the minimum stack setting is parsed and how it ends up in the ExecutionSettings for
 * worker threads. The parser is tested on plain text first, then through a FakeEnvironment that
 * also counts reads.
 */
#include "execution/execution_settings.hpp"

#include <gtest/gtest.h>

#include "platform/environment.hpp"

namespace kalu_test {
namespace {

TEST(ExecutionSettings, StackSizeText) {
  struct Row {
    const char* text;
    std::optional<std::size_t> expected;
  };
  // One leading plus and leading zeros are accepted; blanks, a minus, a second sign, suffixes and
  // prefixes make the whole text invalid. The two 20-digit rows sit on either side of the largest
  // 64-bit value.
  const Row rows[] = {
      {"2097152", 2097152},
      {"+65536", 65536},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // too large
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1k", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_stack_size(row.text), row.expected);
  }
}

TEST(ExecutionSettings, ReadsTheSettingOnce) {
  FakeEnvironment env{{std::string(settings::min_stack), "+8388608"}};
  const ExecutionSettings settings = execution_settings(env);
  EXPECT_EQ(settings.stack_size, 8388608u);
  // The runner's own workers skip the inheritance of pthread_create.
  EXPECT_EQ(settings.create_thread, &create_thread_directly);
  EXPECT_EQ(env.reads(settings::min_stack), 1);
}

TEST(ExecutionSettings, DefaultsToTwoMebibytes) {
  // An absent setting and an unreadable one both give 2 * 1024 * 1024 = 2097152 bytes.
  EXPECT_EQ(execution_settings(FakeEnvironment{}).stack_size, 2097152u);
  const FakeEnvironment not_a_number{{std::string(settings::min_stack), "big"}};
  EXPECT_EQ(execution_settings(not_a_number).stack_size, 2097152u);
}

}  // namespace
}  // namespace kalu_test
