// The run as the front's objects see it, fed by the runner's hooks: the
// catalogue of tests (made when the run's options are known), the
// listeners, and the results.
#include "gtest/internal/unit_test.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <unistd.h>

#include "entry/front_entry.hpp"
#include "execution/front_hooks.hpp"
#include "flags.hpp"
#include "kalu_test/temp_dir.hpp"
#include "platform/environment.hpp"
#include "scheduling/select_tests.hpp"

namespace testing {

// The one place that reaches into the front's objects.
struct ResultAccess {
  static void add_part(TestResult& result, TestPartResult part) {
    result.parts_.push_back(std::move(part));
  }
  static void clear(TestResult& result) { result.parts_.clear(); }
  static TestInfo& make_info(std::string_view full, std::string_view file, int line, bool ignored) {
    auto info = new TestInfo;  // owned by the catalogue, which lives as long as the process
    const std::size_t dot = full.find('.');
    info->full_name_ = std::string(full);
    info->suite_ = dot == std::string_view::npos ? std::string() : std::string(full.substr(0, dot));
    info->name_ = std::string(dot == std::string_view::npos ? full : full.substr(dot + 1));
    info->file_ = std::string(file);
    info->line_ = line;
    info->disabled_ = ignored && (info->suite_.starts_with("DISABLED_") ||
                                  info->name_.starts_with("DISABLED_"));
    return *info;
  }
  static const std::string& full_name(const TestInfo& info) { return info.full_name_; }
  static const std::string& suite_of(const TestInfo& info) { return info.suite_; }
  static bool disabled(const TestInfo& info) { return info.disabled_; }
  static void set_should_run(TestInfo& info, bool run) { info.should_run_ = run; }
  static TestResult& result(TestInfo& info) { return info.result_; }
  static TestSuite& make_suite(std::string_view name) {
    auto suite = new TestSuite;  // as for make_info
    suite->name_ = std::string(name);
    return *suite;
  }
  static void add_test(TestSuite& suite, TestInfo& info) { suite.tests_.push_back(&info); }
  static const std::vector<TestEventListener*>& listeners(const TestEventListeners& all) {
    return all.listeners_;
  }
};

namespace {

namespace front = kalu_test::gtest_front;

// Stands for the runner's console report in the listener list, and for the
// report file when one was asked for; their events are the runner's own
// business, so they ignore them here.
class StandIn final : public EmptyTestEventListener {};

// Everything the front knows about the program and its run. Process-wide,
// because UnitTest::GetInstance() is, and because the runner's hooks are
// plain functions; made on first use and never destroyed, since tests and
// listeners may still reach it while the process ends.
struct State {
  TestEventListeners listeners;
  std::vector<TestSuite*> suites;
  std::map<std::string, TestInfo*, std::less<>> by_name;
  bool catalogued = false;
  // The process arguments as InitGoogleTest saw them, before it took the
  // front's flags out (the runner parses these again when the run starts).
  std::optional<std::vector<std::string>> arguments;
  bool strict = false;  // the ready-made main: unknown options are errors
  std::string program;  // the program's name as it was started
  front::Flags flags;
  bool listing = false;
  bool passed = true;
  int seed = 0;
  std::string working_dir;
  std::chrono::steady_clock::time_point started{};
  std::int64_t start_ms = 0;
  std::int64_t elapsed_ms = 0;
  int iteration = 0;
  bool program_started = false;
  bool user_listeners = false;
  TestResult ad_hoc;
};

State& state() {
  static State* const instance = new State;
  return *instance;
}

// The test that runs on this thread, and the suite of the one that ran
// last in this process (for the suite events).
thread_local TestInfo* current_test = nullptr;
const TestSuite* last_suite = nullptr;

// Listeners are written for runs that tell them one thing at a time; tests
// on several workers reach them one at a time too. The same lock guards the
// results: in the runner's own process the verdict of a finished test is
// written on the thread that reads completions while workers run other
// tests, whose listeners may count the results. Recursive, because a check
// that fails inside a listener's event reports a part result from within
// that event, and a listener counts from within its events.
std::recursive_mutex& events_lock() {
  static std::recursive_mutex* const lock = new std::recursive_mutex;
  return *lock;
}

using Hold = std::lock_guard<std::recursive_mutex>;

const TestSuite* suite_named(std::string_view name) {
  for (const TestSuite* suite : state().suites) {
    if (name == suite->name()) return suite;
  }
  return nullptr;
}

template <class Event>
void to_each(Event event) {
  for (TestEventListener* listener : ResultAccess::listeners(state().listeners)) event(*listener);
}
template <class Event>
void to_each_in_reverse(Event event) {
  const auto& all = ResultAccess::listeners(state().listeners);
  for (auto it = all.rbegin(); it != all.rend(); ++it) event(**it);
}

void catalogue(const std::vector<const kalu_test::TestDescriptor*>& all,
               const kalu_test::RunOptions& options) {
  State& s = state();
  if (!s.catalogued) {
    s.catalogued = true;
    for (const kalu_test::TestDescriptor* test : all) {
      TestInfo& info = ResultAccess::make_info(test->name, test->source_path,
                                               static_cast<int>(test->start_line), test->ignore);
      s.by_name.emplace(ResultAccess::full_name(info), &info);
      TestSuite* suite = const_cast<TestSuite*>(suite_named(ResultAccess::suite_of(info)));
      if (suite == nullptr) {
        suite = &ResultAccess::make_suite(ResultAccess::suite_of(info));
        s.suites.push_back(suite);
      }
      ResultAccess::add_test(*suite, info);
    }
  }
  for (auto& entry : s.by_name) {
    const std::string& name = entry.first;
    TestInfo* info = entry.second;
    ResultAccess::clear(ResultAccess::result(*info));
    const bool wanted = !options.patterns || [&] {
      const kalu_test::PatternSelection& p = *options.patterns;
      const auto match = [&](const std::string& pattern) {
        return kalu_test::matches_wildcard(pattern, name);
      };
      return (p.wanted.empty() || std::any_of(p.wanted.begin(), p.wanted.end(), match)) &&
             std::none_of(p.refused.begin(), p.refused.end(), match);
    }();
    const bool runs_disabled = options.ignored != kalu_test::IgnoredSelection::Exclude;
    ResultAccess::set_should_run(*info, wanted && (runs_disabled || !ResultAccess::disabled(*info)));
  }
}

TestInfo* info_of(const kalu_test::TestDescriptor& test) {
  const auto found = state().by_name.find(test.name);
  return found == state().by_name.end() ? nullptr : found->second;
}

// The hooks, in the order a run reaches them.

std::optional<std::string> take_flags_hook(std::vector<std::string>& arguments,
                                           const kalu_test::Environment& env) {
  State& s = state();
  if (s.arguments) arguments = *s.arguments;
  if (!arguments.empty()) s.program = arguments.front();
  auto taken = front::take_flags(arguments, env);
  if (const auto* error = std::get_if<front::FlagError>(&taken)) return error->message;
  s.flags = std::get<front::Flags>(taken);
  if (!s.strict) front::keep_runner_arguments(arguments);
  return std::nullopt;
}

std::optional<std::string> adjust_options_hook(kalu_test::RunOptions& options,
                                               const std::vector<const kalu_test::TestDescriptor*>& all,
                                               const kalu_test::Environment& env) {
  State& s = state();
  if (auto error = front::apply_flags(s.flags, s.program, env, options)) return error->message;
  const TestEventListeners& listeners = s.listeners;
  if (listeners.default_xml_generator() == nullptr && s.flags.output) options.report_file.reset();
  if (s.flags.output && options.report_file) {
    // The report's folder is made when it is missing, as the flag promises;
    // one that cannot be made shows as the report file's own error.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(options.report_file->path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  }
  // Listeners that the program added watch process-wide state (what they
  // count, what they print): their tests run one at a time unless the
  // command line asks for workers.
  const bool printer_gone = listeners.default_result_printer() == nullptr;
  if ((s.user_listeners || printer_gone) && !options.test_threads) options.test_threads = 1;
  if (printer_gone) options.no_capture = true;
  catalogue(all, options);
  s.listing = options.list;
  s.seed = options.shuffle_seed ? static_cast<int>(*options.shuffle_seed) : 0;
  if (s.listing) return std::nullopt;
  const UnitTest& unit_test = *UnitTest::GetInstance();
  if (!s.program_started) {
    s.program_started = true;
    to_each([&](TestEventListener& l) { l.OnTestProgramStart(unit_test); });
  }
  to_each([&](TestEventListener& l) { l.OnTestIterationStart(unit_test, s.iteration); });
  to_each([&](TestEventListener& l) { l.OnEnvironmentsSetUpStart(unit_test); });
  to_each_in_reverse([&](TestEventListener& l) { l.OnEnvironmentsSetUpEnd(unit_test); });
  // What the listeners printed leaves this process now: the child that
  // runs the tests would otherwise inherit it, unwritten, and write it again.
  std::fflush(nullptr);
  return std::nullopt;
}

void test_starting_hook(const kalu_test::TestDescriptor& test) {
  const Hold hold(events_lock());
  TestInfo* info = info_of(test);
  current_test = info;
  if (info == nullptr) return;
  ResultAccess::clear(ResultAccess::result(*info));
  const TestSuite* suite = suite_named(info->test_suite_name());
  if (suite != last_suite) {
    if (last_suite != nullptr) {
      to_each_in_reverse([&](TestEventListener& l) {
        l.OnTestSuiteEnd(*last_suite);
        l.OnTestCaseEnd(*last_suite);
      });
    }
    last_suite = suite;
    if (suite != nullptr) {
      to_each([&](TestEventListener& l) {
        l.OnTestSuiteStart(*suite);
        l.OnTestCaseStart(*suite);
      });
    }
  }
  to_each([&](TestEventListener& l) { l.OnTestStart(*info); });
}

void test_ending_hook(const kalu_test::TestDescriptor&) {
  TestInfo* info = current_test;
  if (info == nullptr) return;
  const Hold hold(events_lock());
  to_each_in_reverse([&](TestEventListener& l) { l.OnTestEnd(*info); });
  current_test = nullptr;
}

void record_part(TestPartResult part) {
  TestInfo* info = current_test;
  if (info == nullptr) return;
  const Hold hold(events_lock());
  ResultAccess::add_part(ResultAccess::result(*info), part);
  to_each([&](TestEventListener& l) { l.OnTestPartResult(part); });
}

void failure_reported_hook(std::string_view message, kalu_test::SourcePosition at) {
  if (current_test == nullptr) return;
  const std::string file(at.file);
  record_part(TestPartResult(TestPartResult::kNonFatalFailure, file.c_str(),
                             static_cast<int>(at.line), std::string(message).c_str()));
  if (state().flags.break_on_failure) std::raise(SIGTRAP);
}

void test_finished_hook(const kalu_test::TestDescriptor& test, const kalu_test::TestOutcome& outcome) {
  TestInfo* info = info_of(test);
  if (info == nullptr) return;
  const Hold hold(events_lock());
  TestResult& result = ResultAccess::result(*info);
  ResultAccess::clear(result);
  const std::string file(test.source_path);
  const int line = static_cast<int>(test.start_line);
  if (kalu_test::is_failure(outcome)) {
    ResultAccess::add_part(result, TestPartResult(TestPartResult::kFatalFailure, file.c_str(), line,
                                                  "the test failed"));
  } else if (const auto* ignored = std::get_if<kalu_test::outcome::Ignored>(&outcome)) {
    if (ignored->skip_reason || !ResultAccess::disabled(*info)) {
      ResultAccess::add_part(result, TestPartResult(TestPartResult::kSkip, file.c_str(), line,
                                                    ignored->skip_reason.value_or("").c_str()));
    }
  }
}

constexpr kalu_test::FrontHooks hooks{
    &take_flags_hook,   &adjust_options_hook,    &test_starting_hook,
    &test_ending_hook,  &failure_reported_hook,  &test_finished_hook,
};

void install() {
  kalu_test::install_front_hooks(&hooks);
  State& s = state();
  if (s.working_dir.empty()) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) s.working_dir = buffer;
  }
}

void init(int* argc, char** argv, bool strict) {
  install();
  State& s = state();
  s.strict = strict;
  if (argc == nullptr || argv == nullptr) return;
  s.arguments.emplace(argv, argv + *argc);
  // The front's flags leave argv, as their documentation promises; the rest
  // stays, in order, for the program.
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (i > 0 && front::is_front_flag(argv[i])) continue;
    argv[kept++] = argv[i];
  }
  for (int i = kept; i < *argc; ++i) argv[i] = nullptr;
  *argc = kept;
}

int count_tests(bool (*counted)(const TestInfo&)) {
  const Hold hold(events_lock());
  int count = 0;
  for (const auto& [name, info] : state().by_name) count += counted(*info) ? 1 : 0;
  return count;
}

bool ran(const TestInfo& info) { return info.should_run() && !ResultAccess::disabled(info); }

}  // namespace

bool TestResult::Skipped() const {
  const Hold hold(events_lock());
  return !Failed() && std::any_of(parts_.begin(), parts_.end(),
                                  [](const TestPartResult& p) { return p.skipped(); });
}
bool TestResult::Failed() const {
  const Hold hold(events_lock());
  return std::any_of(parts_.begin(), parts_.end(), [](const TestPartResult& p) { return p.failed(); });
}
bool TestResult::HasFatalFailure() const {
  const Hold hold(events_lock());
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const TestPartResult& p) { return p.fatally_failed(); });
}
bool TestResult::HasNonfatalFailure() const {
  const Hold hold(events_lock());
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const TestPartResult& p) { return p.nonfatally_failed(); });
}

int TestSuite::successful_test_count() const {
  const Hold hold(events_lock());
  return static_cast<int>(std::count_if(tests_.begin(), tests_.end(), [](const TestInfo* t) {
    return ran(*t) && t->result()->Passed();
  }));
}
int TestSuite::skipped_test_count() const {
  const Hold hold(events_lock());
  return static_cast<int>(std::count_if(tests_.begin(), tests_.end(), [](const TestInfo* t) {
    return ran(*t) && t->result()->Skipped();
  }));
}
int TestSuite::failed_test_count() const {
  const Hold hold(events_lock());
  return static_cast<int>(std::count_if(tests_.begin(), tests_.end(), [](const TestInfo* t) {
    return t->result()->Failed();
  }));
}
int TestSuite::disabled_test_count() const {
  return static_cast<int>(std::count_if(tests_.begin(), tests_.end(), [](const TestInfo* t) {
    return ResultAccess::disabled(*t);
  }));
}
int TestSuite::test_to_run_count() const {
  return static_cast<int>(std::count_if(tests_.begin(), tests_.end(), [](const TestInfo* t) { return ran(*t); }));
}

TestEventListeners::TestEventListeners()
    : default_printer_(new StandIn), default_xml_(new StandIn) {
  listeners_.push_back(default_printer_);
  listeners_.push_back(default_xml_);
}

TestEventListeners::~TestEventListeners() {
  for (TestEventListener* listener : listeners_) delete listener;
}

void TestEventListeners::Append(TestEventListener* listener) {
  if (listener == nullptr) return;
  listeners_.push_back(listener);
  state().user_listeners = true;
}

TestEventListener* TestEventListeners::Release(TestEventListener* listener) {
  const auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  if (listener == nullptr || found == listeners_.end()) return nullptr;
  listeners_.erase(found);
  if (listener == default_printer_) default_printer_ = nullptr;
  if (listener == default_xml_) default_xml_ = nullptr;
  return listener;
}

UnitTest* UnitTest::GetInstance() {
  static UnitTest instance;
  return &instance;
}

TestEventListeners& UnitTest::listeners() { return state().listeners; }
const TestInfo* UnitTest::current_test_info() const { return current_test; }
const TestSuite* UnitTest::current_test_suite() const {
  return current_test != nullptr ? suite_named(current_test->test_suite_name()) : nullptr;
}
int UnitTest::random_seed() const { return state().seed; }
const char* UnitTest::original_working_dir() const { return state().working_dir.c_str(); }

int UnitTest::successful_test_suite_count() const {
  return static_cast<int>(std::count_if(state().suites.begin(), state().suites.end(),
                                        [](const TestSuite* s) { return s->should_run() && s->Passed(); }));
}
int UnitTest::failed_test_suite_count() const {
  return static_cast<int>(std::count_if(state().suites.begin(), state().suites.end(),
                                        [](const TestSuite* s) { return s->Failed(); }));
}
int UnitTest::total_test_suite_count() const { return static_cast<int>(state().suites.size()); }
int UnitTest::test_suite_to_run_count() const {
  return static_cast<int>(std::count_if(state().suites.begin(), state().suites.end(),
                                        [](const TestSuite* s) { return s->should_run(); }));
}
int UnitTest::successful_test_count() const {
  return count_tests([](const TestInfo& t) { return ran(t) && t.result()->Passed(); });
}
int UnitTest::skipped_test_count() const {
  return count_tests([](const TestInfo& t) { return ran(t) && t.result()->Skipped(); });
}
int UnitTest::failed_test_count() const {
  return count_tests([](const TestInfo& t) { return t.result()->Failed(); });
}
int UnitTest::disabled_test_count() const {
  return count_tests([](const TestInfo& t) { return ResultAccess::disabled(t); });
}
int UnitTest::total_test_count() const { return static_cast<int>(state().by_name.size()); }
int UnitTest::test_to_run_count() const { return count_tests(&ran); }
std::int64_t UnitTest::start_timestamp() const { return state().start_ms; }
std::int64_t UnitTest::elapsed_time() const { return state().elapsed_ms; }
bool UnitTest::Passed() const { return state().passed && failed_test_count() == 0; }
const TestSuite* UnitTest::GetTestSuite(int i) const {
  const auto& suites = state().suites;
  return i >= 0 && static_cast<std::size_t>(i) < suites.size() ? suites[static_cast<std::size_t>(i)]
                                                               : nullptr;
}
const TestResult& UnitTest::ad_hoc_test_result() const { return state().ad_hoc; }

int UnitTest::Run() {
  install();
  State& s = state();
  s.started = std::chrono::steady_clock::now();
  s.start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  bool passed = true;
  // The flags are read when the first run starts; a repeat count asks for
  // the whole run again, reports and all.
  for (std::int64_t round = 0;; ++round) {
    s.iteration = static_cast<int>(round);
    const bool this_passed = kalu_test::run_registered_tests_for_verdict();
    passed = passed && this_passed;
    if (s.listing) break;
    const UnitTest& unit_test = *this;
    to_each([&](TestEventListener& l) { l.OnEnvironmentsTearDownStart(unit_test); });
    to_each_in_reverse([&](TestEventListener& l) { l.OnEnvironmentsTearDownEnd(unit_test); });
    s.passed = passed;
    s.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - s.started)
                       .count();
    to_each_in_reverse([&](TestEventListener& l) { l.OnTestIterationEnd(unit_test, s.iteration); });
    if (s.flags.repeat >= 0 && round + 1 >= s.flags.repeat) break;
  }
  s.passed = passed;
  if (!s.listing && s.program_started) {
    to_each_in_reverse([&](TestEventListener& l) { l.OnTestProgramEnd(*this); });
  }
  return passed ? 0 : 1;
}

void InitGoogleTest(int* argc, char** argv) { init(argc, argv, false); }

void InitGoogleTest(int* argc, wchar_t** argv) {
  // Wide arguments are taken as the runner reads its own: from the
  // process's arguments; only the count and the front's flags change here.
  install();
  if (argc == nullptr || argv == nullptr) return;
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    const std::wstring_view wide(argv[i]);
    std::string narrow;
    for (wchar_t c : wide) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    if (i > 0 && front::is_front_flag(narrow)) continue;
    argv[kept++] = argv[i];
  }
  for (int i = kept; i < *argc; ++i) argv[i] = nullptr;
  *argc = kept;
}

void InitGoogleTest() { install(); }

std::string TempDir() {
  if (current_test != nullptr) return kalu_test::temp_dir().string() + "/";
  const char* root = std::getenv("TEST_TMPDIR");
  std::string dir = root != nullptr && *root != '\0' ? root : "/tmp";
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

namespace internal {

void ReportSuccess(const char* file, int line, const std::string& message) {
  record_part(TestPartResult(TestPartResult::kSuccess, file, line, message.c_str()));
}

void InitGoogleTestStrictly(int* argc, char** argv) { init(argc, argv, true); }

}  // namespace internal

}  // namespace testing

int RUN_ALL_TESTS() { return testing::UnitTest::GetInstance()->Run(); }
