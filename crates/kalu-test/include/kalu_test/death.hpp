// Death checks: a statement must end the process it runs in, by a signal
// or an exit status, and what it writes to standard error must match a
// regular expression.
//
// The statement runs in a child process forked from the test's thread; the
// test goes on in the runner once the child has ended. The child never
// returns into the test: if the statement comes back (returns or throws),
// the child ends there and the check fails with "it did not die".
//
// Nothing here throws or catches, so the header also serves code built
// without exceptions; the work is done out of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kalu_test/source_position.hpp"

namespace kalu_test {

// How the statement must end its process.
enum class DeathKind {
  // Killed by any signal, or exited with a status other than 0.
  Dies,
  // Killed by the signal `number`.
  KilledBySignal,
  // Exited (exit, _exit, ...) with the status `number`.
  ExitsWithStatus,
  // Whatever `accepts` says of the wait status.
  Satisfies,
};

struct DeathExpectation {
  DeathKind kind = DeathKind::Dies;
  int number = 0;
  // For Satisfies: asked with `predicate` and the child's wait status (as
  // waitpid reports it: WIFEXITED, WTERMSIG, ... apply).
  bool (*accepts)(const void* predicate, int wait_status) = nullptr;
  const void* predicate = nullptr;
  // For Satisfies: what is expected, completing "expected `statement` to ".
  std::string_view description;
};

// Killed by a signal, or exited with a non-zero status.
constexpr DeathExpectation dies() noexcept { return {}; }

constexpr DeathExpectation killed_by_signal(int signal) noexcept {
  DeathExpectation expected;
  expected.kind = DeathKind::KilledBySignal;
  expected.number = signal;
  return expected;
}

constexpr DeathExpectation exits_with_status(int status) noexcept {
  DeathExpectation expected;
  expected.kind = DeathKind::ExitsWithStatus;
  expected.number = status;
  return expected;
}

// `predicate(wait_status)` decides; `description` says in messages what it
// accepts ("exit with an even status"). The expectation refers to
// `predicate`: it must outlive the check (a temporary in the check's call
// does).
template <class Predicate>
DeathExpectation ends_as(const Predicate& predicate, std::string_view description) noexcept {
  DeathExpectation expected;
  expected.kind = DeathKind::Satisfies;
  expected.accepts = [](const void* p, int wait_status) -> bool {
    return static_cast<bool>((*static_cast<const Predicate*>(p))(wait_status));
  };
  expected.predicate = &predicate;
  expected.description = description;
  return expected;
}

namespace detail {

// Forks, runs `run(statement)` in the child and judges how the child ended.
// The failure message, or nothing when the check holds.
std::optional<std::string> death_failure(void (*run)(void*), void* statement,
                                         std::string_view statement_text,
                                         const DeathExpectation& expected,
                                         std::string_view stderr_pattern);

[[noreturn]] void fail_death(const std::string& message, const char* file, std::size_t file_size,
                             std::uint32_t line, std::uint32_t column);

}  // namespace detail

// Runs `statement` (anything callable without arguments) in a child
// process and returns the failure message of the check, or nothing when
// the child ended as `expected` and its standard error contains a match of
// `stderr_pattern` (a std::regex in ECMAScript syntax, searched anywhere in
// the text; empty matches everything). For fronts that record a failure
// and go on instead of ending the test.
template <class Statement>
std::optional<std::string> death_failure(Statement&& statement, std::string_view statement_text,
                                         const DeathExpectation& expected,
                                         std::string_view stderr_pattern) {
  using Callable = std::remove_reference_t<Statement>;
  return detail::death_failure(
      [](void* s) { (*static_cast<Callable*>(s))(); },
      const_cast<void*>(static_cast<const volatile void*>(std::addressof(statement))),
      statement_text, expected, stderr_pattern);
}

// The death check: fails the test, with the failure report every check
// writes, when death_failure has a message:
//   expected `<statement_text>` to <expected>[ with standard error matching "<pattern>"], but <what happened>
//    stderr: "<what the child wrote to standard error>"
template <class Statement>
void check_death(Statement&& statement, std::string_view statement_text,
                 const DeathExpectation& expected, std::string_view stderr_pattern,
                 SourcePosition at = SourcePosition::current()) {
  if (auto message = death_failure(std::forward<Statement>(statement), statement_text, expected,
                                   stderr_pattern)) {
    detail::fail_death(*message, at.file.data(), at.file.size(), at.line, at.column);
  }
}

}  // namespace kalu_test

// The statement may be an expression or a braced block; a top-level comma
// outside parentheses needs parentheses, as in any macro argument.

// The statement dies (a signal, or a non-zero exit status) and its standard
// error matches `pattern`.
// Like the other check macros it reports where it begins, also when the
// statement spans lines.
#define KALU_CHECK_DEATH KALU_TEST_AT_ KALU_TEST_CHECK_DEATH_
#define KALU_TEST_CHECK_DEATH_(statement, pattern)                                         \
  ::kalu_test::check_death([&] { statement; }, #statement, ::kalu_test::dies(), pattern, \
                           kalu_test_at_)

// The statement ends as `expectation` says (kalu_test::killed_by_signal(n),
// kalu_test::exits_with_status(n), ...) and its standard error matches
// `pattern`.
#define KALU_CHECK_EXIT KALU_TEST_AT_ KALU_TEST_CHECK_EXIT_
#define KALU_TEST_CHECK_EXIT_(statement, expectation, pattern) \
  ::kalu_test::check_death([&] { statement; }, #statement, expectation, pattern, kalu_test_at_)
