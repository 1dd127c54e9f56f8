// How a death check judges its child: expectations against wait statuses,
// the pattern against standard error, and the messages of failures.
#include <csignal>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "execution/death_verdict.hpp"

namespace kalu_test {
namespace {

int exited(int status) { return W_EXITCODE(status, 0); }
int killed(int signal) { return W_EXITCODE(0, signal); }

struct EndCase {
  std::string name;
  DeathExpectation expected;
  int wait_status;
  bool holds;
};

bool even_exit(int status) { return WIFEXITED(status) && WEXITSTATUS(status) % 2 == 0; }

const auto even = [](int status) { return even_exit(status); };

class EndsAsExpected : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndsAsExpected, Judges) {
  const EndCase& c = GetParam();
  EXPECT_EQ(ends_as_expected(c.expected, c.wait_status), c.holds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndsAsExpected,
    ::testing::Values(
        EndCase{"dies_by_any_signal", dies(), killed(SIGSEGV), true},
        EndCase{"dies_by_non_zero_status", dies(), exited(1), true},
        EndCase{"dies_by_status_255", dies(), exited(255), true},
        EndCase{"exit_0_is_no_death", dies(), exited(0), false},
        EndCase{"signal_matches", killed_by_signal(SIGABRT), killed(SIGABRT), true},
        EndCase{"other_signal", killed_by_signal(SIGABRT), killed(SIGTERM), false},
        EndCase{"exit_with_the_signals_number", killed_by_signal(6), exited(6), false},
        EndCase{"status_matches", exits_with_status(3), exited(3), true},
        EndCase{"status_0_matches", exits_with_status(0), exited(0), true},
        EndCase{"other_status", exits_with_status(3), exited(2), false},
        EndCase{"signal_with_the_status_number", exits_with_status(9), killed(9), false},
        EndCase{"predicate_accepts", ends_as(even, "exit with an even status"), exited(4), true},
        EndCase{"predicate_refuses", ends_as(even, "exit with an even status"), exited(5), false},
        EndCase{"predicate_refuses_signal", ends_as(even, "exit with an even status"),
                killed(SIGKILL), false}),
    [](const auto& info) { return info.param.name; });

TEST(DeathTexts, ExpectationsAndEnds) {
  EXPECT_EQ(expectation_text(dies()), "die");
  EXPECT_EQ(expectation_text(killed_by_signal(SIGSEGV)), "be killed by signal 11 (SIGSEGV)");
  EXPECT_EQ(expectation_text(exits_with_status(3)), "exit with status 3");
  EXPECT_EQ(expectation_text(ends_as(even, "exit with an even status")), "exit with an even status");
  EXPECT_EQ(wait_status_text(exited(0)), "it exited with status 0");
  EXPECT_EQ(wait_status_text(exited(255)), "it exited with status 255");
  EXPECT_EQ(wait_status_text(killed(SIGABRT)), "it was killed by signal 6 (SIGABRT)");
  EXPECT_EQ(wait_status_text(killed(SIGRTMIN + 2)),
            "it was killed by signal " + std::to_string(SIGRTMIN + 2) + " (SIGRTMIN+2)");
}

struct VerdictCase {
  std::string name;
  DeathExpectation expected;
  std::string pattern;
  ChildEnd end;
  std::string stderr_text;
  std::optional<std::string> message;  // nothing: the check holds
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, Message) {
  const VerdictCase& c = GetParam();
  const auto compiled = StderrPattern::compile(c.pattern);
  ASSERT_TRUE(std::holds_alternative<StderrPattern>(compiled));
  const bool matches = std::get<StderrPattern>(compiled).found_in(c.stderr_text);
  EXPECT_EQ(death_verdict("f()", c.expected, c.pattern, c.end, matches, c.stderr_text), c.message);
}

ChildEnd ended(int wait_status) { return ChildEnd{wait_status, std::nullopt, {}}; }
ChildEnd came_back(Survival how, std::string thrown = {}) {
  return ChildEnd{exited(0), how, std::move(thrown)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{"holds", dies(), "boom", ended(killed(SIGABRT)), "a boom\n", std::nullopt},
        VerdictCase{"holds_with_empty_pattern", exits_with_status(0), "", ended(exited(0)), "",
                    std::nullopt},
        VerdictCase{"returned", dies(), "", came_back(Survival::Returned), "",
                    "expected `f()` to die, but it did not die: it returned\n stderr: \"\""},
        VerdictCase{"threw", killed_by_signal(SIGABRT), "x",
                    came_back(Survival::Threw, "std::runtime_error: \"no\""), "",
                    "expected `f()` to be killed by signal 6 (SIGABRT) with standard error "
                    "matching \"x\", but it did not die: it threw std::runtime_error: \"no\"\n"
                    " stderr: \"\""},
        VerdictCase{"check_failed", dies(), "", came_back(Survival::CheckFailed), "report\n",
                    "expected `f()` to die, but it did not die: a check failed in it\n"
                    " stderr: \"report\\n\""},
        VerdictCase{"wrong_signal", killed_by_signal(SIGTERM), "", ended(killed(SIGABRT)), "",
                    "expected `f()` to be killed by signal 15 (SIGTERM), but it was killed by "
                    "signal 6 (SIGABRT)\n stderr: \"\""},
        VerdictCase{"wrong_end_and_standard_error", exits_with_status(1), "boom",
                    ended(exited(2)), "bang\n",
                    "expected `f()` to exit with status 1 with standard error matching \"boom\", "
                    "but it exited with status 2, and its standard error did not match\n"
                    " stderr: \"bang\\n\""},
        VerdictCase{"standard_error_only", dies(), "^boom$", ended(killed(SIGABRT)), "boom\n",
                    "expected `f()` to die with standard error matching \"^boom$\", but its "
                    "standard error did not match\n stderr: \"boom\\n\""},
        VerdictCase{"not_waited_for", dies(), "", ChildEnd{}, "",
                    "expected `f()` to die, but how it ended is unknown: the child process "
                    "could not be waited for\n stderr: \"\""}),
    [](const auto& info) { return info.param.name; });

// The pattern is searched, not matched whole, and megabytes of text do not
// exhaust the stack of a test's thread.
TEST(StderrPattern, SearchesAnywhere) {
  const auto compile = [](const std::string& pattern) {
    return std::get<StderrPattern>(StderrPattern::compile(pattern));
  };
  EXPECT_TRUE(compile("").found_in("anything"));
  EXPECT_TRUE(compile("").found_in(""));
  EXPECT_TRUE(compile("tile [0-9]+").found_in("error: tile 1473 is out of range\n"));
  EXPECT_FALSE(compile("^tile").found_in("error: tile 1473\n"));
  EXPECT_FALSE(compile("a.b").found_in("a\nb"));
  EXPECT_TRUE(compile("a[\\s\\S]b").found_in("a\nb"));
  const std::string long_text = std::string(256 << 10, 'x') + "end";
  EXPECT_TRUE(compile("x.*end").found_in(long_text));
}

TEST(StderrPattern, RefusesWhatCannotBeUsed) {
  const auto invalid = StderrPattern::compile("(unclosed");
  ASSERT_TRUE(std::holds_alternative<std::string>(invalid));
  EXPECT_EQ(std::get<std::string>(invalid).rfind("that is not a valid regular expression (ECMAScript): ", 0), 0u);
  const auto back_reference = StderrPattern::compile("(a)\\1");
  ASSERT_TRUE(std::holds_alternative<std::string>(back_reference));
  EXPECT_EQ(std::get<std::string>(back_reference),
            "back-references are not supported in a death check's pattern");
}

}  // namespace
}  // namespace kalu_test
