// Which running test a thread works for.
//
// A test's worker installs the test's scope on its thread, and every thread
// started from a thread of the test inherits it (thread_interpose.cpp), with
// the capture buffer. A failure raised on one of those helper threads fails
// the test even when nobody joins the thread or looks at what it returned.
// Once the test has been reported its result can no longer change.
//
// A thread may outlive its test and go on working for later ones (a pool
// created lazily by whichever test needed it first). What such a thread
// writes or fails belongs, in this order: to the test that handed it the
// work it runs (in_this_test, a handed scope); to its own test while that
// runs; to the one test running when exactly one runs; to nobody when
// several run, which is announced on standard error and fails the run; and
// when no test runs any more, to its own test, as late output or a late
// failure on standard error.
//
// A failure raised off a test's worker is charged to the test it belongs to
// at once, and may still be claimed by the test whose worker catches it (a
// std::future, std::exception_ptr or std::packaged_task carried it there):
// it then leaves the first test, report and all, for the claimant.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "execution/capture.hpp"
#include "execution/run_test.hpp"

namespace kalu_test {

struct FailureClaim;

class TestScope {
 public:
  // `test_name` must outlive the scope: test names live for the whole
  // process, and so may the threads that hold the scope. `capture` is the
  // test's buffer, null when capture is off. `test_run_index` is the test's
  // index in the run, for crash records; nothing in unit tests.
  explicit TestScope(std::string_view test_name, std::shared_ptr<CaptureBuffer> capture = nullptr,
                     std::optional<std::size_t> test_run_index = std::nullopt)
      : name(test_name), run_index(test_run_index), capture_(std::move(capture)) {}
  TestScope(const TestScope&) = delete;
  TestScope& operator=(const TestScope&) = delete;

  // Counts a failure raised off the test's worker against the test. `claim`
  // (may be null) identifies it for withdraw_thread_failure.
  void record_thread_failure(const FailureValue& value, const FailureClaim* claim = nullptr);
  // Keeps a failure recorded against the test: one raised on a helper
  // thread, or one that a non-fatal check (or a fatal one built without
  // exceptions) recorded on any of its threads. The first one counts.
  void record_failure(const FailureValue& value);
  // Another test claimed the failure: it no longer counts here, and the
  // bytes [begin, end) of the test's output, its report, are not shown.
  // False when the test had already been reported.
  bool withdraw_thread_failure(const FailureClaim* claim, std::optional<std::size_t> begin,
                               std::size_t end);
  // The test is being reported: failures from now on are late, and the test
  // no longer counts as running. Returns the first failure recorded before
  // that that was not withdrawn.
  std::optional<FailureValue> finish();
  bool finished() const;
  // Whether a failure has been recorded against the test so far.
  bool has_failure() const;
  // The test's output as taken from its buffer, without the reports that
  // other tests claimed. Call after finish.
  std::string without_withdrawn(std::string output) const;

  std::shared_ptr<CaptureBuffer> capture() const noexcept { return capture_; }
  // True the first time it is asked: the caller announces that a thread of
  // the test wrote while nobody could tell for which test.
  bool first_ambiguous_output() noexcept { return !ambiguity_noted_.exchange(true); }

  // The test's directory (kalu_test::temp_dir()): `make` runs on the first
  // call only, under the scope's lock, so that threads of the test asking
  // at once get one directory. Its result (a path or an errno) is returned;
  // a failure is not kept, the next call tries again.
  std::variant<std::string, int> temp_dir(std::variant<std::string, int> (*make)(std::string_view));
  // The directory when one was made.
  std::optional<std::string> made_temp_dir() const;

  const std::string_view name;
  // The test's index in the run, for crash records; nothing in unit tests.
  const std::optional<std::size_t> run_index;

 private:
  friend struct ScopeRegistry;
  struct Charged {
    FailureValue value;
    const FailureClaim* claim;
  };
  const std::shared_ptr<CaptureBuffer> capture_;
  mutable std::mutex mutex_;
  std::vector<Charged> charged_;
  std::vector<std::pair<std::size_t, std::size_t>> withdrawn_;
  std::string temp_dir_;
  bool finished_ = false;
  bool running_ = false;
  std::atomic<bool> ambiguity_noted_{false};
};

// Makes a scope for a test that starts now: it counts as running until
// its finish().
std::shared_ptr<TestScope> start_test_scope(
    std::string_view test_name, std::shared_ptr<CaptureBuffer> capture,
    std::optional<std::size_t> run_index = std::nullopt);

enum class ThreadRole { Worker, Helper };

// Installs `scope` on the calling thread for the guard's lifetime. The
// guard owns the reference; the thread's slot only points at it, so that a
// thread that never has a scope registers no thread-exit destructor for it.
class TestScopeGuard {
 public:
  TestScopeGuard(std::shared_ptr<TestScope> scope, ThreadRole role);
  ~TestScopeGuard();
  TestScopeGuard(const TestScopeGuard&) = delete;
  TestScopeGuard& operator=(const TestScopeGuard&) = delete;

 private:
  std::shared_ptr<TestScope> scope_;
};

// The scope of the calling thread (the handed one while the thread runs
// handed work), or null.
std::shared_ptr<TestScope> current_test_scope() noexcept;
// Whether the calling thread has a scope; cheap, for the thread-creation path.
bool in_test_scope() noexcept;
// The run index of the calling thread's scope. Async-signal-safe: it only
// reads what the thread itself installed.
std::optional<std::size_t> current_scope_run_index() noexcept;

// Whom what the calling thread writes or fails now belongs to.
struct Attribution {
  enum class Kind {
    None,       // the thread has no scope: it belongs to no test
    Test,       // `test`, which is running
    Late,       // no test runs; `test` is the thread's own, finished
    Ambiguous,  // several tests run and the thread's own, `test`, finished
  };
  Kind kind = Kind::None;
  std::shared_ptr<TestScope> test;
  // Test: the calling thread is the test's own worker.
  bool worker = false;
  // Ambiguous: the names of the running tests.
  std::vector<std::string_view> running;
};
Attribution attribute_calling_thread();

// The lines that announce, on standard error, a write or a failure that
// nobody can tell the test of (an Ambiguous attribution). `what` is
// "wrote output" or "failed".
std::string ambiguity_heading(std::string_view what, std::string_view follows);
std::string ambiguity_note(const Attribution& who);

// Where what a thread writes goes once the buffer of its test is closed:
// the running test's buffer when one test runs; with several, nowhere that
// belongs to a test (`ambiguous`), and `announce` holds the lines to write
// first (the first time for the thread's test); with none, the thread's
// own late output.
struct OrphanOutput {
  std::shared_ptr<CaptureBuffer> buffer;
  bool ambiguous = false;
  std::string announce;
};
OrphanOutput orphan_output_destination();

// Shared by every copy of a TestFailure raised off the worker of the test
// it counts for, or raised when nobody could tell its test: lets the test
// whose worker catches it claim it.
struct FailureClaim {
  FailureClaim() = default;
  FailureClaim(const FailureClaim&) = delete;
  FailureClaim& operator=(const FailureClaim&) = delete;
  // A held failure that nobody claimed is announced when its last copy goes.
  ~FailureClaim();

  // The test charged when the failure was raised; null when it is held.
  std::shared_ptr<TestScope> charged;
  // Where the report went in the charged test's output, if it went there.
  std::optional<std::size_t> begin;
  std::size_t end = 0;
  // The whole report, backtrace or note included.
  std::string report;
  // Held: nobody could tell the test; the report was not written yet, and
  // `note` holds the note that names the tests.
  bool held = false;
  std::string note;
  // Claimed, or (held) announced: nothing more happens to it.
  std::atomic<bool> settled{false};
};

// Keeps a held failure for the end of the run.
void remember_held_failure(const std::shared_ptr<FailureClaim>& claim);

// Announces a held failure on standard error, once, and counts it as a
// late failure of the run.
void announce_held_failure(FailureClaim& claim) noexcept;

// Call on a test's worker for a failure caught at the test's boundary: a
// failure raised for another test (or held) becomes this test's; its report
// moves to this test's output.
void claim_failure(const std::shared_ptr<FailureClaim>& claim, const std::shared_ptr<TestScope>& mine) noexcept;

// Call on the failing thread when a failure is raised (a failed check) or
// leaves a helper thread: on a helper thread it counts against the test.
void note_raised_failure(const FailureValue& value, const std::shared_ptr<FailureClaim>& claim = nullptr);

// Records a failure against the calling thread's test without ending
// anything: the test goes on and fails when it ends. The report has been
// written already. A thread that works for no test has no test to fail:
// the failure counts against the run, as a late one does.
void note_recorded_failure(const FailureValue& value);

// Call in a catch handler where a failure leaves a thread that is not a
// test's worker: reports it unless that already happened when it was raised,
// counts it against the thread's test, and returns it as a TestFailure.
std::exception_ptr end_thread_by_failure() noexcept;

// A failure report could not become part of its test's output because the
// test had been reported. Counted for the end of the run; once the run has
// ended, the process ends at once with status 101.
void count_late_failure() noexcept;

// The run is over: announces the held failures nobody claimed and returns
// how many late failures there were. From now on a late failure ends the
// process at once with status 101.
std::size_t end_of_run_late_failures() noexcept;

// Handing work to another thread (kalu_test/in_this_test.hpp): the state of
// the calling thread's slots, swapped for a handed test's and back.
struct ThreadSlots {
  std::shared_ptr<CaptureBuffer> capture;
  const std::shared_ptr<TestScope>* scope = nullptr;
  ThreadRole role = ThreadRole::Worker;
};
ThreadSlots exchange_thread_slots(ThreadSlots slots) noexcept;

}  // namespace kalu_test
