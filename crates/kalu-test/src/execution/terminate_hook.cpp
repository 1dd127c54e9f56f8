#include "execution/terminate_hook.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "execution/capture.hpp"
#include "execution/crash_recorder.hpp"
#include "execution/shared_capture.hpp"
#include "platform/thread_identity.hpp"
#include "execution/failure_report.hpp"
#include "execution/forked_child.hpp"
#include "execution/test_failure.hpp"
#include "execution/test_scope.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace {

// Process-wide by nature: std::set_terminate has one handler per process,
// and removing the hook must restore the one it replaced.
std::terminate_handler replaced_handler = nullptr;
bool hook_installed = false;

// The failure being handled was reported when it was raised (a failed
// check) or caught. When that report is the latest one of this thread and
// sits in the thread's buffer, it moves from the captured output to standard
// error; otherwise it stays where it is. Either way it is written once.
void write_captured_output_and_reported_failure(const CaptureBuffer* buffer,
                                                const std::string& captured,
                                                std::uint64_t report) noexcept {
  const ReportPlacement placement = latest_report_placement();
  const bool movable = buffer != nullptr && placement.serial == report &&
                       placement.buffer == buffer && placement.end <= captured.size();
  const int out = report_output_descriptor();
  if (!movable) {
    (void)write_to_fd(out, captured);
    return;
  }
  const std::string_view all(captured);
  (void)write_to_fd(out, all.substr(0, placement.begin));
  (void)write_to_fd(out, all.substr(placement.end));
  (void)write_to_fd(report_error_descriptor(),
                    all.substr(placement.begin, placement.end - placement.begin));
}

// In a child that runs tests for the runner's parent, with the test's
// output in the shared area: the report joins the captured output, and the
// parent writes both where the report of the run has got to, then goes on.
[[noreturn]] void hand_over_to_parent(const CaptureBuffer& buffer) noexcept {
  const SourcePosition fallback = buffer.origin ? *buffer.origin : SourcePosition::current();
  bool foreign = false;
  const TestFailure failure = describe_current_exception(fallback, foreign);
  ReportPlacement placement = latest_report_placement();
  if (foreign || failure.report == 0) {
    (void)report_failure_from(report_message(failure.value), failure.at,
                              __builtin_return_address(0));
    placement = latest_report_placement();
  } else if (placement.serial != failure.report || placement.buffer != &buffer) {
    // Reported elsewhere (an earlier report, or standard error): nothing
    // to move out of the captured output.
    placement = ReportPlacement{};
  }
  (void)take_capture();
  shared_capture::record_end(RecordedEnd::TerminateHandedOver, crashing_test(), SIGABRT, 0,
                             current_thread_name(), current_thread_id(), nullptr, 0,
                             placement.begin, placement.end);
  std::abort();
}

[[noreturn]] void failure_hook() noexcept {
  lock_reports_for_good();
  // Nothing else may reach the descriptors from now on; a writer stuck in a
  // blocked write must not keep the process from aborting, though.
  // (In a forked child, such as a death check's, the only thread is this
  // one, and a lock held by another at the fork stays held.)
  if (!in_forked_child()) (void)uncaptured_output_lock().try_lock_for(std::chrono::seconds(5));

  if (const std::shared_ptr<CaptureBuffer> installed = detail::current_capture();
      installed && installed->is_shared() && shared_capture::recording()) {
    hand_over_to_parent(*installed);
  }

  std::shared_ptr<CaptureBuffer> buffer = take_capture();
  // A thread that outlived its test reports into the buffer of the test it
  // works for now (the one running test, or a test that handed it work):
  // that test's output is what goes out, with the report moved out of it.
  const ReportPlacement latest = latest_report_placement();
  if (latest.buffer != nullptr && latest.buffer != buffer.get()) {
    try {
      if (const std::shared_ptr<TestScope> scope = attribute_calling_thread().test) {
        if (scope->capture().get() == latest.buffer) buffer = scope->capture();
      }
    } catch (...) {
      // Out of memory: the thread's own buffer is all there is.
    }
  }
  std::string captured;
  if (buffer) {
    try {
      captured = buffer->contents();
    } catch (...) {
      // Out of memory: the captured output is lost, the report is not.
    }
  }

  const SourcePosition fallback =
      buffer && buffer->origin ? *buffer->origin : SourcePosition::current();
  bool foreign = false;
  const TestFailure failure = describe_current_exception(fallback, foreign);
  if (!foreign && failure.report != 0) {
    write_captured_output_and_reported_failure(buffer.get(), captured, failure.report);
  } else {
    (void)write_to_fd(report_output_descriptor(), captured);
    // The slot is empty now, so the report goes to standard error.
    (void)report_failure_from(report_message(failure.value), failure.at,
                              __builtin_return_address(0));
  }
  // In a child of the runner's parent, the bytes are out: the parent
  // reports the test as failed and goes on.
  shared_capture::record_end(RecordedEnd::Terminate, crashing_test(), SIGABRT, 0,
                             current_thread_name(), current_thread_id(), nullptr, 0, 0, 0);
  std::abort();
}

}  // namespace

void install_failure_hook() {
  if (hook_installed) return;
  replaced_handler = std::set_terminate(&failure_hook);
  hook_installed = true;
}

void remove_failure_hook() {
  if (!hook_installed) return;
  std::set_terminate(replaced_handler);
  hook_installed = false;
}

}  // namespace kalu_test
