#include "execution/terminate_hook.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "execution/test_failure.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace {

// Process-wide by nature: std::set_terminate has one handler per process,
// and removing the hook must restore the one it replaced.
std::terminate_handler replaced_handler = nullptr;
bool hook_installed = false;

[[noreturn]] void failure_hook() noexcept {
  lock_reports_for_good();
  // Nothing else may reach the descriptors from now on; a writer stuck in a
  // blocked write must not keep the process from aborting, though.
  (void)uncaptured_output_lock().try_lock_for(std::chrono::seconds(5));

  const std::shared_ptr<CaptureBuffer> buffer = take_capture();
  if (buffer) (void)write_to_fd(report_output_descriptor(), buffer->contents());

  const SourcePosition fallback =
      buffer && buffer->origin ? *buffer->origin : SourcePosition::current();
  bool foreign = false;
  const TestFailure failure = describe_current_exception(fallback, foreign);
  // The slot is empty now, so the report goes to standard error.
  report_failure_from(report_message(failure.value), failure.at, __builtin_return_address(0));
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
