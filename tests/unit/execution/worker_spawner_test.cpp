#include "execution/worker_spawner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "execution/thread_interpose.hpp"

namespace kalu_test {
namespace {

using namespace std::chrono_literals;

// The product's default; a sanitizer's thread-local storage alone can take
// most of a megabyte of a stack handed to the C library.
constexpr std::size_t stack_size = 2 * 1024 * 1024;

// Where the running thread's stack is, as the C library sees it.
struct SeenStack {
  std::uintptr_t low = 0;
  std::size_t size = 0;
  int cpus = 0;  // CPUs in the thread's mask when it started
};

void* record_stack(void* argument) {
  auto* seen = static_cast<SeenStack*>(argument);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    pthread_attr_getstack(&attributes, &low, &seen->size);
    seen->low = reinterpret_cast<std::uintptr_t>(low);
    pthread_attr_destroy(&attributes);
  }
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) seen->cpus = CPU_COUNT(&mask);
  return nullptr;
}

SeenStack run_on_pooled_stack(WorkerStack& stack, CreateThread create = &create_thread_directly) {
  SeenStack seen;
  pthread_t thread{};
  void* signal_stack = nullptr;
  const int error = spawn_worker(create, stack_size, WorkerPlacement{}, &record_stack, &seen,
                                 thread, stack, signal_stack);
  EXPECT_EQ(error, 0);
  // A pooled stack brings the signal stack right above it; a stack of the
  // C library's own brings none.
  EXPECT_EQ(signal_stack, stack ? stack.signal_stack() : nullptr);
  if (error == 0) pthread_join(thread, nullptr);
  return seen;
}

// The protection of the mapping that ends right at `address`, from
// /proc/self/maps ("r-xp", "---p", ...), or "" when none does.
std::string protection_of_mapping_ending_at(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string protection;
    fields >> range >> protection;
    const std::size_t dash = range.find('-');
    if (std::stoull(range.substr(dash + 1), nullptr, 16) == address) return protection;
  }
  return "";
}

TEST(WorkerSpawner, AJoinedThreadsStackIsReusedWithItsGuardPage) {
  WorkerStack first;
  const SeenStack seen = run_on_pooled_stack(first);
  ASSERT_TRUE(first);
  EXPECT_GE(first.size, stack_size);
  // The thread ran on the pooled stack, not on one of the C library's.
  EXPECT_EQ(seen.low, reinterpret_cast<std::uintptr_t>(first.base));
  EXPECT_EQ(seen.size, first.size);
  // Below it, one page nothing may touch: an overflow faults.
  EXPECT_EQ(protection_of_mapping_ending_at(reinterpret_cast<std::uintptr_t>(first.base)), "---p");

  release_worker_stack(first);
  WorkerStack second;
  (void)run_on_pooled_stack(second);
  EXPECT_EQ(second.base, first.base) << "the stack handed back was not reused";

  // A stack still in use is never handed out twice.
  WorkerStack third;
  (void)run_on_pooled_stack(third);
  EXPECT_NE(third.base, second.base);
  release_worker_stack(second);
  release_worker_stack(third);
}

// Refuses the first call, as the C library refuses a stack too small for
// its thread-local storage; later calls create the thread.
int refusals_left = 0;
int refuse_once(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                void* argument) {
  if (refusals_left > 0) {
    --refusals_left;
    return EINVAL;
  }
  return create_thread_directly(thread, attributes, entry, argument);
}

// A C library that cannot fit its thread-local storage into the stack it is
// handed refuses it; the thread then gets a stack of the library's own.
TEST(WorkerSpawner, ARefusedStackFallsBackToTheLibrarysOwn) {
  WorkerStack stack;
  refusals_left = 1;
  const SeenStack seen = run_on_pooled_stack(stack, &refuse_once);
  EXPECT_EQ(refusals_left, 0);
  EXPECT_FALSE(stack);
  EXPECT_GE(seen.size, stack_size);
  // Its pooled stack went back to the pool rather than being lost.
  WorkerStack next;
  (void)run_on_pooled_stack(next);
  EXPECT_TRUE(next);
  release_worker_stack(next);
}

int cpus_of_this_thread() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return -1;
  return CPU_COUNT(&mask);
}

// Short tests: the main thread stays on its CPU and new workers are born
// there, then widen their mask so the kernel may still move a long one.
// A long test gives the main thread its CPUs back.
TEST(WorkerSpawner, ShortTestsKeepWorkersOnTheMainThreadsCpu) {
  reset_worker_placement();  // other tests of this program run tests too
  const int all = cpus_of_this_thread();
  if (all < 2) GTEST_SKIP() << "placement needs at least two CPUs; this process has " << all;

  note_worker_finished(1us, -1);
  const WorkerPlacement compact = plan_worker_placement();
  EXPECT_TRUE(compact.narrowed);
  EXPECT_EQ(cpus_of_this_thread(), 1) << "the main thread was not bound to its CPU";

  SeenStack seen;
  struct Started {
    WorkerPlacement placement;
    SeenStack* seen;
    int cpus_after = 0;
  } started{compact, &seen};
  pthread_t thread{};
  WorkerStack stack;
  void* signal_stack = nullptr;
  ASSERT_EQ(spawn_worker(
                &create_thread_directly, stack_size, compact,
                [](void* argument) -> void* {
                  auto* s = static_cast<Started*>(argument);
                  (void)record_stack(s->seen);  // the mask it was born with
                  settle_worker_placement(s->placement);
                  s->cpus_after = cpus_of_this_thread();
                  return nullptr;
                },
                &started, thread, stack, signal_stack),
            0);
  pthread_join(thread, nullptr);
  release_worker_stack(stack);
  EXPECT_EQ(seen.cpus, 1) << "the worker was not born on the main thread's CPU";
  EXPECT_EQ(started.cpus_after, all) << "the worker kept its narrowed mask";

  note_worker_finished(5ms, -1);
  EXPECT_FALSE(plan_worker_placement().narrowed);
  EXPECT_EQ(cpus_of_this_thread(), all);

  note_worker_finished(1us, -1);
  (void)plan_worker_placement();
  reset_worker_placement();
  EXPECT_EQ(cpus_of_this_thread(), all) << "the end of a run left the main thread bound";
}

// A long test's successor is born on the CPU the finished worker left.
TEST(WorkerSpawner, LongTestsHandTheFreedCpuOn) {
  reset_worker_placement();
  const int all = cpus_of_this_thread();
  if (all < 2) GTEST_SKIP() << "placement needs at least two CPUs; this process has " << all;
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  int freed = 0;
  while (!CPU_ISSET(freed, &mask)) ++freed;
  note_worker_finished(5ms, freed);
  const WorkerPlacement placement = plan_worker_placement();
  EXPECT_EQ(placement.cpu, freed);
  EXPECT_TRUE(placement.narrowed);
  EXPECT_EQ(cpus_of_this_thread(), all);
  reset_worker_placement();
  EXPECT_EQ(plan_worker_placement().cpu, -1);
}

}  // namespace
}  // namespace kalu_test
