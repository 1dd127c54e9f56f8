// The run of one test of the front, the suites' and the program's
// set-ups, and the tables of parameterised and typed suites.
#include "gtest/internal/definitions.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gtest/internal/assertions.h"
#include "kalu_test/check.hpp"
#include "kalu_test/fixture.hpp"
#include "kalu_test/running_test.hpp"
#include "test_state.hpp"

namespace testing {

namespace internal {

namespace {

// The parameter of the test running on this thread: GetParam() reads it
// while the fixture is made and the test runs.
thread_local const void* running_parameter = nullptr;

// The environments added before the run, in order. Process-wide because
// AddGlobalTestEnvironment is called from main or from static objects,
// before any test runs; read only after.
std::vector<std::unique_ptr<Environment>>& environments() {
  static std::vector<std::unique_ptr<Environment>> added;
  return added;
}

// A GTEST_SKIP in a set-up skips the tests that need it.
void skip_if_asked() {
  std::optional<std::string>& skip = test_state().skip_reason;
  if (!skip) return;
  const std::string reason = std::move(*skip);
  skip.reset();
  ::kalu_test::skip(reason);
}

// The program's environments, set up before the first test of each
// process that runs tests and torn down after its last.
struct Environments {
  Environments() {
    for (const auto& environment : environments()) {
      environment->SetUp();
      skip_if_asked();
    }
  }
  ~Environments() {
    for (auto it = environments().rbegin(); it != environments().rend(); ++it) (*it)->TearDown();
  }
  Environments(const Environments&) = delete;
  Environments& operator=(const Environments&) = delete;
};

}  // namespace

}  // namespace internal

}  // namespace testing

KALU_TEST_PROGRAM_FIXTURE(testing::internal::Environments);

namespace testing {

Test::Test() = default;
Test::~Test() = default;
void Test::SetUp() {}
void Test::TearDown() {}

bool Test::HasFatalFailure() { return internal::test_state().fatal_failures > 0; }
bool Test::HasNonfatalFailure() { return internal::test_state().nonfatal_failures > 0; }
bool Test::HasFailure() {
  return HasFatalFailure() || HasNonfatalFailure() || ::kalu_test::detail::calling_test_has_failed();
}
bool Test::IsSkipped() { return internal::test_state().skip_reason.has_value(); }

Environment::~Environment() = default;

Environment* AddGlobalTestEnvironment(Environment* environment) {
  if (environment != nullptr) internal::environments().emplace_back(environment);
  return environment;
}

namespace internal {

const void* current_parameter() noexcept { return running_parameter; }

void TestRunner::run(Test* (*make)(), const void* parameter) {
  TestState& state = test_state();
  state = TestState{};
  running_parameter = parameter;
  const std::unique_ptr<Test, void (*)(Test*)> test(make(), &destroy);
  try {
    if (state.fatal_failures == 0 && !state.skip_reason) {
      call_set_up(*test);
      if (state.fatal_failures == 0 && !state.skip_reason) call_body(*test);
    }
  } catch (...) {
    // An exception (or a failed check of the runner's own) ends the body;
    // the tear-down still runs, as after a fatal failure.
    call_tear_down(*test);
    running_parameter = nullptr;
    throw;
  }
  call_tear_down(*test);
  running_parameter = nullptr;
  // A skip counts only for a test that has not failed by then.
  if (state.skip_reason && state.fatal_failures == 0 && state.nonfatal_failures == 0 &&
      !::kalu_test::detail::calling_test_has_failed()) {
    const std::string reason = *state.skip_reason;
    ::kalu_test::skip(reason);
  }
}

void run_suite_set_up(void (*set_up)()) {
  set_up();
  skip_if_asked();
}

// The bounds of the section that TEST_P fills (see ParamTestEntry).
extern "C" {
extern const ParamTestEntry param_tests_begin[] __asm__("__start_kalu_test_gtest_param_tests")
    __attribute__((weak, visibility("hidden")));
extern const ParamTestEntry param_tests_end[] __asm__("__stop_kalu_test_gtest_param_tests")
    __attribute__((weak, visibility("hidden")));
}

std::vector<const ParamTestEntry*> param_tests_of(std::string_view suite) {
  std::vector<const ParamTestEntry*> found;
  if (param_tests_begin == nullptr || param_tests_end == nullptr) return found;
  for (const ParamTestEntry& entry : std::span(param_tests_begin, param_tests_end)) {
    if (suite == entry.suite) found.push_back(&entry);
  }
  return found;
}

std::string join_name(std::string_view prefix, std::string_view suite, std::string_view name,
                      std::string_view parameter) {
  std::string joined;
  if (!prefix.empty()) {
    joined += prefix;
    joined += '/';
  }
  joined += suite;
  joined += '.';
  joined += name;
  joined += '/';
  joined += parameter;
  return joined;
}

std::string typed_name(std::string_view prefix, std::string_view suite, std::string_view type_name,
                       std::string_view name) {
  std::string joined;
  if (!prefix.empty()) {
    joined += prefix;
    joined += '/';
  }
  joined += suite;
  joined += '/';
  joined += type_name;
  joined += '.';
  joined += name;
  return joined;
}

}  // namespace internal

}  // namespace testing
