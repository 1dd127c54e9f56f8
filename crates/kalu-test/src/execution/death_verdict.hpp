// How a death check judges its child: the expectation against the wait
// status, standard error against the pattern, and the failure message.
// Pure: the process side is in death_check.cpp.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>

#include "kalu_test/death.hpp"

namespace kalu_test {

// The pattern a child's standard error is searched for: std::regex in
// ECMAScript syntax. Searched with a matcher whose stack use does not grow
// with the text, so that megabytes of standard error cannot overflow the
// test's stack; that matcher knows no back-references.
class StderrPattern {
 public:
  // The pattern, or the message that says why it cannot be used.
  static std::variant<StderrPattern, std::string> compile(std::string_view pattern);

  // True when a match of the pattern starts anywhere in `text`.
  bool found_in(std::string_view text) const;

 private:
  std::optional<std::regex> regex_;  // nothing: the empty pattern
};

// How the statement came back instead of ending the child.
enum class Survival { Returned, Threw, CheckFailed };

// What the parent learnt of its child.
struct ChildEnd {
  // The wait status, or nothing when the child could not be waited for.
  std::optional<int> wait_status;
  // Set when the statement came back; then `thrown` names what it threw.
  std::optional<Survival> survived;
  std::string thrown;
};

// "die", "be killed by signal 6 (SIGABRT)", "exit with status 3", or the
// description of a predicate.
std::string expectation_text(const DeathExpectation& expected);

// "it exited with status 3", "it was killed by signal 11 (SIGSEGV)".
std::string wait_status_text(int wait_status);

bool ends_as_expected(const DeathExpectation& expected, int wait_status);

// The opening of every failure message of a death check, up to "but":
// "expected `STATEMENT` to EXPECTATION[ with standard error matching "P"], but ".
std::string death_message_opening(std::string_view statement_text,
                                  const DeathExpectation& expected,
                                  std::string_view stderr_pattern);

// The failure message for a child that ended as `end` says after writing
// `stderr_text`, or nothing when the check holds. `stderr_matches` is
// whether the pattern was found in it.
std::optional<std::string> death_verdict(std::string_view statement_text,
                                         const DeathExpectation& expected,
                                         std::string_view stderr_pattern, const ChildEnd& end,
                                         bool stderr_matches, std::string_view stderr_text);

}  // namespace kalu_test
