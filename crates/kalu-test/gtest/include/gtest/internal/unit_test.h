// The program side of the compatible front: the run as one object
// (UnitTest), what it knows of each test (TestInfo, TestResult,
// TestPartResult), listeners that watch a run, and the entry points
// InitGoogleTest and RUN_ALL_TESTS.
//
// Where things happen. The process the user started reads the flags, runs
// the program's listeners' program and iteration events, and learns each
// test's verdict; the tests themselves run in a child process (or one per
// test, or in this process, as the isolation setting says), and the
// events of a test (its start, each failure, its end) reach the listeners
// there, on the test's own thread. A listener is copied into the child with
// the process, so what it counts there stays there.
#pragma once

#include <cstdint>
// A test file that calls strcmp and the like after including only the main
// header compiles, as it does against the original headers.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testing {

class TestSuite;
class TestInfo;
class UnitTest;

// One check's result within a test: a failure, a success that a test
// announced (SUCCEED), or a skip.
class TestPartResult {
 public:
  enum Type { kSuccess, kNonFatalFailure, kFatalFailure, kSkip };

  TestPartResult(Type type, const char* file_name, int line_number, const char* message)
      : type_(type),
        file_name_(file_name != nullptr ? file_name : ""),
        has_file_(file_name != nullptr),
        line_number_(line_number),
        message_(message != nullptr ? message : "") {}

  Type type() const { return type_; }
  // Null when the result has no source file.
  const char* file_name() const { return has_file_ ? file_name_.c_str() : nullptr; }
  // -1 when the line is not known.
  int line_number() const { return line_number_; }
  const char* summary() const { return message_.c_str(); }
  const char* message() const { return message_.c_str(); }
  bool passed() const { return type_ == kSuccess; }
  bool skipped() const { return type_ == kSkip; }
  bool failed() const { return type_ == kNonFatalFailure || type_ == kFatalFailure; }
  bool nonfatally_failed() const { return type_ == kNonFatalFailure; }
  bool fatally_failed() const { return type_ == kFatalFailure; }

 private:
  Type type_;
  std::string file_name_;
  bool has_file_;
  int line_number_;
  std::string message_;
};

// A key and a value that a test recorded about itself.
class TestProperty {
 public:
  TestProperty(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
  const char* key() const { return key_.c_str(); }
  const char* value() const { return value_.c_str(); }
  void SetValue(const std::string& value) { value_ = value; }

 private:
  std::string key_;
  std::string value_;
};

// What one test came to. In the process that ran it: every part result.
// In the process the user started: the verdict only (a failed test holds
// one failure part, a skipped one a skip part).
class TestResult {
 public:
  int total_part_count() const { return static_cast<int>(parts_.size()); }
  const TestPartResult& GetTestPartResult(int i) const { return parts_.at(static_cast<std::size_t>(i)); }
  int test_property_count() const { return static_cast<int>(properties_.size()); }
  const TestProperty& GetTestProperty(int i) const { return properties_.at(static_cast<std::size_t>(i)); }
  bool Passed() const { return !Skipped() && !Failed(); }
  bool Skipped() const;
  bool Failed() const;
  bool HasFatalFailure() const;
  bool HasNonfatalFailure() const;
  // Milliseconds; 0 where the run did not time the test.
  std::int64_t elapsed_time() const { return elapsed_ms_; }
  std::int64_t start_timestamp() const { return 0; }

 private:
  friend struct ResultAccess;
  std::vector<TestPartResult> parts_;
  std::vector<TestProperty> properties_;
  std::int64_t elapsed_ms_ = 0;
};

class TestInfo {
 public:
  const char* test_suite_name() const { return suite_.c_str(); }
  const char* test_case_name() const { return suite_.c_str(); }
  const char* name() const { return name_.c_str(); }
  // Null for a test that is not typed or not parameterised.
  const char* type_param() const { return type_param_.empty() ? nullptr : type_param_.c_str(); }
  const char* value_param() const { return value_param_.empty() ? nullptr : value_param_.c_str(); }
  const char* file() const { return file_.c_str(); }
  int line() const { return line_; }
  bool is_in_another_shard() const { return false; }
  bool should_run() const { return should_run_; }
  bool is_reportable() const { return true; }
  const TestResult* result() const { return &result_; }

 private:
  friend struct ResultAccess;
  std::string suite_;
  std::string name_;
  std::string full_name_;  // as the runner names it: Suite.Name
  std::string type_param_;
  std::string value_param_;
  std::string file_;
  int line_ = 0;
  bool disabled_ = false;
  bool should_run_ = true;
  TestResult result_;
};

class TestSuite {
 public:
  const char* name() const { return name_.c_str(); }
  const char* type_param() const { return nullptr; }
  bool should_run() const { return test_to_run_count() > 0; }
  int successful_test_count() const;
  int skipped_test_count() const;
  int failed_test_count() const;
  int reportable_disabled_test_count() const { return disabled_test_count(); }
  int disabled_test_count() const;
  int reportable_test_count() const { return total_test_count(); }
  int test_to_run_count() const;
  int total_test_count() const { return static_cast<int>(tests_.size()); }
  bool Passed() const { return !Failed(); }
  bool Failed() const { return failed_test_count() > 0; }
  std::int64_t elapsed_time() const { return 0; }
  std::int64_t start_timestamp() const { return 0; }
  const TestInfo* GetTestInfo(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < tests_.size() ? tests_[static_cast<std::size_t>(i)] : nullptr;
  }
  const TestResult& ad_hoc_test_result() const { return ad_hoc_; }

 private:
  friend struct ResultAccess;
  std::string name_;
  std::vector<TestInfo*> tests_;
  TestResult ad_hoc_;
};
using TestCase = TestSuite;

// Watches a run. Events that open something reach the listeners in the
// order they were appended; events that close something, in the reverse
// order.
class TestEventListener {
 public:
  virtual ~TestEventListener() = default;
  virtual void OnTestProgramStart(const UnitTest& unit_test) = 0;
  virtual void OnTestIterationStart(const UnitTest& unit_test, int iteration) = 0;
  virtual void OnEnvironmentsSetUpStart(const UnitTest& unit_test) = 0;
  virtual void OnEnvironmentsSetUpEnd(const UnitTest& unit_test) = 0;
  virtual void OnTestSuiteStart(const TestSuite& /*test_suite*/) {}
  virtual void OnTestCaseStart(const TestCase& /*test_case*/) {}
  virtual void OnTestStart(const TestInfo& test_info) = 0;
  virtual void OnTestDisabled(const TestInfo& /*test_info*/) {}
  virtual void OnTestPartResult(const TestPartResult& test_part_result) = 0;
  virtual void OnTestEnd(const TestInfo& test_info) = 0;
  virtual void OnTestSuiteEnd(const TestSuite& /*test_suite*/) {}
  virtual void OnTestCaseEnd(const TestCase& /*test_case*/) {}
  virtual void OnEnvironmentsTearDownStart(const UnitTest& unit_test) = 0;
  virtual void OnEnvironmentsTearDownEnd(const UnitTest& unit_test) = 0;
  virtual void OnTestIterationEnd(const UnitTest& unit_test, int iteration) = 0;
  virtual void OnTestProgramEnd(const UnitTest& unit_test) = 0;
};

// A listener that ignores every event: derive from it and override what
// you need.
class EmptyTestEventListener : public TestEventListener {
 public:
  void OnTestProgramStart(const UnitTest&) override {}
  void OnTestIterationStart(const UnitTest&, int) override {}
  void OnEnvironmentsSetUpStart(const UnitTest&) override {}
  void OnEnvironmentsSetUpEnd(const UnitTest&) override {}
  void OnTestSuiteStart(const TestSuite&) override {}
  void OnTestCaseStart(const TestCase&) override {}
  void OnTestStart(const TestInfo&) override {}
  void OnTestDisabled(const TestInfo&) override {}
  void OnTestPartResult(const TestPartResult&) override {}
  void OnTestEnd(const TestInfo&) override {}
  void OnTestSuiteEnd(const TestSuite&) override {}
  void OnTestCaseEnd(const TestCase&) override {}
  void OnEnvironmentsTearDownStart(const UnitTest&) override {}
  void OnEnvironmentsTearDownEnd(const UnitTest&) override {}
  void OnTestIterationEnd(const UnitTest&, int) override {}
  void OnTestProgramEnd(const UnitTest&) override {}
};

// The program's listeners. Append takes ownership; Release gives it back
// (and returns null for a listener that is not in the list).
//
// The default result printer stands for the runner's console report.
// Releasing it hands the console to the program's own listeners: the
// tests' output is then not captured but written as it happens, and the
// tests run one at a time, so that a listener's lines and the tests' own
// stay in order. The runner's report still prints its verdict lines.
// The default XML generator exists when --gtest_output=xml asked for a
// report file; releasing it drops the file.
class TestEventListeners {
 public:
  TestEventListeners();
  ~TestEventListeners();
  TestEventListeners(const TestEventListeners&) = delete;
  TestEventListeners& operator=(const TestEventListeners&) = delete;

  void Append(TestEventListener* listener);
  TestEventListener* Release(TestEventListener* listener);
  TestEventListener* default_result_printer() const { return default_printer_; }
  TestEventListener* default_xml_generator() const { return default_xml_; }

 private:
  friend struct ResultAccess;
  std::vector<TestEventListener*> listeners_;
  TestEventListener* default_printer_;
  TestEventListener* default_xml_;
};

class UnitTest {
 public:
  // The one instance, made on first use and never destroyed.
  static UnitTest* GetInstance();

  TestEventListeners& listeners();
  // The test running on the calling thread; null outside a test.
  const TestInfo* current_test_info() const;
  const TestSuite* current_test_suite() const;
  const TestSuite* current_test_case() const { return current_test_suite(); }
  // The shuffle seed of the run; 0 when the tests ran in name order.
  int random_seed() const;
  const char* original_working_dir() const;

  int successful_test_suite_count() const;
  int failed_test_suite_count() const;
  int total_test_suite_count() const;
  int test_suite_to_run_count() const;
  int successful_test_case_count() const { return successful_test_suite_count(); }
  int failed_test_case_count() const { return failed_test_suite_count(); }
  int total_test_case_count() const { return total_test_suite_count(); }
  int test_case_to_run_count() const { return test_suite_to_run_count(); }
  int successful_test_count() const;
  int skipped_test_count() const;
  int failed_test_count() const;
  int reportable_disabled_test_count() const { return disabled_test_count(); }
  int disabled_test_count() const;
  int reportable_test_count() const { return total_test_count(); }
  int total_test_count() const;
  int test_to_run_count() const;
  std::int64_t start_timestamp() const;
  std::int64_t elapsed_time() const;
  bool Passed() const;
  bool Failed() const { return !Passed(); }
  const TestSuite* GetTestSuite(int i) const;
  const TestCase* GetTestCase(int i) const { return GetTestSuite(i); }
  const TestResult& ad_hoc_test_result() const;

  // Runs the tests; see RUN_ALL_TESTS.
  int Run();

 private:
  UnitTest() = default;
};

// Takes the flags of this front (--gtest_...) out of the arguments, as
// their documentation says, and leaves everything else for the program.
// The runner's own options stay valid beside them.
void InitGoogleTest(int* argc, char** argv);
void InitGoogleTest(int* argc, wchar_t** argv);
void InitGoogleTest();

// The directory of the running test (the runner's temporary directory
// for it), with a final '/'.
std::string TempDir();

namespace internal {
// A success that a test announced (SUCCEED): its listeners' part result.
void ReportSuccess(const char* file, int line, const std::string& message);

// SUCCEED() << message.
struct SuccessSite {
  const char* file;
  int line;
  template <class Text>  // testing::Message
  void operator=(const Text& message) const {
    ReportSuccess(file, line, message.GetString());
  }
};
// The ready-made main takes its arguments strictly: an unknown option is an
// error there, where a main of the program's own leaves it to the program.
void InitGoogleTestStrictly(int* argc, char** argv);
}  // namespace internal

}  // namespace testing

// Runs every test and returns 0 when all passed, 1 otherwise (the run's
// reports are written either way). A bad command line or a failure of the
// runner itself ends the process with status 101.
int RUN_ALL_TESTS();
