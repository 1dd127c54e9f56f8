// Non-fatal checks, messages, scoped context, check positions and matchers:
// what each failure records, what it reports, and that the code goes on.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "execution/test_failure.hpp"
#include "execution/test_scope.hpp"
#include "kalu_test/check.hpp"
#include "kalu_test/matchers.hpp"

namespace kalu_test {
namespace {

struct Ran {
  std::optional<FailureValue> recorded;  // the first failure recorded against the test
  std::optional<TestFailure> raised;     // what a fatal check threw
  std::string report;
  bool went_on = false;  // the code ran to its end
};

// Runs `code` as a test's worker would: a capture buffer and a test scope.
Ran run(const std::function<void()>& code) {
  testing_support::reset_failure_reports(BacktraceMode::None, true);
  Ran ran;
  auto buffer = std::make_shared<CaptureBuffer>();
  auto scope = std::make_shared<TestScope>("expect");
  {
    CaptureGuard capture(buffer);
    TestScopeGuard in_scope(scope, ThreadRole::Worker);
    try {
      code();
      ran.went_on = true;
    } catch (const TestFailure& failure) {
      ran.raised = failure;
    }
  }
  ran.recorded = scope->finish();
  ran.report = buffer->contents();
  return ran;
}

const std::string eq_2_3 = "assertion `left == right` failed\n  left: 2\n right: 3";

TEST(Expect, NonFatalChecksRecordTheFailureAndGoOn) {
  struct Row {
    const char* name;
    std::function<void()> code;
    std::string message;
  };
  const int two = 2;
  const Row rows[] = {
      {"KALU_EXPECT", [] { KALU_EXPECT(1 + 1 == 3); }, "assertion failed: 1 + 1 == 3"},
      {"KALU_EXPECT_EQ", [&] { KALU_EXPECT_EQ(two, 3); }, eq_2_3},
      {"KALU_EXPECT_NE", [] { KALU_EXPECT_NE(4, 4); },
       "assertion `left != right` failed\n  left: 4\n right: 4"},
      {"KALU_EXPECT_LT", [] { KALU_EXPECT_LT(5, 5); },
       "assertion `left < right` failed\n  left: 5\n right: 5"},
      {"KALU_EXPECT_LE", [] { KALU_EXPECT_LE(6, 5); },
       "assertion `left <= right` failed\n  left: 6\n right: 5"},
      {"KALU_EXPECT_GT", [] { KALU_EXPECT_GT(-1, 0u); },
       "assertion `left > right` failed\n  left: -1\n right: 0"},
      {"KALU_EXPECT_GE", [] { KALU_EXPECT_GE(std::string("a"), "b"); },
       "assertion `left >= right` failed\n  left: \"a\"\n right: \"b\""},
      {"KALU_EXPECT_NEAR", [] { KALU_EXPECT_NEAR(1.0, 2.0, 0.5); },
       "assertion `left ~= right` failed\n  left: 1\n right: 2\n  diff: 1, allowed 0.5 "
       "(absolute 0.5, relative 0)"},
      {"KALU_EXPECT_THROWS", [] { KALU_EXPECT_THROWS(two + 1); },
       "expected `two + 1` to throw an exception, but nothing was thrown"},
      {"KALU_EXPECT_THROWS_AS", [] { KALU_EXPECT_THROWS_AS(throw std::runtime_error("r"), std::logic_error); },
       "expected `throw std::runtime_error(\"r\")` to throw std::logic_error, but it threw "
       "std::runtime_error: \"r\""},
      {"KALU_EXPECT_THROWS_WITH", [] { KALU_EXPECT_THROWS_WITH(throw std::runtime_error("r"), std::runtime_error, "x"); },
       "expected `throw std::runtime_error(\"r\")` to throw std::runtime_error with \"x\" in "
       "what(), but it threw std::runtime_error: \"r\""},
      {"KALU_EXPECT_NOTHROW", [] { KALU_EXPECT_NOTHROW(throw 7); },
       "expected `throw 7` not to throw, but it threw int"},
      {"KALU_ADD_FAILURE", [] { KALU_ADD_FAILURE() << "by hand"; }, "by hand"},
      {"KALU_ADD_FAILURE without a message", [] { KALU_ADD_FAILURE(); }, "explicit failure"},
      {"expect_eq", [] { (void)expect_eq(2, 3); }, eq_2_3},
      {"expect", [] { (void)expect(false, "flag"); }, "assertion failed: flag"},
      {"expect_near", [] { (void)expect_near(1.0, 1.0, -1.0); },
       "check_near needs a tolerance of zero or more (absolute -1, relative 0)"},
      {"add_failure", [] { add_failure("plain"); }, "plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Ran ran = run(row.code);
    EXPECT_TRUE(ran.went_on);
    EXPECT_FALSE(ran.raised.has_value());
    ASSERT_TRUE(ran.recorded.has_value());
    EXPECT_EQ(ran.recorded->text, row.message);
    EXPECT_NE(ran.report.find("panicked at " + std::string(__FILE__) + ":"), std::string::npos);
    EXPECT_NE(ran.report.find(":\n" + row.message + "\n"), std::string::npos) << ran.report;
  }
}

TEST(Expect, EveryFailureIsReportedAndTheFirstIsTheTests) {
  const Ran ran = run([] {
    KALU_EXPECT_EQ(1, 2);
    KALU_EXPECT_EQ(3, 4);
    KALU_CHECK_EQ(5, 6);
    KALU_EXPECT_EQ(7, 8);  // not reached
  });
  EXPECT_FALSE(ran.went_on);
  ASSERT_TRUE(ran.raised.has_value());
  ASSERT_TRUE(ran.recorded.has_value());
  EXPECT_EQ(ran.recorded->text, "assertion `left == right` failed\n  left: 1\n right: 2");
  for (const char* left : {"left: 1\n", "left: 3\n", "left: 5\n"}) {
    EXPECT_NE(ran.report.find(left), std::string::npos) << left;
  }
  EXPECT_EQ(ran.report.find("left: 7"), std::string::npos);
}

TEST(Expect, PassingChecksRecordNothingAndRenderNothing) {
  int renderings = 0;
  const Ran ran = run([&renderings] {
    auto counted = [&renderings] { return ++renderings; };
    KALU_EXPECT(true) << counted();
    KALU_CHECK_EQ(1, 1) << counted();
    KALU_EXPECT_NEAR(1.0, 1.0, 0) << counted();
    KALU_CHECK_THAT(std::string("abc"), match::starts_with("a")) << counted();
    const Context context("never shown ", counted());
  });
  EXPECT_TRUE(ran.went_on);
  EXPECT_FALSE(ran.recorded.has_value());
  EXPECT_EQ(ran.report, "");
  EXPECT_EQ(renderings, 1);  // the context's part, which is an argument, not a rendering
}

TEST(Expect, OperandsAreEvaluatedOnce) {
  int calls = 0;
  const Ran ran = run([&calls] {
    KALU_EXPECT_EQ(++calls, 5);
    KALU_EXPECT_NEAR(++calls, 7.0, 0.0);
    KALU_EXPECT_THAT(++calls, 4);
  });
  EXPECT_EQ(calls, 3);
  ASSERT_TRUE(ran.recorded.has_value());
  EXPECT_EQ(ran.recorded->text, "assertion `left == right` failed\n  left: 1\n right: 5");
}

TEST(Messages, StreamedAndFormattedMessagesFollowTheChecksOwn) {
  struct Row {
    const char* name;
    std::function<void()> code;
    std::string message;
  };
  const Row rows[] = {
      {"streamed", [] { KALU_EXPECT_EQ(2, 3) << "row " << 4 << ' ' << std::string("of") << " " << 2.5; },
       eq_2_3 + "\nrow 4 of 2.5"},
      {"streamed values as checks show them", [] { KALU_EXPECT(false) << std::vector<int>{1, 2} << true; },
       "assertion failed: false\n[1, 2]true"},
      {"formatted", [] { KALU_EXPECT_EQ(2, 3) << formatted("row {} of {}, {{literal}}", 4, 9); },
       eq_2_3 + "\nrow 4 of 9, {literal}"},
      {"formatted, a placeholder too many", [] { KALU_EXPECT(false) << formatted("{} {}", 1); },
       "assertion failed: false\n1 {}"},
      {"fatal with a message", [] { KALU_CHECK_EQ(2, 3) << "fatal"; }, eq_2_3 + "\nfatal"},
      {"KALU_FAIL", [] { KALU_FAIL() << "gave up at " << 3; }, "gave up at 3"},
      {"throwing check", [] { KALU_CHECK_THROWS(1 + 1) << "why"; },
       "expected `1 + 1` to throw an exception, but nothing was thrown\nwhy"},
      {"matcher", [] { KALU_EXPECT_THAT(5, match::lt(3)) << "bound"; },
       "expected `5` to match: is less than 3\n  value: 5\nbound"},
      // The closeness checks hand their operands and the message straight
      // to their failing function, not through a record.
      {"near with a message", [] { KALU_EXPECT_NEAR(1.0, 2.0, 0.5) << "row " << 4; },
       "assertion `left ~= right` failed\n  left: 1\n right: 2\n  diff: 1, allowed 0.5 "
       "(absolute 0.5, relative 0)\nrow 4"},
      {"fatal near with a message", [] { KALU_CHECK_NEAR(-1.0, 2.0, {.relative = 0.25}) << "row " << 5; },
       "assertion `left ~= right` failed\n  left: -1\n right: 2\n  diff: 3, allowed 0.5 "
       "(absolute 0, relative 0.25)\nrow 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Ran ran = run(row.code);
    const std::optional<std::string> text =
        ran.raised ? ran.raised->value.text : ran.recorded ? ran.recorded->text : std::nullopt;
    EXPECT_EQ(text, row.message);
    EXPECT_NE(ran.report.find(row.message), std::string::npos) << ran.report;
  }
}

TEST(Messages, AnElseAfterACheckBelongsToTheUsersIf) {
  bool took_else = false;
  const Ran ran = run([&took_else] {
    if (false)
      KALU_CHECK(false) << "never";
    else
      took_else = true;
  });
  EXPECT_TRUE(took_else);
  EXPECT_FALSE(ran.recorded.has_value());
}

TEST(Context, FailuresShowTheLinesOfTheirScopesOutermostFirst) {
  const Ran ran = run([] {
    for (int row = 0; row < 3; ++row) {
      const Context outer("row ", row);
      std::string name = "first";
      const Context inner("name ", name, std::string(" (a temporary)"));
      name = "changed";
      if (row == 1) KALU_EXPECT_EQ(row, 2);
    }
    KALU_EXPECT(false);  // outside every context
  });
  ASSERT_TRUE(ran.recorded.has_value());
  EXPECT_EQ(ran.recorded->text, "assertion `left == right` failed\n  left: 1\n right: 2\n"
                                "context: row 1\ncontext: name changed (a temporary)");
  EXPECT_NE(ran.report.find("context: name changed (a temporary)\n"), std::string::npos);
  EXPECT_NE(ran.report.find(":\nassertion failed: false\n"), std::string::npos) << ran.report;
  EXPECT_EQ(ran.report.find("context: row 0"), std::string::npos);
  EXPECT_EQ(ran.report.find("context: row 2"), std::string::npos);
}

TEST(Context, ThreadsStartedInsideAContextInheritItsLines) {
  const Ran ran = run([] {
    const Context outer("request ", 7);
    std::thread([] {
      const Context own("worker");
      KALU_EXPECT_EQ(1, 2);
    }).join();
  });
  ASSERT_TRUE(ran.recorded.has_value());
  EXPECT_EQ(ran.recorded->text, "assertion `left == right` failed\n  left: 1\n right: 2\n"
                                "context: request 7\ncontext: worker");
}

// The position of a check macro is where its name begins, on its first
// line, under g++ and clang++ alike.
TEST(Positions, MacrosReportTheLineAndColumnWhereTheyBegin) {
  struct Row {
    const char* name;
    std::function<void()> code;
    std::uint32_t line;
    std::uint32_t column;
  };
  const std::uint32_t base = __LINE__;
  const Row rows[] = {
      {"one line", [] { KALU_EXPECT_EQ(1, 2); }, base + 2, 25},
      {"two lines", [] { KALU_EXPECT_EQ(1,
                                        2); }, base + 3, 26},
      {"condition over two lines", [] {   KALU_EXPECT(1 ==
                                                        2) << "m"; }, base + 5, 43},
      {"matcher", [] { KALU_EXPECT_THAT(1, 2); }, base + 7, 24},
      {"near", [] {
         KALU_EXPECT_NEAR(1.0, 2.0, 0.1);
       }, base + 9, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::reset_failure_reports(BacktraceMode::None, true);
    const Ran ran = run(row.code);
    const std::string position = std::string(__FILE__) + ":" + std::to_string(row.line) + ":" +
                                 std::to_string(row.column) + ":\n";
    EXPECT_NE(ran.report.find(position), std::string::npos) << ran.report;
  }
}

TEST(Matchers, EachMatcherDecidesAndDescribesItself) {
  struct Row {
    const char* name;
    bool matched;
    std::string description;
  };
  const std::vector<int> v{3, 1, 2};
  const std::string text = "kalu21 fabric";
  const std::map<std::string, int> tiles{{"a", 1}};
  const auto even = match::satisfies("is even", [](int x) { return x % 2 == 0; });
  auto row = [](const char* name, const auto& value, const auto& matcher) {
    return Row{name, matcher.matches(value), std::string(matcher.describe())};
  };
  const Row rows[] = {
      row("eq", 3, match::eq(3)),
      row("eq across signedness", -1, match::eq(4294967295u)),
      row("ne", 3, match::ne(3)),
      row("lt", 2, match::lt(3)),
      row("le", 3, match::le(2)),
      row("gt", text, match::gt("kalu")),
      row("ge", 3.5, match::ge(3.5)),
      row("near", 0.1 + 0.2, match::near(0.3, 1e-12)),
      row("near, relative", 100.0, match::near(101.0, {.relative = 1e-2})),
      row("contains text", text, match::contains("fab")),
      row("contains element", v, match::contains(4)),
      row("contains matching element", v, match::contains(match::gt(2))),
      row("starts_with", text, match::starts_with("kalu")),
      row("ends_with", text, match::ends_with("kalu")),
      row("matches_regex", text, match::matches_regex("kalu[0-9]+ [a-z]+")),
      row("matches_regex is whole", text, match::matches_regex("kalu")),
      row("invalid regex", text, match::matches_regex("(")),
      row("size_is", v, match::size_is(3)),
      row("size_is with a matcher", text, match::size_is(match::lt(5))),
      row("is_empty", tiles, match::is_empty()),
      row("elements_are", v, match::elements_are(3, match::lt(2), 2)),
      row("elements_are, wrong order", v, match::elements_are(1, 2, 3)),
      row("unordered_elements_are", v, match::unordered_elements_are(2, 3, match::lt(2))),
      row("unordered_elements_are needs every element", v,
          match::unordered_elements_are(match::gt(0), 3, 3)),
      row("each", v, match::each(match::lt(3))),
      row("all_of", 4, match::all_of(even, match::gt(2), match::any_of(4, 8))),
      row("any_of", 3, match::any_of(even, match::all_of(match::gt(5), match::lt(9)))),
      row("is_not", text, match::is_not(match::contains("21"))),
      row("satisfies", 4, even),
  };
  const Row expected[] = {
      {"eq", true, "equals 3"},
      {"eq across signedness", false, "equals 4294967295"},
      {"ne", false, "does not equal 3"},
      {"lt", true, "is less than 3"},
      {"le", false, "is at most 2"},
      {"gt", true, "is greater than \"kalu\""},
      {"ge", true, "is at least 3.5"},
      {"near", true, "is near 0.3 (absolute 1e-12, relative 0)"},
      {"near, relative", true, "is near 101 (absolute 0, relative 0.01)"},
      {"contains text", true, "contains \"fab\""},
      {"contains element", false, "contains 4"},
      {"contains matching element", true, "contains an element that is greater than 2"},
      {"starts_with", true, "starts with \"kalu\""},
      {"ends_with", false, "ends with \"kalu\""},
      {"matches_regex", true, "matches the regular expression \"kalu[0-9]+ [a-z]+\""},
      {"matches_regex is whole", false, "matches the regular expression \"kalu\""},
      {"invalid regex", false, "matches the regular expression \"(\""},
      {"size_is", true, "has size 3"},
      {"size_is with a matcher", false, "has a size that is less than 5"},
      {"is_empty", false, "is empty"},
      {"elements_are", true, "has the elements [3, is less than 2, 2] in this order"},
      {"elements_are, wrong order", false, "has the elements [1, 2, 3] in this order"},
      {"unordered_elements_are", true, "has the elements [2, 3, is less than 2] in any order"},
      {"unordered_elements_are needs every element", false,
       "has the elements [is greater than 0, 3, 3] in any order"},
      {"each", false, "every element is less than 3"},
      {"all_of", true, "is even and is greater than 2 and (4 or 8)"},
      {"any_of", false, "is even or (is greater than 5 and is less than 9)"},
      {"is_not", false, "not (contains \"21\")"},
      {"satisfies", true, "is even"},
  };
  ASSERT_EQ(std::size(rows), std::size(expected));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].matched, expected[i].matched);
    EXPECT_EQ(rows[i].description, expected[i].description);
  }
}

// A matcher of one's own: two members, nothing else.
struct IsPrime {
  bool matches(int value) const {
    if (value < 2) return false;
    for (int d = 2; d * d <= value; ++d) {
      if (value % d == 0) return false;
    }
    return true;
  }
  std::string describe() const { return "is a prime"; }
};

TEST(Matchers, TheCheckShowsTheValueAndWhatWasAsked) {
  const std::vector<int> v{4, 6};
  const Ran fatal = run([&v] { KALU_CHECK_THAT(v, match::each(IsPrime{})); });
  ASSERT_TRUE(fatal.raised.has_value());
  EXPECT_EQ(fatal.raised->value.text,
            "expected `v` to match: every element is a prime\n  value: [4, 6]");

  const Ran function = run([] { (void)expect_that(std::string("r880"), match::starts_with("kalu")); });
  ASSERT_TRUE(function.recorded.has_value());
  EXPECT_EQ(function.recorded->text,
            "expected the value to match: starts with \"kalu\"\n  value: \"r880\"");

  const Ran plain_value = run([] { KALU_EXPECT_THAT(1 + 1, 3); });
  ASSERT_TRUE(plain_value.recorded.has_value());
  EXPECT_EQ(plain_value.recorded->text, "expected `1 + 1` to match: equals 3\n  value: 2");
}

// debug_string near-misses that are accepted: a member, and a return type
// that is not std::string.
struct MemberRendered {
  std::string debug_string() const { return "MemberRendered"; }
};
struct ViewRendered {};
std::string_view debug_string(const ViewRendered&) { return "ViewRendered"; }
struct CharsRendered {};
const char* debug_string(const CharsRendered&) { return "CharsRendered"; }

TEST(ValueText, DebugStringAsAMemberOrReturningAViewIsUsed) {
  EXPECT_EQ(value_text(MemberRendered{}), "MemberRendered");
  EXPECT_EQ(value_text(ViewRendered{}), "ViewRendered");
  EXPECT_EQ(value_text(CharsRendered{}), "CharsRendered");
  EXPECT_EQ((type_name<std::map<int, MemberRendered>>().substr(0, 9)), "std::map<");
  EXPECT_EQ(type_name<int>(), "int");
}

}  // namespace
}  // namespace kalu_test
