// The checks of check.hpp: the message and position each failure carries,
// and the report each one writes before it throws.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/check.hpp"

namespace kalu_test {
namespace {

struct ParseError {
  int column;
};
std::string debug_string(const ParseError& e) {
  return "ParseError(" + std::to_string(e.column) + ")";
}

// The smallest result type demand() accepts.
struct Parsed {
  std::optional<int> word;
  ParseError failure{};
  bool ok() const { return word.has_value(); }
  int value() const { return *word; }
  ParseError error() const { return failure; }
};

struct Raised {
  std::optional<TestFailure> failure;
  std::string report;
};

// Runs `code` with a buffer installed; catches what it throws.
Raised raise(const std::function<void()>& code) {
  testing_support::reset_failure_reports(BacktraceMode::None, true);
  Raised raised;
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    CaptureGuard guard(buffer);
    try {
      code();
    } catch (const TestFailure& failure) {
      raised.failure = failure;
    }
  }
  raised.report = buffer->contents();
  return raised;
}

TEST(Checks, FailuresCarryTheirMessageAndPositionAndAreReportedFirst) {
  const SourcePosition at{"crates/x/src/lib.cpp", 164, 9};
  struct Row {
    const char* name;
    std::function<void()> code;
    std::string message;
  };
  const Row rows[] = {
      {"fail", [&] { fail("plain message", at); }, "plain message"},
      {"check", [&] { check(1 + 1 == 3, "1 + 1 == 3", at); }, "assertion failed: 1 + 1 == 3"},
      {"check_eq on integers", [&] { check_eq(std::size_t{1471}, std::size_t{1472}, at); },
       "assertion `left == right` failed\n  left: 1471\n right: 1472"},
      {"check_eq on unsigned 16-bit numbers",
       [&] { check_eq(std::uint16_t{1408}, std::uint16_t{1409}, at); },
       "assertion `left == right` failed\n  left: 1408\n right: 1409"},
      {"check_eq on texts", [&] { check_eq(std::string("ab"), "abc", at); },
       "assertion `left == right` failed\n  left: ab\n right: abc"},
      {"demand on an error",
       [&] { (void)demand(Parsed{std::nullopt, ParseError{46}}, at); },
       std::string(extraction_message) + ": ParseError(46)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Raised raised = raise(row.code);
    ASSERT_TRUE(raised.failure.has_value());
    EXPECT_EQ(raised.failure->value.text, row.message);
    EXPECT_EQ(raised.failure->at, at);
    EXPECT_EQ(raised.report, format_failure_report("main", getpid(), at, row.message));
  }
}

TEST(Checks, PassingChecksNeitherThrowNorReport) {
  const Raised raised = raise([] {
    check(true, "true");
    check_eq(7, 7);
    check_eq(std::string("x"), "x");
    EXPECT_EQ(demand(Parsed{5, {}}), 5);
  });
  EXPECT_FALSE(raised.failure.has_value());
  EXPECT_EQ(raised.report, "");
}

TEST(Checks, PositionDefaultsToTheCallSite) {
  const int line = __LINE__ + 1;
  const Raised raised = raise([] { check(false, "x"); });
  ASSERT_TRUE(raised.failure.has_value());
  EXPECT_EQ(raised.failure->at.file, __FILE__);
  EXPECT_EQ(raised.failure->at.line, static_cast<std::uint32_t>(line));
  EXPECT_GT(raised.failure->at.column, 0u);
}

TEST(Checks, FailureIsNotCaughtAsAStandardException) {
  bool caught_as_std_exception = false;
  const Raised raised = raise([&] {
    try {
      fail("not swallowed");
    } catch (const std::exception&) {
      caught_as_std_exception = true;
    }
  });
  EXPECT_FALSE(caught_as_std_exception);
  EXPECT_TRUE(raised.failure.has_value());
}

}  // namespace
}  // namespace kalu_test
