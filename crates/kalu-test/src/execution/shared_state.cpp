#include "execution/shared_state.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <cxxabi.h>

#include "execution/failure_report.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/fixture.hpp"

namespace kalu_test {

namespace detail {
// The bounds of the section that KALU_TEST_PROGRAM_FIXTURE puts its entries
// into (see the registry of tests).
extern const SharedState* const program_fixtures_begin[] __asm__(
    "__start_kalu_test_program_fixtures") __attribute__((weak, visibility("hidden")));
extern const SharedState* const program_fixtures_end[] __asm__(
    "__stop_kalu_test_program_fixtures") __attribute__((weak, visibility("hidden")));
}  // namespace detail

namespace {

std::span<const SharedState* const> program_fixtures() noexcept {
  if (detail::program_fixtures_begin == nullptr || detail::program_fixtures_end == nullptr) {
    return {};
  }
  return {detail::program_fixtures_begin, detail::program_fixtures_end};
}

struct Slot {
  enum class Phase { Unmade, Made, Failed, Skipped };
  std::mutex making;  // held while the set-up runs, so that it runs once
  Phase phase = Phase::Unmade;
  void* object = nullptr;
  std::string outcome_text;  // the failure message, or the skip reason
  std::size_t users_left = 0;
  std::size_t users_inside = 0;  // tests between enter and leave
};

// Process-wide because a test reaches its state through nothing but the
// state's type, from whichever worker runs it, and the state outlives each
// test. Never destroyed: no static destructor may race a worker.
struct Registry {
  std::mutex mutex;
  std::map<const SharedState*, std::unique_ptr<Slot>> slots;
  std::vector<const SharedState*> made;  // in the order of the set-ups
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// The test running on this thread, for the position of set-up reports.
thread_local const TestDescriptor* running_test = nullptr;

SourcePosition report_position() {
  if (running_test == nullptr) return {};
  return SourcePosition{running_test->source_path,
                        static_cast<std::uint32_t>(running_test->start_line),
                        static_cast<std::uint32_t>(running_test->start_col)};
}

Slot& slot_of(const SharedState& state) {
  Registry& all = registry();
  const std::lock_guard lock(all.mutex);
  std::unique_ptr<Slot>& slot = all.slots[&state];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

[[noreturn]] void fail_set_up(std::string message) {
  report_failure_from(message, report_position(), nullptr);
  throw SetUpFailed{FailureValue{std::move(message), {}}};
}

// What the exception being handled says, for the failed set-up's message.
// A foreign exception gets its own report here, as at a test's end.
std::string set_up_failure_text() {
  const TestFailure failure = take_current_failure(report_position());
  return std::string(report_message(failure.value));
}

void* acquire(const SharedState& state) {
  Slot& slot = slot_of(state);
  const std::lock_guard making(slot.making);
  switch (slot.phase) {
    case Slot::Phase::Made: return slot.object;
    case Slot::Phase::Failed: fail_set_up(slot.outcome_text);
    case Slot::Phase::Skipped: throw TestSkipped{slot.outcome_text};
    case Slot::Phase::Unmade: break;
  }
  try {
    slot.object = state.create();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const TestSkipped& skipped) {
    slot.phase = Slot::Phase::Skipped;
    slot.outcome_text = skipped.reason;
    throw;
  } catch (...) {
    slot.phase = Slot::Phase::Failed;
    slot.outcome_text = "one-time set-up `";
    slot.outcome_text += state.name;
    slot.outcome_text += "` failed: ";
    slot.outcome_text += set_up_failure_text();
    fail_set_up(slot.outcome_text);
  }
  slot.phase = Slot::Phase::Made;
  Registry& all = registry();
  const std::lock_guard lock(all.mutex);
  all.made.push_back(&state);
  return slot.object;
}

void tear_down(const SharedState& state, Slot& slot) noexcept {
  if (slot.phase != Slot::Phase::Made) return;
  state.destroy(slot.object);
  slot.object = nullptr;
  slot.phase = Slot::Phase::Unmade;
  Registry& all = registry();
  const std::lock_guard lock(all.mutex);
  std::erase(all.made, &state);
}

void note_inside(const SharedState& state, bool entering) noexcept {
  Slot& slot = slot_of(state);
  const std::lock_guard making(slot.making);
  if (entering) {
    ++slot.users_inside;
  } else if (slot.users_inside != 0) {
    --slot.users_inside;
  }
}

void count_use(const SharedState& state) {
  Slot& slot = slot_of(state);
  const std::lock_guard making(slot.making);
  ++slot.users_left;
}

// The last expected user tears the state down.
void end_use(const SharedState& state) noexcept {
  Slot& slot = slot_of(state);
  const std::lock_guard making(slot.making);
  if (slot.users_left == 0) return;
  if (--slot.users_left == 0) tear_down(state, slot);
}

}  // namespace

void expect_shared_state_use(const TestDescriptor& test) {
  for (const SharedState* state : program_fixtures()) count_use(*state);
  if (test.shared) count_use(*test.shared);
}

void enter_shared_states(const TestDescriptor& test) {
  running_test = &test;
  for (const SharedState* state : program_fixtures()) note_inside(*state, true);
  if (test.shared) note_inside(*test.shared, true);
  for (const SharedState* state : program_fixtures()) (void)acquire(*state);
  if (test.shared) (void)acquire(*test.shared);
}

void leave_shared_states(const TestDescriptor& test) noexcept {
  // The test's own state first: it may use the program's in its tear-down.
  if (test.shared) {
    note_inside(*test.shared, false);
    end_use(*test.shared);
  }
  const auto program = program_fixtures();
  for (auto it = program.rbegin(); it != program.rend(); ++it) {
    note_inside(**it, false);
    end_use(**it);
  }
  running_test = nullptr;
}

void tear_down_shared_states() noexcept {
  Registry& all = registry();
  std::vector<const SharedState*> made;
  {
    const std::lock_guard lock(all.mutex);
    made = all.made;
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    Slot& slot = slot_of(**it);
    const std::lock_guard making(slot.making);
    slot.users_left = 0;
    // A test abandoned by fail-fast may still be using it.
    if (slot.users_inside == 0) tear_down(**it, slot);
  }
}

namespace detail {

void* shared_instance(const SharedState& state) { return acquire(state); }

void run_set_up(std::string_view what, void (*make)(void*), void* context) {
  try {
    make(context);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const SetUpFailed&) {
    throw;
  } catch (const TestSkipped&) {
    throw;
  } catch (...) {
    std::string message = "set-up `";
    message += what;
    message += "` failed: ";
    message += set_up_failure_text();
    fail_set_up(std::move(message));
  }
}

}  // namespace detail

void skip(std::string_view reason) { throw TestSkipped{std::string(reason)}; }

}  // namespace kalu_test
