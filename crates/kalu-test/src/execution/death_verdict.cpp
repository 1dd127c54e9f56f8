#include "execution/death_verdict.hpp"

#include <mutex>

#include <sys/wait.h>

#include "kalu_test/value_text.hpp"
#include "platform/signal_name.hpp"

namespace kalu_test {

namespace {

// Process-wide, as the locale is: libstdc++'s character classification
// facet fills its conversion cache on first use without synchronisation,
// and compiling a pattern goes through it. Death checks of tests running
// side by side compile their patterns one at a time.
std::mutex compile_lock;

}  // namespace

std::variant<StderrPattern, std::string> StderrPattern::compile(std::string_view pattern) {
  StderrPattern compiled;
  if (pattern.empty()) return compiled;
  std::lock_guard lock(compile_lock);
  const auto flags = std::regex_constants::ECMAScript;
  try {
    compiled.regex_.emplace(pattern.begin(), pattern.end(), flags);
  } catch (const std::regex_error& error) {
    return std::string("that is not a valid regular expression (ECMAScript): ") + error.what();
  }
#if defined(__GLIBCXX__)
  // libstdc++ searches with a backtracking matcher that recurses once per
  // character a repetition consumes: "x.*end" over 100 kB of text overflows
  // a 2 MiB stack. Its polynomial matcher runs in bounded stack, and
  // refuses back-references.
  try {
    compiled.regex_.emplace(pattern.begin(), pattern.end(),
                            flags | std::regex_constants::__polynomial);
  } catch (const std::regex_error&) {
    return std::string("back-references are not supported in a death check's pattern");
  }
#endif
  return compiled;
}

bool StderrPattern::found_in(std::string_view text) const {
  if (!regex_) return true;
  return std::regex_search(text.begin(), text.end(), *regex_);
}

std::string expectation_text(const DeathExpectation& expected) {
  switch (expected.kind) {
    case DeathKind::Dies: return "die";
    case DeathKind::KilledBySignal: return "be killed by " + signal_text(expected.number);
    case DeathKind::ExitsWithStatus: return "exit with status " + std::to_string(expected.number);
    case DeathKind::Satisfies: return std::string(expected.description);
  }
  return "die";
}

std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "it exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "it was killed by " + signal_text(WTERMSIG(wait_status));
  return "it ended with wait status " + std::to_string(wait_status);
}

bool ends_as_expected(const DeathExpectation& expected, int wait_status) {
  switch (expected.kind) {
    case DeathKind::Dies:
      return WIFSIGNALED(wait_status) || (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0);
    case DeathKind::KilledBySignal:
      return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == expected.number;
    case DeathKind::ExitsWithStatus:
      return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == expected.number;
    case DeathKind::Satisfies:
      return expected.accepts != nullptr && expected.accepts(expected.predicate, wait_status);
  }
  return false;
}

std::string death_message_opening(std::string_view statement_text,
                                  const DeathExpectation& expected,
                                  std::string_view stderr_pattern) {
  std::string message = "expected `";
  message += statement_text;
  message += "` to ";
  message += expectation_text(expected);
  if (!stderr_pattern.empty()) {
    message += " with standard error matching ";
    message += value_text(stderr_pattern);
  }
  message += ", but ";
  return message;
}

std::optional<std::string> death_verdict(std::string_view statement_text,
                                         const DeathExpectation& expected,
                                         std::string_view stderr_pattern, const ChildEnd& end,
                                         bool stderr_matches, std::string_view stderr_text) {
  std::string happened;
  if (end.survived) {
    happened = "it did not die: ";
    switch (*end.survived) {
      case Survival::Returned: happened += "it returned"; break;
      case Survival::Threw: happened += "it threw " + end.thrown; break;
      case Survival::CheckFailed: happened += "a check failed in it"; break;
    }
  } else if (!end.wait_status) {
    happened = "how it ended is unknown: the child process could not be waited for";
  } else if (!ends_as_expected(expected, *end.wait_status)) {
    happened = wait_status_text(*end.wait_status);
    if (!stderr_matches) happened += ", and its standard error did not match";
  } else if (!stderr_matches) {
    happened = "its standard error did not match";
  } else {
    return std::nullopt;
  }
  std::string message = death_message_opening(statement_text, expected, stderr_pattern);
  message += happened;
  message += "\n stderr: ";
  message += value_text(stderr_text);
  return message;
}

}  // namespace kalu_test
