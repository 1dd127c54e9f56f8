// The compatible front's flags: taken out of the arguments with their
// environment forms, refused when unknown or malformed, and applied to the
// runner's options.
#include "flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/environment.hpp"

namespace kalu_test::gtest_front {
namespace {

std::variant<Flags, FlagError> taken(std::vector<std::string>& args,
                                     const FakeEnvironment& env = {}) {
  return take_flags(args, env);
}

Flags flags_of(std::vector<std::string> args, const FakeEnvironment& env = {}) {
  auto result = taken(args, env);
  if (const auto* error = std::get_if<FlagError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<Flags>(result);
}

TEST(TakeFlags, RemovesTheFlagsAndKeepsTheRestInOrder) {
  std::vector<std::string> args = {"prog",   "--gtest_filter=A.*", "--skip", "x",
                                   "-gtest_shuffle", "free",       "--gtest_repeat=2"};
  const auto result = taken(args);
  ASSERT_TRUE(std::holds_alternative<Flags>(result));
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "--skip", "x", "free"}));
  const Flags& flags = std::get<Flags>(result);
  EXPECT_EQ(flags.filter, "A.*");
  EXPECT_TRUE(flags.shuffle);
  EXPECT_EQ(flags.repeat, 2);
}

TEST(TakeFlags, Values) {
  struct Row {
    std::vector<std::string> args;
    Flags expected;
  };
  Flags listed;
  listed.list_tests = true;
  Flags not_shuffled;
  Flags seeded;
  seeded.random_seed = 42;
  Flags forever;
  forever.repeat = -1;
  Flags xml;
  xml.output = "xml:out/";
  Flags coloured;
  coloured.color = "yes";
  Flags every_bool;
  every_bool.also_run_disabled_tests = true;
  every_bool.brief = true;
  every_bool.fail_fast = true;
  every_bool.break_on_failure = true;
  Flags empty_filter;
  empty_filter.filter = "";
  const Row rows[] = {
      {{"p", "--gtest_list_tests"}, listed},
      {{"p", "--gtest_list_tests=1"}, listed},
      {{"p", "--gtest_shuffle=0"}, not_shuffled},
      {{"p", "--gtest_shuffle=FALSE"}, not_shuffled},
      {{"p", "--gtest_random_seed=42"}, seeded},
      {{"p", "--gtest_repeat=-1"}, forever},
      {{"p", "--gtest_output=xml:out/"}, xml},
      {{"p", "--gtest_color=YES"}, coloured},
      {{"p", "--gtest_also_run_disabled_tests", "--gtest_brief=true", "--gtest_fail_fast=t",
        "--gtest_break_on_failure=yes"},
       every_bool},
      {{"p", "--gtest_filter="}, empty_filter},
      // The last of a repeated flag wins.
      {{"p", "--gtest_shuffle", "--gtest_shuffle=0"}, not_shuffled},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(flags_of(row.args), row.expected) << ::testing::PrintToString(row.args);
  }
}

TEST(TakeFlags, EnvironmentFormsGiveWayToFlags) {
  const FakeEnvironment env{{"GTEST_FILTER", "Env.*"}, {"GTEST_SHUFFLE", "1"},
                            {"GTEST_REPEAT", "3"}};
  const Flags from_env = flags_of({"p"}, env);
  EXPECT_EQ(from_env.filter, "Env.*");
  EXPECT_TRUE(from_env.shuffle);
  EXPECT_EQ(from_env.repeat, 3);
  const Flags both = flags_of({"p", "--gtest_filter=Flag.*", "--gtest_shuffle=0"}, env);
  EXPECT_EQ(both.filter, "Flag.*");
  EXPECT_FALSE(both.shuffle);
  EXPECT_EQ(both.repeat, 3);
}

TEST(TakeFlags, Errors) {
  struct Row {
    std::vector<std::string> args;
    FakeEnvironment env;
    std::string starts;
  };
  const Row rows[] = {
      {{"p", "--gtest_death_test_style=fast"}, {}, "unknown flag `--gtest_death_test_style`; "},
      {{"p", "-gtest_filterx=a"}, {}, "unknown flag `-gtest_filterx`; "},
      {{"p", "--gtest_filter"}, {}, "`--gtest_filter` needs a value, as in `--gtest_filter=VALUE`"},
      {{"p", "--gtest_repeat"}, {}, "`--gtest_repeat` needs a value, as in `--gtest_repeat=NUMBER`"},
      {{"p", "--gtest_repeat=2x"}, {}, "invalid value `2x` for `--gtest_repeat`: expected a whole number"},
      {{"p", "--gtest_random_seed=-1"}, {}, "invalid value `-1` for `--gtest_random_seed`"},
      {{"p", "--gtest_brief=perhaps"}, {}, "invalid value `perhaps` for `--gtest_brief`"},
      {{"p", "--gtest_color=blue"}, {}, "invalid value `blue` for `--gtest_color`: expected yes, no or auto"},
      {{"p", "--gtest_output=json"}, {}, "invalid value `json` for `--gtest_output`"},
      {{"p"}, FakeEnvironment{{"GTEST_BRIEF", "sometimes"}}, "invalid value `sometimes` for `GTEST_BRIEF`"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    const auto result = taken(args, row.env);
    ASSERT_TRUE(std::holds_alternative<FlagError>(result)) << ::testing::PrintToString(row.args);
    EXPECT_EQ(std::get<FlagError>(result).message.substr(0, row.starts.size()), row.starts);
  }
}

TEST(FilterPatterns, Table) {
  struct Row {
    const char* filter;
    PatternSelection expected;
  };
  const Row rows[] = {
      {"", {{}, {}}},
      {"*", {{}, {}}},
      {"A.*", {{"A.*"}, {}}},
      {"A.*:B.?", {{"A.*", "B.?"}, {}}},
      {"-A.*", {{}, {"A.*"}}},
      {"A.*:B.*-A.x:B.y", {{"A.*", "B.*"}, {"A.x", "B.y"}}},
      {"*-A.x", {{}, {"A.x"}}},
      // Empty patterns between colons are left out.
      {":A.*::-:B.y:", {{"A.*"}, {"B.y"}}},
      // Only the first '-' starts the refused ones.
      {"A-B-C", {{"A"}, {"B-C"}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(filter_patterns(row.filter), row.expected) << row.filter;
  }
}

TEST(KeepRunnerArguments, DropsWhatTheRunnerDoesNotKnow) {
  std::vector<std::string> args = {"prog",  "--terse_output", "--test-threads", "2",
                                   "-q",    "--skip=x",       "-y",             "filter",
                                   "--format", "json",        "--", "--later"};
  keep_runner_arguments(args);
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "--test-threads", "2", "-q", "--skip=x",
                                            "filter", "--format", "json", "--", "--later"}));
}

TEST(ApplyFlags, ChangesTheOptionsTheFlagsName) {
  Flags flags;
  flags.filter = "A.*-A.b";
  flags.list_tests = true;
  flags.also_run_disabled_tests = true;
  flags.shuffle = true;
  flags.random_seed = 9;
  flags.output = "xml:reports/";
  flags.brief = true;
  flags.fail_fast = true;
  flags.color = "no";
  RunOptions options;
  ASSERT_EQ(apply_flags(flags, "/bin/dir/prog", FakeEnvironment{}, options), std::nullopt);
  EXPECT_EQ(options.patterns, (PatternSelection{{"A.*"}, {"A.b"}}));
  EXPECT_TRUE(options.list);
  EXPECT_EQ(options.list_layout, ListLayout::Suites);
  EXPECT_EQ(options.ignored, IgnoredSelection::Include);
  EXPECT_TRUE(options.shuffle);
  EXPECT_EQ(options.shuffle_seed, 9u);
  EXPECT_EQ(options.report_file, (ReportFileRequest{ReportFileFormat::Junit, "reports/prog.xml"}));
  EXPECT_EQ(options.format, ReportFormat::Terse);
  EXPECT_TRUE(options.fail_fast);
  EXPECT_EQ(options.color, ColorMode::Never);
}

TEST(ApplyFlags, LeavesTheOptionsAloneWithoutFlags) {
  RunOptions options;
  options.ignored = IgnoredSelection::Only;
  const RunOptions before = options;
  ASSERT_EQ(apply_flags(Flags{}, "prog", FakeEnvironment{}, options), std::nullopt);
  EXPECT_EQ(options, before);
  // Asking for disabled tests too keeps a request for ignored tests alone.
  Flags disabled;
  disabled.also_run_disabled_tests = true;
  ASSERT_EQ(apply_flags(disabled, "prog", FakeEnvironment{}, options), std::nullopt);
  EXPECT_EQ(options.ignored, IgnoredSelection::Only);
}

TEST(ApplyFlags, OutputPaths) {
  struct Row {
    const char* output;
    const char* path;
  };
  const Row rows[] = {{"xml", "test_detail.xml"},
                      {"xml:", "test_detail.xml"},
                      {"xml:r.xml", "r.xml"},
                      {"xml:/abs/dir/", "/abs/dir/prog.xml"}};
  for (const Row& row : rows) {
    Flags flags;
    flags.output = row.output;
    RunOptions options;
    ASSERT_EQ(apply_flags(flags, "./prog", FakeEnvironment{}, options), std::nullopt);
    ASSERT_TRUE(options.report_file.has_value()) << row.output;
    EXPECT_EQ(options.report_file->path, row.path) << row.output;
  }
}

TEST(ApplyFlags, Sharding) {
  RunOptions options;
  ASSERT_EQ(apply_flags(Flags{}, "p",
                        FakeEnvironment{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}},
                        options),
            std::nullopt);
  EXPECT_EQ(options.shard, (Shard{2, 3}));
  // The runner's own sharding settings win.
  RunOptions own;
  own.shard = Shard{0, 2};
  ASSERT_EQ(apply_flags(Flags{}, "p",
                        FakeEnvironment{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}},
                        own),
            std::nullopt);
  EXPECT_EQ(own.shard, (Shard{0, 2}));
  for (const FakeEnvironment& bad :
       {FakeEnvironment{{"GTEST_TOTAL_SHARDS", "3"}}, FakeEnvironment{{"GTEST_SHARD_INDEX", "0"}},
        FakeEnvironment{{"GTEST_TOTAL_SHARDS", "0"}, {"GTEST_SHARD_INDEX", "0"}},
        FakeEnvironment{{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "-1"}}}) {
    RunOptions o;
    EXPECT_NE(apply_flags(Flags{}, "p", bad, o), std::nullopt);
  }
}

}  // namespace
}  // namespace kalu_test::gtest_front
