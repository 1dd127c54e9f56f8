// The checks of check.hpp: the message and position each failure carries,
// and the report each one writes before it throws.
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/check.hpp"

namespace kalu_test {
namespace {

// The error type used with demand(). Its debug_string overload lives in the same namespace, where
// argument-dependent lookup finds it, and it supplies the "ParseError(46)" expected below.
struct ParseError {
  int column;
};
std::string debug_string(const ParseError& e) {
  return "ParseError(" + std::to_string(e.column) + ")";
}

// The smallest result type demand() accepts.
struct Parsed {
  // An empty word marks the error case, and ok() is derived from it, so the two cannot disagree.
  std::optional<int> word;
  ParseError failure{};
  bool ok() const { return word.has_value(); }
  // Dereferences without a check, so it may be called only when ok() is true.
  int value() const { return *word; }
  ParseError error() const { return failure; }
};

// What one run left behind: the TestFailure that was thrown, or an empty optional if there was
// none, and all the text captured meanwhile.
struct Raised {
  std::optional<TestFailure> failure;
  std::string report;
};

// Runs `code` with a buffer installed; catches what it throws.
Raised raise(const std::function<void()>& code) {
  // Resetting before each run lets one test call raise() many times, as the table loops do,
  // without an earlier failure affecting the next report.
  testing_support::reset_failure_reports(BacktraceMode::None, true);
  Raised raised;
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    // The guard's scope encloses the handler and ends before the contents are read, so the report
    // holds what was written up to and including the throw. Only TestFailure is caught; another
    // exception type leaves raise() and fails the calling test.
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
  // A made-up position passed explicitly to each check, so that it cannot be mistaken for the
  // default, which is the call site in this file.
  const SourcePosition at{"crates/x/src/lib.cpp", 164, 9};
  struct Row {
    const char* name;
    std::function<void()> code;
    std::string message;
  };
  // Each row pairs a failing call with its exact message. The std::uint16_t row makes sure that
  // narrow integers print as numbers, and the text row that strings are quoted and that a
  // std::string can be compared with a literal.
  const Row rows[] = {
      {"fail", [&] { fail("plain message", at); }, "plain message"},
      {"check", [&] { check(1 + 1 == 3, "1 + 1 == 3", at); }, "assertion failed: 1 + 1 == 3"},
      {"check_eq on integers", [&] { check_eq(std::size_t{1471}, std::size_t{1472}, at); },
       "assertion `left == right` failed\n  left: 1471\n right: 1472"},
      {"check_eq on unsigned 16-bit numbers",
       [&] { check_eq(std::uint16_t{1408}, std::uint16_t{1409}, at); },
       "assertion `left == right` failed\n  left: 1408\n right: 1409"},
      {"check_eq on texts", [&] { check_eq(std::string("ab"), "abc", at); },
       "assertion `left == right` failed\n  left: \"ab\"\n right: \"abc\""},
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
    // On Linux the main thread's id equals the process id, so getpid() matches as long as the
    // tests run on the main thread, which is also why the name is "main".
    EXPECT_EQ(raised.report, format_failure_report("main", getpid(), at, row.message));
  }
}

TEST(Checks, PassingChecksNeitherThrowNorReport) {
  const Raised raised = raise([] {
    check(true, "true");
    check_eq(7, 7);
    check_eq(std::string("x"), "x");
    // demand() hands back the value on success, here the 5 stored in word.
    EXPECT_EQ(demand(Parsed{5, {}}), 5);
  });
  EXPECT_FALSE(raised.failure.has_value());
  EXPECT_EQ(raised.report, "");
}

TEST(Checks, PositionDefaultsToTheCallSite) {
  // The failing check must stay on the line right after this one, since __LINE__ + 1 is how its
  // position is predicted.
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
    // Code under test often has a handler for std::exception. This one must not match, so the
    // failure passes through it and reaches raise(), which is what the two expectations show
    // together.
    try {
      fail("not swallowed");
    } catch (const std::exception&) {
      caught_as_std_exception = true;
    }
  });
  EXPECT_FALSE(caught_as_std_exception);
  EXPECT_TRUE(raised.failure.has_value());
}


// The throwing macros quote the source text of their argument, so the names of these two helpers
// are part of the expected messages below. Renaming one means changing those strings too.
void no_throw() {}
[[noreturn]] void throw_runtime(const char* text) { throw std::runtime_error(text); }

// The message of every check, exactly, through the macros that users write.
TEST(Checks, EveryCheckHasItsMessage) {
  // NaN compares unequal to everything, itself included, so a near check of NaN against NaN must
  // fail even with a tolerance of 1. As a tolerance it is rejected outright.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::function<void()> code;
    std::string message;
  };
  // The allowed difference is the larger of the absolute tolerance and the relative one times the
  // larger magnitude. For 100 and 101 with relative 0.001 that is 0.001 * 101 = 0.101, less than
  // the difference of 1. For 1 and 2 with 0.5 and 0.1 it is the larger of 0.5 and 0.1 * 2 = 0.2,
  // so 0.5. Infinities of opposite sign must fail although both the difference and the allowance
  // are infinite. In the mixed signedness row, the built-in == would convert -1 to 4294967295 and
  // find the two equal.
  const Row rows[] = {
      {"KALU_CHECK", [] { KALU_CHECK(1 + 1 == 3); }, "assertion failed: 1 + 1 == 3"},
      {"KALU_CHECK with a comma", [] { KALU_CHECK(std::is_same_v<int, long>); },
       "assertion failed: std::is_same_v<int, long>"},
      {"KALU_CHECK_EQ", [] { KALU_CHECK_EQ(2, 3); },
       "assertion `left == right` failed\n  left: 2\n right: 3"},
      {"KALU_CHECK_NE", [] { KALU_CHECK_NE(4, 4); },
       "assertion `left != right` failed\n  left: 4\n right: 4"},
      {"KALU_CHECK_LT", [] { KALU_CHECK_LT(5, 5); },
       "assertion `left < right` failed\n  left: 5\n right: 5"},
      {"KALU_CHECK_LE", [] { KALU_CHECK_LE(6, 5); },
       "assertion `left <= right` failed\n  left: 6\n right: 5"},
      {"KALU_CHECK_GT", [] { KALU_CHECK_GT(1, 2); },
       "assertion `left > right` failed\n  left: 1\n right: 2"},
      {"KALU_CHECK_GE", [] { KALU_CHECK_GE(1.5, 2.5); },
       "assertion `left >= right` failed\n  left: 1.5\n right: 2.5"},
      {"mixed signedness compares by value", [] { KALU_CHECK_EQ(-1, 4294967295u); },
       "assertion `left == right` failed\n  left: -1\n right: 4294967295"},
      {"containers", [] { KALU_CHECK_EQ((std::map<std::string, int>{{"a", 1}}), (std::map<std::string, int>{})); },
       "assertion `left == right` failed\n  left: {\"a\": 1}\n right: {}"},
      {"KALU_CHECK_NEAR absolute", [] { KALU_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-17); },
       "assertion `left ~= right` failed\n  left: 0.30000000000000004\n right: 0.3\n"
       "  diff: 5.551115123125783e-17, allowed 1e-17 (absolute 1e-17, relative 0)"},
      {"KALU_CHECK_NEAR relative", [] { KALU_CHECK_NEAR(100.0, 101.0, {.relative = 0.001}); },
       "assertion `left ~= right` failed\n  left: 100\n right: 101\n"
       "  diff: 1, allowed 0.101 (absolute 0, relative 0.001)"},
      {"KALU_CHECK_NEAR both", [] { KALU_CHECK_NEAR(1.0, 2.0, {.absolute = 0.5, .relative = 0.1}); },
       "assertion `left ~= right` failed\n  left: 1\n right: 2\n"
       "  diff: 1, allowed 0.5 (absolute 0.5, relative 0.1)"},
      {"KALU_CHECK_NEAR NaN", [nan] { KALU_CHECK_NEAR(nan, nan, 1.0); },
       "assertion `left ~= right` failed\n  left: nan\n right: nan\n"
       "  diff: nan, allowed 1 (absolute 1, relative 0)"},
      {"KALU_CHECK_NEAR infinities of two signs",
       [] { KALU_CHECK_NEAR(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), {.relative = 1}); },
       "assertion `left ~= right` failed\n  left: inf\n right: -inf\n"
       "  diff: inf, allowed inf (absolute 0, relative 1)"},
      {"KALU_CHECK_NEAR negative tolerance", [] { KALU_CHECK_NEAR(1.0, 1.0, -1.0); },
       "check_near needs a tolerance of zero or more (absolute -1, relative 0)"},
      {"KALU_CHECK_NEAR NaN tolerance", [nan] { KALU_CHECK_NEAR(1.0, 1.0, {.relative = nan}); },
       "check_near needs a tolerance of zero or more (absolute 0, relative nan)"},
      {"KALU_CHECK_THROWS", [] { KALU_CHECK_THROWS(no_throw()); },
       "expected `no_throw()` to throw an exception, but nothing was thrown"},
      {"KALU_CHECK_THROWS_AS, nothing", [] { KALU_CHECK_THROWS_AS(no_throw(), std::invalid_argument); },
       "expected `no_throw()` to throw std::invalid_argument, but nothing was thrown"},
      {"KALU_CHECK_THROWS_AS, another type",
       [] { KALU_CHECK_THROWS_AS(throw_runtime("x"), std::invalid_argument); },
       "expected `throw_runtime(\"x\")` to throw std::invalid_argument, but it threw "
       "std::runtime_error: \"x\""},
      {"KALU_CHECK_THROWS_AS, not an exception class",
       [] { KALU_CHECK_THROWS_AS(throw 42, std::exception); },
       "expected `throw 42` to throw std::exception, but it threw int"},
      {"KALU_CHECK_THROWS_AS, a C string",
       [] { KALU_CHECK_THROWS_AS(throw "text", std::exception); },
       "expected `throw \"text\"` to throw std::exception, but it threw const char*: \"text\""},
      {"KALU_CHECK_THROWS_WITH, other text",
       [] { KALU_CHECK_THROWS_WITH(throw std::invalid_argument("other"), std::invalid_argument, "needle"); },
       "expected `throw std::invalid_argument(\"other\")` to throw std::invalid_argument with "
       "\"needle\" in what(), but it threw std::invalid_argument: \"other\""},
      {"KALU_CHECK_THROWS_WITH, nothing",
       [] { KALU_CHECK_THROWS_WITH(no_throw(), std::logic_error, "needle"); },
       "expected `no_throw()` to throw std::logic_error with \"needle\" in what(), but nothing "
       "was thrown"},
      {"KALU_CHECK_NOTHROW", [] { KALU_CHECK_NOTHROW(throw std::string("s")); },
       "expected `throw std::string(\"s\")` not to throw, but it threw std::string: \"s\""},
      {"KALU_CHECK_NOTHROW, standard exception", [] { KALU_CHECK_NOTHROW(throw_runtime("boom")); },
       "expected `throw_runtime(\"boom\")` not to throw, but it threw std::runtime_error: \"boom\""},
      {"demand of a text error",
       [] {
         // A local type shows that demand() needs only these three members and no base class. Its
         // error is a plain string, which is rendered in quotes with the tab escaped as a
         // backslash and a t.
         struct TextResult {
           bool ok() const { return false; }
           int value() const { return 0; }
           std::string error() const { return "bad\tinput"; }
         };
         (void)demand(TextResult{});
       },
       std::string(extraction_message) + ": \"bad\\tinput\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Raised raised = raise(row.code);
    ASSERT_TRUE(raised.failure.has_value());
    EXPECT_EQ(raised.failure->value.text, row.message);
    // The rows sit on different lines, so only the file is compared here; the line is tested in
    // MacrosReportTheirCallSite.
    EXPECT_EQ(raised.failure->at.file, __FILE__);
  }
}

TEST(Checks, PassingMacrosNeitherThrowNorReport) {
  const Raised raised = raise([] {
    const std::vector<int> v{1, 2, 3};
    KALU_CHECK(v.size() == 3);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    KALU_CHECK_EQ(v, (std::vector<int>{1, 2, 3}));
    KALU_CHECK_NE(v.front(), v.back());
    KALU_CHECK_LT(-1, 0u);  // by value, not after conversion to unsigned
    KALU_CHECK_LE(v.size(), 3);
    KALU_CHECK_GT(v.back(), 2);
    KALU_CHECK_GE(std::string("b"), "a");
    // The sum is off by about 5.6e-17, well within 1e-15; the failing table uses the same numbers
    // with 1e-17.
    KALU_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-15);
    // The difference is 1 and the allowance about 1e-8 * 1e9 = 10.
    KALU_CHECK_NEAR(1e9, 1e9 + 1, {.relative = 1e-8});
    // Infinity minus infinity is NaN, so equal infinities can pass only if equality is accepted
    // apart from the difference. The tolerance of zero shows that no allowance is needed.
    KALU_CHECK_NEAR(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0);
    KALU_CHECK_THROWS(throw_runtime("x"));
    // The vector has three elements, so at(7) throws std::out_of_range, which derives from
    // std::logic_error. That lets the same call serve for the exact type and for the base class.
    KALU_CHECK_THROWS_AS(v.at(7), std::out_of_range);
    KALU_CHECK_THROWS_AS(v.at(7), std::logic_error);  // a base class
    KALU_CHECK_THROWS_WITH(throw_runtime("a needle here"), std::runtime_error, "needle");
    KALU_CHECK_NOTHROW(v.at(0));
  });
  EXPECT_FALSE(raised.failure.has_value());
  EXPECT_EQ(raised.report, "");
}

TEST(Checks, MacrosReportTheirCallSite) {
  int line = 0;
  const Raised raised = raise([&line] {
    // Set inside the lambda, next to the macro, because the position is that of the macro and not
    // of the raise() call. The two lines must stay adjacent.
    line = __LINE__ + 1;
    KALU_CHECK_EQ(1, 2);
  });
  ASSERT_TRUE(raised.failure.has_value());
  EXPECT_EQ(raised.failure->at.file, __FILE__);
  EXPECT_EQ(raised.failure->at.line, static_cast<std::uint32_t>(line));
  // g++ gives the macro's column (5 here), clang++ a column inside its
  // expansion: only the line is the same for both.
  EXPECT_GT(raised.failure->at.column, 0u);
}

// A check that fails inside the code of a throwing check is that check's
// failure, not an exception the outer check may swallow or describe.
TEST(Checks, AFailedCheckInsideThrowingChecksEndsTheTest) {
  for (const auto& code : std::vector<std::function<void()>>{
           [] { KALU_CHECK_THROWS(KALU_CHECK(false)); },
           [] { KALU_CHECK_NOTHROW(KALU_CHECK(false)); },
           [] { KALU_CHECK_THROWS_AS(KALU_CHECK(false), std::exception); },
       }) {
    const Raised raised = raise(code);
    ASSERT_TRUE(raised.failure.has_value());
    // This is the inner check's own message. Had an outer check handled the failure, the first row
    // would have passed and the others would read "expected ... but it threw".
    EXPECT_EQ(raised.failure->value.text, "assertion failed: false");
  }
}

// Counts every rendering, to prove that passing checks render nothing.
int renderings = 0;
// The defaulted operators compare value without printing, so the six check functions can be run on
// this type and the counter moves only when a message is built.
struct Counted {
  int value;
  friend bool operator==(const Counted&, const Counted&) = default;
  friend auto operator<=>(const Counted&, const Counted&) = default;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  ++renderings;
  return out << "Counted(" << c.value << ")";
}

TEST(Checks, OnlyAFailedCheckRendersItsValues) {
  // The counter is shared by the whole file, so it starts from zero here whatever ran before.
  renderings = 0;
  const Raised passed = raise([] {
    check_eq(Counted{1}, Counted{1});
    check_ne(Counted{1}, Counted{2});
    check_lt(Counted{1}, Counted{2});
    check_le(Counted{1}, Counted{1});
    check_gt(Counted{2}, Counted{1});
    check_ge(Counted{2}, Counted{2});
  });
  EXPECT_FALSE(passed.failure.has_value());
  EXPECT_EQ(renderings, 0);

  const Raised failed = raise([] { check_lt(Counted{2}, Counted{1}); });
  ASSERT_TRUE(failed.failure.has_value());
  EXPECT_EQ(failed.failure->value.text,
            "assertion `left < right` failed\n  left: Counted(2)\n right: Counted(1)");
  // One rendering for each side: a failed check formats its values once, even though the text
  // appears in both the exception and the report.
  EXPECT_EQ(renderings, 2);
}

// Can be compared but has neither operator<< nor debug_string, so a failure message can name only
// its type.
struct Unprintable {
  int value;
  bool operator==(const Unprintable&) const = default;
};
// Never equal, not even to itself, so check_eq on it always fails and has to render both sides.
struct BreaksWhenPrinted {
  bool operator==(const BreaksWhenPrinted&) const { return false; }
};
// Throws while the failure message is being built. If that exception escaped, it would replace the
// check's own failure and raise() would not catch it.
std::string debug_string(const BreaksWhenPrinted&) { throw std::runtime_error("cannot print"); }

TEST(Checks, ValuesThatCannotBePrintedStillGiveAReport) {
  const Raised unprintable = raise([] { KALU_CHECK_EQ(Unprintable{1}, Unprintable{2}); });
  ASSERT_TRUE(unprintable.failure.has_value());
  EXPECT_EQ(unprintable.failure->value.text,
            "assertion `left == right` failed\n"
            "  left: <unprintable kalu_test::(anonymous namespace)::Unprintable>\n"
            " right: <unprintable kalu_test::(anonymous namespace)::Unprintable>");

  const Raised broken = raise([] { KALU_CHECK_EQ(BreaksWhenPrinted{}, BreaksWhenPrinted{}); });
  ASSERT_TRUE(broken.failure.has_value());
  // Each side is rendered on its own, so the second placeholder appears although the first
  // rendering threw. The exception's text goes into the placeholder, and the comparison still ends
  // as an ordinary TestFailure.
  EXPECT_EQ(broken.failure->value.text,
            "assertion `left == right` failed\n"
            "  left: <value could not be printed: \"cannot print\">\n"
            " right: <value could not be printed: \"cannot print\">");
  // The written report must carry the placeholder as well, not just the thrown failure.
  EXPECT_NE(broken.report.find("cannot print"), std::string::npos);
}

}  // namespace
}  // namespace kalu_test
