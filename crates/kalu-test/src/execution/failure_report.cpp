#include "execution/failure_report.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "platform/environment.hpp"
#include "platform/backtrace.hpp"
#include "execution/capture.hpp"
#include "execution/shared_capture.hpp"
#include "execution/forked_child.hpp"
#include "execution/front_hooks.hpp"
#include "execution/process_end.hpp"
#include "execution/test_scope.hpp"
#include "platform/report_descriptors.hpp"
#include "platform/thread_identity.hpp"

namespace kalu_test {
namespace {

// Process-wide: concurrent failures on different threads must not interleave
// their reports on standard error, and the failure hook must be able to stop
// every other reporter for good.
std::timed_mutex report_lock;
// Per thread: lets the failure hook, which keeps the lock, still report.
thread_local bool report_lock_held = false;

// Process-wide: exactly one report of a run carries the backtrace note.
std::atomic<bool> note_printed{false};

// Process-wide: reports are numbered so that the failure hook can tell
// whether the failure it is handling was already reported.
std::atomic<std::uint64_t> report_serials{0};
// Per thread: where the thread's latest report went.
thread_local ReportPlacement latest_placement;

// Process-wide: the backtrace setting is read once. -1 until then.
std::atomic<int> configured_mode{-1};

BacktraceMode mode_from_setting(const std::optional<std::string>& value) {
  if (!value || *value == "0") return BacktraceMode::None;
  if (*value == "full") return BacktraceMode::Full;
  return BacktraceMode::Short;
}

// A report is composed here first, so that it normally reaches its
// destination in one write without touching the heap.
class FixedText {
 public:
  void add(std::string_view text) noexcept {
    if (overflow_ || text.size() > sizeof data_ - size_) {
      overflow_ = true;
      return;
    }
    text.copy(data_ + size_, text.size());
    size_ += text.size();
  }
  void add(unsigned long long number) noexcept {
    char digits[24];
    add(std::string_view(digits,
                         std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
  }
  void add_signed(long number) noexcept {
    char digits[24];
    add(std::string_view(digits,
                         std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
  }
  bool overflow() const noexcept { return overflow_; }
  std::string_view text() const noexcept { return {data_, size_}; }

 private:
  char data_[512];
  std::size_t size_ = 0;
  bool overflow_ = false;
};

template <class Text>
void compose(Text& out, std::string_view thread_name, long thread_id, SourcePosition at,
             std::string_view message) {
  out.add("\nthread '");
  out.add(thread_name);
  out.add("' (");
  out.add_signed(thread_id);
  out.add(") panicked at ");
  out.add(at.file);
  out.add(":");
  out.add(static_cast<unsigned long long>(at.line));
  out.add(":");
  out.add(static_cast<unsigned long long>(at.column));
  out.add(":\n");
  out.add(message);
  out.add("\n");
}

class GrowingText {
 public:
  void add(std::string_view text) { text_ += text; }
  void add(unsigned long long number) {
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  }
  void add_signed(long number) {
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The report of a failure on a thread whose test has already been reported
// goes to standard error, after this line.
void write_late_heading(std::string_view test_name) noexcept {
  const int err = report_error_descriptor();
  const std::string_view lead = "error: a thread of test `";
  const std::string_view tail = "` failed after the test was reported:\n";
  (void)(write_to_fd(err, lead) && write_to_fd(err, test_name) && write_to_fd(err, tail));
}

// Appends the report to `buffer`; false when the buffer is closed (its test
// has handed its output on) or out of memory.
bool append_report(CaptureBuffer& buffer, std::string_view report, std::string_view tail,
                   ReportPlacement& placement) noexcept {
  try {
    if (const auto at = buffer.append(report, tail)) {
      placement.buffer = &buffer;
      placement.begin = *at;
      placement.end = *at + report.size() + tail.size();
      return true;
    }
  } catch (...) {
    // Out of memory: the report still has to go somewhere.
  }
  return false;
}

void write_late(std::string_view test_name, std::string_view report,
                std::string_view tail) noexcept {
  write_late_heading(test_name);
  (void)write_to_fd(report_error_descriptor(), report);
  (void)write_to_fd(report_error_descriptor(), tail);
  count_late_failure();
}

// Into the buffer of the test the failure belongs to (see test_scope.hpp)
// while that test runs, else to standard error. With `claim`, a failure
// raised off the worker of its test can be claimed later, and one that
// nobody can tell the test of is held there instead of written.
ReportPlacement deliver(std::string_view report, std::string_view tail, bool to_standard_error,
                        std::shared_ptr<FailureClaim>* claim) noexcept {
  ReportPlacement placement;
  Attribution who;
  if (!to_standard_error) {
    try {
      who = attribute_calling_thread();
    } catch (...) {
      // Out of memory: reported as from a thread of no test.
    }
  }
  const auto make_claim = [&](std::shared_ptr<TestScope> charged) noexcept {
    if (claim == nullptr) return;
    try {
      auto made = std::make_shared<FailureClaim>();
      made->report.reserve(report.size() + tail.size());
      made->report.append(report).append(tail);
      made->charged = std::move(charged);
      if (made->charged && placement.buffer != nullptr) {
        made->begin = placement.begin;
        made->end = placement.end;
      }
      *claim = std::move(made);
    } catch (...) {
      // Out of memory: the failure stays with the test it was charged to.
    }
  };
  switch (who.kind) {
    case Attribution::Kind::Test: {
      // The thread's own test: its own slot, which the failure hook empties
      // so that the report it writes goes to standard error.
      const bool own = who.test == current_test_scope();
      if (const std::shared_ptr<CaptureBuffer> buffer =
              own ? detail::current_capture() : who.test->capture()) {
        if (!append_report(*buffer, report, tail, placement)) {
          write_late(who.test->name, report, tail);
          return placement;
        }
      } else {
        (void)write_to_fd(report_error_descriptor(), report);
        (void)write_to_fd(report_error_descriptor(), tail);
      }
      if (!who.worker) make_claim(who.test);
      return placement;
    }
    case Attribution::Kind::Late:
      write_late(who.test->name, report, tail);
      return placement;
    case Attribution::Kind::Ambiguous:
      if (claim != nullptr) {
        make_claim(nullptr);
        if (*claim) {
          try {
            (*claim)->held = true;
            (*claim)->note = ambiguity_note(who);
            remember_held_failure(*claim);
            return placement;
          } catch (...) {
            (*claim)->held = false;
          }
        }
      }
      try {
        std::string text = ambiguity_heading("failed", ":");
        text.append(report).append(tail).append(ambiguity_note(who));
        (void)write_to_fd(report_error_descriptor(), text);
      } catch (...) {
        (void)write_to_fd(report_error_descriptor(), report);
      }
      count_late_failure();
      return placement;
    case Attribution::Kind::None:
      break;
  }
  const std::shared_ptr<CaptureBuffer> buffer =
      to_standard_error ? nullptr : detail::current_capture();
  if (buffer) {
    if (append_report(*buffer, report, tail, placement)) return placement;
    // Closed: the test has handed its output on.
    write_late(buffer->owner, report, tail);
    return placement;
  }
  (void)write_to_fd(report_error_descriptor(), report);
  (void)write_to_fd(report_error_descriptor(), tail);
  return placement;
}

std::uint64_t emit_report(std::string_view message, SourcePosition at, const void* failure_site,
                          bool to_standard_error,
                          std::shared_ptr<FailureClaim>* claim = nullptr) noexcept {
  if (const FrontHooks* front = front_hooks(); front != nullptr && front->failure_reported) {
    try {
      front->failure_reported(message, at);
    } catch (...) {
      // A front's observer of failures has no test to fail for its own.
    }
  }
  const std::string_view name = current_thread_name();
  const long id = current_thread_id();
  FixedText fixed;
  compose(fixed, name, id, at, message);
  std::string grown;
  std::string tail;
  try {
    if (fixed.overflow()) {
      GrowingText text;
      compose(text, name, id, at, message);
      grown = text.take();
    }
    const BacktraceMode mode = backtrace_mode();
    if (mode != BacktraceMode::None) {
      tail = render_backtrace(mode, failure_site);
    } else if (!note_printed.exchange(true) && shared_capture::claim_backtrace_note()) {
      tail = backtrace_note;
    }
  } catch (...) {
    // Out of memory while composing: the fixed part is all there is.
  }

  std::unique_lock<std::timed_mutex> lock(report_lock, std::defer_lock);
  // A forked child has only the thread that forked; the lock may belong to
  // one that stayed behind.
  if (!report_lock_held && !in_forked_child()) lock.lock();
  ReportPlacement placement =
      deliver(fixed.overflow() ? std::string_view(grown) : fixed.text(), tail, to_standard_error,
              claim);
  placement.serial = report_serials.fetch_add(1) + 1;
  latest_placement = placement;
  return placement.serial;
}

}  // namespace

void configure_failure_reports(const Environment& env) {
  if (configured_mode.load() >= 0) return;
  const BacktraceMode mode = mode_from_setting(env.raw(settings::backtrace));
  int unset = -1;
  configured_mode.compare_exchange_strong(unset, static_cast<int>(mode));
}

BacktraceMode backtrace_mode() {
  if (configured_mode.load() < 0) configure_failure_reports(ProcessEnvironment{});
  return static_cast<BacktraceMode>(configured_mode.load());
}

std::string format_failure_report(std::string_view thread_name, long thread_id,
                                  SourcePosition at, std::string_view message) {
  GrowingText text;
  compose(text, thread_name, thread_id, at, message);
  return text.take();
}

// Never inlined: its return address is the failure site. Never left by a
// tail call either, which optimised builds otherwise make of the call below:
// its frame would vanish, and a full backtrace would show the failure
// coming from an unnamed address inside the runner instead of from here.
[[gnu::noinline]] void report_failure(std::string_view message, SourcePosition at) {
  (void)report_failure_from(message, at, __builtin_return_address(0));
  asm volatile("");
}

std::uint64_t report_failure_from(std::string_view message, SourcePosition at,
                                  const void* failure_site) noexcept {
  return emit_report(message, at, failure_site, false);
}

std::uint64_t report_raised_failure(std::string_view message, SourcePosition at,
                                    const void* failure_site,
                                    std::shared_ptr<FailureClaim>& claim) noexcept {
  return emit_report(message, at, failure_site, false, &claim);
}

ReportPlacement latest_report_placement() noexcept { return latest_placement; }

void lock_reports_for_good() noexcept {
  if (report_lock_held) return;
  // A reporter stuck in a blocked write must not keep the process from
  // aborting; after a while the hook goes ahead without the lock. In a
  // forked child nobody else reports, and a thread that held the lock at the
  // fork is not there to give it back.
  if (!in_forked_child()) (void)report_lock.try_lock_for(std::chrono::seconds(5));
  report_lock_held = true;
}

[[gnu::noinline]] void runner_failure(std::string_view message, SourcePosition at) {
  (void)emit_report(message, at, __builtin_return_address(0), true);
  // Everything owed to the streams goes out before the process ends at once.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  end_process(101);
}

namespace testing_support {
void reset_failure_reports(std::optional<BacktraceMode> mode, bool printed) {
  configured_mode.store(mode ? static_cast<int>(*mode) : -1);
  note_printed.store(printed);
}
}  // namespace testing_support

}  // namespace kalu_test
