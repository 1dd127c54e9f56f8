// Test scopes: whom a thread's output and failures belong to once its own
// test has finished, the reports other tests claimed, and work handed over
// with in_this_test.
#include "execution/test_scope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kalu_test/in_this_test.hpp"

namespace kalu_test {
namespace {

struct WithdrawnCase {
  const char* name;
  std::string output;
  std::vector<std::pair<std::size_t, std::size_t>> withdrawn;
  std::string kept;
};

TEST(TestScopeWithdrawn, ClaimedReportsLeaveTheOutput) {
  const WithdrawnCase cases[] = {
      {"nothing withdrawn", "abcdef", {}, "abcdef"},
      {"one report in the middle", "before[b's report]after", {{6, 18}}, "beforeafter"},
      {"two, claimed in reverse order", "a[1]b[2]c", {{5, 8}, {1, 4}}, "abc"},
      {"the whole output", "[report]", {{0, 8}}, ""},
      {"a range past the end is ignored", "short", {{2, 40}}, "short"},
  };
  for (const WithdrawnCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestScope scope("t");
    for (const auto& [begin, end] : c.withdrawn) {
      ASSERT_TRUE(scope.withdraw_thread_failure(nullptr, begin, end));
    }
    (void)scope.finish();
    EXPECT_EQ(scope.without_withdrawn(c.output), c.kept);
  }
}

TEST(TestScopeWithdrawn, AWithdrawnFailureNoLongerFailsTheTest) {
  TestScope scope("t");
  const FailureClaim* const first = reinterpret_cast<const FailureClaim*>(&scope);
  scope.record_thread_failure(FailureValue{"claimed by another test", {}}, first);
  scope.record_thread_failure(FailureValue{"its own", {}}, nullptr);
  EXPECT_TRUE(scope.withdraw_thread_failure(first, std::nullopt, 0));
  const std::optional<FailureValue> failure = scope.finish();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text, "its own");
  // Reported: too late to withdraw anything.
  EXPECT_FALSE(scope.withdraw_thread_failure(nullptr, 0, 1));
}

// On a thread whose own test has finished: the one running test, nobody
// when several run, the thread's own test (late) when none does.
TEST(TestScopeAttribution, AThreadWhoseTestEndedFollowsTheRunningTests) {
  std::thread([] {
    const std::shared_ptr<TestScope> own = start_test_scope("own", nullptr);
    const TestScopeGuard guard(own, ThreadRole::Helper);
    Attribution who = attribute_calling_thread();
    EXPECT_EQ(who.kind, Attribution::Kind::Test);
    EXPECT_EQ(who.test, own);
    EXPECT_FALSE(who.worker);
    (void)own->finish();

    EXPECT_EQ(attribute_calling_thread().kind, Attribution::Kind::Late);

    const std::shared_ptr<TestScope> second = start_test_scope("second", nullptr);
    who = attribute_calling_thread();
    EXPECT_EQ(who.kind, Attribution::Kind::Test);
    EXPECT_EQ(who.test, second);

    const std::shared_ptr<TestScope> first = start_test_scope("first", nullptr);
    who = attribute_calling_thread();
    EXPECT_EQ(who.kind, Attribution::Kind::Ambiguous);
    EXPECT_EQ(who.test, own);
    EXPECT_EQ(who.running, (std::vector<std::string_view>{"first", "second"}));
    EXPECT_EQ(ambiguity_note(who),
              "note: the thread came from test `own`, which had finished; the tests running "
              "were `first` and `second`\n");

    (void)second->finish();
    who = attribute_calling_thread();
    EXPECT_EQ(who.kind, Attribution::Kind::Test);
    EXPECT_EQ(who.test, first);
    (void)first->finish();
    EXPECT_EQ(attribute_calling_thread().kind, Attribution::Kind::Late);
  }).join();
}

TEST(InThisTest, RunsTheCallableInTheWrappingTestOnAnotherThread) {
  const std::shared_ptr<TestScope> scope = start_test_scope("wrapping", nullptr);
  std::function<std::string(int)> wrapped;
  std::thread([&] {
    const TestScopeGuard guard(scope, ThreadRole::Worker);
    wrapped = in_this_test([](int n) {
      const std::shared_ptr<TestScope> now = current_test_scope();
      return std::string(now ? now->name : "no test") + " " + std::to_string(n);
    });
  }).join();
  std::thread([&] {
    EXPECT_EQ(current_test_scope(), nullptr);
    EXPECT_EQ(wrapped(7), "wrapping 7");
    // The thread's own state is back afterwards.
    EXPECT_EQ(current_test_scope(), nullptr);
  }).join();
  // Nested in another test's thread, and a move-only callable.
  const std::shared_ptr<TestScope> other = start_test_scope("other", nullptr);
  std::thread([&] {
    const TestScopeGuard guard(other, ThreadRole::Worker);
    EXPECT_EQ(wrapped(8), "wrapping 8");
    EXPECT_EQ(current_test_scope(), other);
    auto owned = std::make_unique<int>(9);
    auto move_only = in_this_test([p = std::move(owned)] { return *p; });
    EXPECT_EQ(std::move(move_only)(), 9);
  }).join();
  (void)other->finish();
  (void)scope->finish();
}

TEST(InThisTest, WrappedWhereNoTestRunsTheCallableRunsAsItIs) {
  auto wrapped = in_this_test([] { return current_test_scope() == nullptr; });
  EXPECT_TRUE(wrapped());
}

}  // namespace
}  // namespace kalu_test
