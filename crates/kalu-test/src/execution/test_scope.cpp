#include "execution/test_scope.hpp"

#include "kalu_test/running_test.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <exception>
#include <iostream>
#include <functional>
#include <utility>

#include <cxxabi.h>
#include <unistd.h>

#include "platform/backtrace.hpp"
#include "execution/capture.hpp"
#include "execution/forked_child.hpp"
#include "execution/process_end.hpp"
#include "execution/test_failure.hpp"
#include "platform/report_descriptors.hpp"
#include "kalu_test/in_this_test.hpp"
#include "kalu_test/runner.hpp"

namespace kalu_test {

// The tests running now: started and not yet finished. Process-wide by
// nature: a thread that outlived its test asks it which test to write for.
struct ScopeRegistry {
  std::mutex lock;
  std::vector<std::shared_ptr<TestScope>> running;

  void add(const std::shared_ptr<TestScope>& scope) {
    std::lock_guard guard(lock);
    running.push_back(scope);
    scope->running_ = true;
  }
  void remove(TestScope& scope) noexcept {
    std::lock_guard guard(lock);
    for (auto it = running.begin(); it != running.end(); ++it) {
      if (it->get() == &scope) {
        running.erase(it);
        break;
      }
    }
  }
};

namespace {

// Never destroyed: threads of abandoned tests (fail-fast) may still ask it
// while the process ends.
ScopeRegistry& registry = *new ScopeRegistry;

// Per thread by nature: each thread works for at most one test at a time.
// Points at the installing guard's reference (or a handed test's).
thread_local const std::shared_ptr<TestScope>* scope_slot = nullptr;
thread_local ThreadRole scope_role = ThreadRole::Worker;

// Process-wide: a late failure belongs to no test that can still be
// reported, only to the run, whose verdict the entry reads at the end.
std::atomic<std::size_t> late_failures{0};
std::atomic<bool> run_over{false};

// Process-wide: failures held because nobody could tell their test, to be
// announced at the end of the run if nobody claims them before.
std::mutex held_lock;
std::vector<std::weak_ptr<FailureClaim>> held_claims;

std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += '`';
    text += names[i];
    text += '`';
  }
  return text;
}

void write_error(std::string_view text) noexcept {
  (void)write_to_fd(report_error_descriptor(), text);
}

}  // namespace

void TestScope::record_failure(const FailureValue& value) { record_thread_failure(value, nullptr); }

void TestScope::record_thread_failure(const FailureValue& value, const FailureClaim* claim) {
  std::lock_guard lock(mutex_);
  if (!finished_) charged_.push_back(Charged{value, claim});
}

bool TestScope::withdraw_thread_failure(const FailureClaim* claim, std::optional<std::size_t> begin,
                                        std::size_t end) {
  std::lock_guard lock(mutex_);
  if (finished_) return false;
  for (auto it = charged_.begin(); it != charged_.end(); ++it) {
    if (it->claim == claim) {
      charged_.erase(it);
      break;
    }
  }
  if (begin) withdrawn_.emplace_back(*begin, end);
  return true;
}

std::optional<FailureValue> TestScope::finish() {
  std::optional<FailureValue> first;
  bool was_running = false;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    was_running = std::exchange(running_, false);
    if (!charged_.empty()) first = std::move(charged_.front().value);
    charged_.clear();
  }
  if (was_running) registry.remove(*this);
  return first;
}

bool TestScope::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::string TestScope::without_withdrawn(std::string output) const {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  {
    std::lock_guard lock(mutex_);
    ranges = withdrawn_;
  }
  if (ranges.empty()) return output;
  std::sort(ranges.begin(), ranges.end());
  std::string kept;
  std::size_t from = 0;
  for (const auto& [begin, end] : ranges) {
    if (begin < from || end > output.size()) continue;
    kept.append(output, from, begin - from);
    from = end;
  }
  kept.append(output, from);
  return kept;
}

std::shared_ptr<TestScope> start_test_scope(std::string_view test_name,
                                            std::shared_ptr<CaptureBuffer> capture,
                                            std::optional<std::size_t> run_index) {
  auto scope = std::make_shared<TestScope>(test_name, std::move(capture), run_index);
  registry.add(scope);
  return scope;
}

std::variant<std::string, int> TestScope::temp_dir(
    std::variant<std::string, int> (*make)(std::string_view)) {
  std::lock_guard lock(mutex_);
  if (!temp_dir_.empty()) return temp_dir_;
  std::variant<std::string, int> made = make(name);
  if (const auto* path = std::get_if<std::string>(&made)) temp_dir_ = *path;
  return made;
}

std::optional<std::string> TestScope::made_temp_dir() const {
  std::lock_guard lock(mutex_);
  if (temp_dir_.empty()) return std::nullopt;
  return temp_dir_;
}

TestScopeGuard::TestScopeGuard(std::shared_ptr<TestScope> scope, ThreadRole role)
    : scope_(std::move(scope)) {
  assert(scope_slot == nullptr && "a thread works for one test at a time");
  scope_slot = &scope_;
  scope_role = role;
}

TestScopeGuard::~TestScopeGuard() { scope_slot = nullptr; }

std::shared_ptr<TestScope> current_test_scope() noexcept {
  return scope_slot != nullptr ? *scope_slot : nullptr;
}

bool in_test_scope() noexcept { return scope_slot != nullptr; }

std::optional<std::size_t> current_scope_run_index() noexcept {
  if (scope_slot == nullptr || !*scope_slot) return std::nullopt;
  return (*scope_slot)->run_index;
}

Attribution attribute_calling_thread() {
  Attribution who;
  if (scope_slot == nullptr || !*scope_slot || in_forked_child()) return who;
  const std::shared_ptr<TestScope>& own = *scope_slot;
  if (!own->finished()) {
    who.kind = Attribution::Kind::Test;
    who.test = own;
    who.worker = scope_role == ThreadRole::Worker;
    return who;
  }
  std::lock_guard lock(registry.lock);
  if (registry.running.size() == 1) {
    who.kind = Attribution::Kind::Test;
    who.test = registry.running.front();
    return who;
  }
  who.test = own;
  if (registry.running.empty()) {
    who.kind = Attribution::Kind::Late;
    return who;
  }
  who.kind = Attribution::Kind::Ambiguous;
  for (const auto& scope : registry.running) who.running.push_back(scope->name);
  std::sort(who.running.begin(), who.running.end());
  return who;
}

std::string ambiguity_heading(std::string_view what, std::string_view follows) {
  std::string text = "error: a thread ";
  text += what;
  text += " while several tests were running, and nobody can tell which test it belongs to";
  text += follows;
  text += '\n';
  return text;
}

std::string ambiguity_note(const Attribution& who) {
  std::string text = "note: the thread came from test `";
  if (who.test) text += who.test->name;
  text += "`, which had finished; the tests running were ";
  text += quoted_list(who.running);
  text += '\n';
  return text;
}

OrphanOutput orphan_output_destination() {
  OrphanOutput where;
  Attribution who = attribute_calling_thread();
  switch (who.kind) {
    case Attribution::Kind::Test:
      where.buffer = who.test->capture();
      break;
    case Attribution::Kind::Ambiguous:
      where.ambiguous = true;
      if (who.test->first_ambiguous_output()) {
        where.announce = ambiguity_heading("wrote output", "; it follows on standard error") +
                         ambiguity_note(who);
      }
      break;
    case Attribution::Kind::None:
    case Attribution::Kind::Late:
      break;
  }
  return where;
}

FailureClaim::~FailureClaim() {
  if (held) announce_held_failure(*this);
}

void announce_held_failure(FailureClaim& claim) noexcept {
  if (claim.settled.exchange(true)) return;
  try {
    write_error(ambiguity_heading("failed", ":"));
  } catch (...) {
    write_error("error: a thread failed while several tests were running:\n");
  }
  write_error(claim.report);
  write_error(claim.note);
  count_late_failure();
}

void claim_failure(const std::shared_ptr<FailureClaim>& claim,
                   const std::shared_ptr<TestScope>& mine) noexcept {
  if (!claim || !mine || claim->charged == mine) return;
  if (claim->settled.exchange(true)) return;
  bool moves = claim->held;
  if (claim->charged) {
    // The report left the charged test's output only if the test has not
    // been reported yet; it belongs here either way.
    (void)claim->charged->withdraw_thread_failure(claim.get(), claim->begin, claim->end);
    moves = claim->begin.has_value();
  }
  if (!moves) return;
  if (const std::shared_ptr<CaptureBuffer> buffer = detail::current_capture()) {
    try {
      if (buffer->append(claim->report)) return;
    } catch (...) {
      // Out of memory: standard error still shows it.
    }
  }
  write_error(claim->report);
}

void note_raised_failure(const FailureValue& value, const std::shared_ptr<FailureClaim>& claim) {
  // The worker's own failures reach the test through its function's result.
  if (claim && claim->charged) {
    claim->charged->record_thread_failure(value, claim.get());
    return;
  }
  if (scope_slot != nullptr && *scope_slot && scope_role == ThreadRole::Helper) {
    const Attribution who = attribute_calling_thread();
    if (who.kind == Attribution::Kind::Test) who.test->record_thread_failure(value);
  }
}

bool TestScope::has_failure() const {
  std::lock_guard lock(mutex_);
  return !charged_.empty();
}

namespace detail {
bool calling_test_has_failed() noexcept {
  try {
    const Attribution who = attribute_calling_thread();
    return who.kind == Attribution::Kind::Test && who.test->has_failure();
  } catch (...) {
    return false;  // could not tell: as before any failure
  }
}
}  // namespace detail

void note_recorded_failure(const FailureValue& value) {
  const Attribution who = attribute_calling_thread();
  switch (who.kind) {
    case Attribution::Kind::Test:
      who.test->record_thread_failure(value);
      break;
    case Attribution::Kind::None:
      // No test to fail: the run does.
      count_late_failure();
      break;
    case Attribution::Kind::Late:
    case Attribution::Kind::Ambiguous:
      // The report went out on standard error as a late or unplaceable
      // one, and was counted then.
      break;
  }
}

std::exception_ptr end_thread_by_failure() noexcept {
  const std::shared_ptr<CaptureBuffer> buffer = detail::current_capture();
  const SourcePosition fallback =
      buffer && buffer->origin ? *buffer->origin : SourcePosition::current();
  TestFailure failure = take_current_failure(fallback);
  // Reported: in a child forked on this thread, that is the child's end.
  end_if_forked_child(true);
  try {
    if (failure.claim) {
      // Charged when it was raised; a held one cannot reach a test now.
      if (failure.claim->held) announce_held_failure(*failure.claim);
    } else {
      note_raised_failure(failure.value);
    }
    return std::make_exception_ptr(std::move(failure));
  } catch (...) {
    // Out of memory: the failure still ended the thread.
    return std::current_exception();
  }
}

void count_late_failure() noexcept {
  late_failures.fetch_add(1);
  if (run_over.load()) {
    // Nobody will read the count any more; what the streams hold goes first.
    std::cout.flush();
    std::fflush(nullptr);
    end_process(101);
  }
}

void remember_held_failure(const std::shared_ptr<FailureClaim>& claim) {
  std::lock_guard lock(held_lock);
  std::erase_if(held_claims, [](const std::weak_ptr<FailureClaim>& held) { return held.expired(); });
  held_claims.push_back(claim);
}

std::size_t end_of_run_late_failures() noexcept {
  std::vector<std::shared_ptr<FailureClaim>> unclaimed;
  {
    std::lock_guard lock(held_lock);
    for (const auto& held : held_claims) {
      if (auto claim = held.lock()) unclaimed.push_back(std::move(claim));
    }
    held_claims.clear();
  }
  for (const auto& claim : unclaimed) announce_held_failure(*claim);
  run_over.store(true);
  return late_failures.load();
}

ThreadSlots exchange_thread_slots(ThreadSlots slots) noexcept {
  ThreadSlots previous;
  previous.capture = exchange_capture(std::move(slots.capture));
  previous.scope = std::exchange(scope_slot, slots.scope);
  previous.role = std::exchange(scope_role, slots.role);
  return previous;
}

}  // namespace kalu_test

namespace kalu_test::detail {

// no_sanitize: the forced-unwind handler binds a reference to an exception
// object that does not exist, which the null check would flag.
__attribute__((no_sanitize("null"))) std::exception_ptr run_thread_body(
    const std::function<void()>& body) noexcept {
  try {
    run_test_code(body);
    return nullptr;
  } catch (abi::__forced_unwind&) {
    // pthread_exit or cancellation of a helper thread: the unwinding may not
    // be stopped, and it cannot leave this function either.
    std::terminate();
  } catch (...) {
    return end_thread_by_failure();
  }
}

}  // namespace kalu_test::detail

namespace kalu_test::detail {

// A handed test is the scope itself: the slot points at this reference.
struct HandedTest {
  std::shared_ptr<TestScope> scope;
};

std::shared_ptr<const HandedTest> test_of_calling_thread() {
  const Attribution who = attribute_calling_thread();
  if (!who.test) return nullptr;
  return std::make_shared<const HandedTest>(HandedTest{who.test});
}

WorkingFor::WorkingFor(const std::shared_ptr<const HandedTest>& test) noexcept {
  if (!test || !test->scope) return;
  ThreadSlots previous = exchange_thread_slots(
      ThreadSlots{test->scope->capture(), &test->scope, ThreadRole::Helper});
  previous_capture_ = std::move(previous.capture);
  previous_scope_ = previous.scope;
  previous_role_ = static_cast<int>(previous.role);
  entered_ = true;
}

WorkingFor::~WorkingFor() {
  if (!entered_) return;
  (void)exchange_thread_slots(
      ThreadSlots{std::static_pointer_cast<CaptureBuffer>(std::move(previous_capture_)),
                  static_cast<const std::shared_ptr<TestScope>*>(previous_scope_),
                  static_cast<ThreadRole>(previous_role_)});
}

}  // namespace kalu_test::detail
