#include "execution/worker_spawner.hpp"

#include <cerrno>
#include <mutex>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kalu_test {
namespace {

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    const long value = sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

std::size_t round_up_to_page(std::size_t size) noexcept {
  const std::size_t page = page_size();
  return (size + page - 1) / page * page;
}

// Process-wide, because a stack outlives the run that created its thread
// when the run abandons the thread (fail-fast), and because the serial,
// parallel and benchmark phases hand stacks on to each other. Only the main
// thread takes and returns stacks; the lock is for safety, never contended.
struct StackPool {
  std::mutex mutex;
  std::vector<WorkerStack> free;
};

StackPool& stack_pool() {
  static auto* const pool = new StackPool();  // never destroyed: workers may outlive main
  return *pool;
}

// A fresh stack: `size` bytes above one inaccessible guard page, so that a
// test that overflows its stack faults instead of writing into its
// neighbour's.
WorkerStack map_stack(std::size_t size) noexcept {
  const std::size_t guard = page_size();
  const std::size_t total = guard + size + signal_stack_size;
  void* region = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return {};
  if (mprotect(region, guard, PROT_NONE) != 0) {
    (void)munmap(region, total);
    return {};
  }
  return WorkerStack{static_cast<char*>(region) + guard, size};
}

void unmap_stack(WorkerStack stack) noexcept {
  const std::size_t guard = page_size();
  (void)munmap(static_cast<char*>(stack.base) - guard, guard + stack.size + signal_stack_size);
}

WorkerStack take_stack(std::size_t size) noexcept {
  StackPool& pool = stack_pool();
  {
    std::lock_guard lock(pool.mutex);
    while (!pool.free.empty()) {
      const WorkerStack stack = pool.free.back();
      pool.free.pop_back();
      if (stack.size == size) return stack;
      unmap_stack(stack);  // the stack size changed; such stacks are not reused
    }
  }
  return map_stack(size);
}

// Where workers start. A worker is born on a CPU the kernel picks, and a
// CPU that is asleep must first be woken, which on a virtual machine costs
// more than a short test itself. So while tests are short, the main thread
// binds itself to the CPU it is on, new workers inherit that and run there
// at once, and nothing is woken anywhere. Once a test runs long enough to
// be worth a second CPU, the main thread is released again and each new
// worker is born on the CPU that the last finished worker left, which is
// the one that is free, instead of beside a test still running there.
// Touched by the main thread only.
struct Placement {
  bool known = false;
  cpu_set_t process_mask{};  // the CPUs the main thread had at the start
  int cpus = 0;
  bool main_bound = false;
  bool compact = false;
  int freed_cpu = -1;
};

Placement placement_state;

// Bodies shorter than this run better one after the other on the main
// thread's CPU than spread over two: the wake-up of another CPU and the
// hand-back costs more than the parallelism saves.
constexpr std::chrono::microseconds short_test{20};

Placement& placement() noexcept {
  if (!placement_state.known) {
    placement_state.known = true;
    if (sched_getaffinity(0, sizeof placement_state.process_mask,
                          &placement_state.process_mask) == 0) {
      placement_state.cpus = CPU_COUNT(&placement_state.process_mask);
    }
  }
  return placement_state;
}

void bind_main_thread(Placement& state) noexcept {
  const int cpu = sched_getcpu();
  if (cpu < 0 || !CPU_ISSET(cpu, &state.process_mask)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) state.main_bound = true;
}

void release_main_thread(Placement& state) noexcept {
  if (!state.main_bound) return;
  (void)sched_setaffinity(0, sizeof state.process_mask, &state.process_mask);
  state.main_bound = false;
}

}  // namespace

WorkerPlacement plan_worker_placement() {
  Placement& state = placement();
  if (state.cpus < 2) return {};
  if (state.compact) {
    if (!state.main_bound) bind_main_thread(state);
    return WorkerPlacement{-1, state.main_bound};
  }
  release_main_thread(state);
  if (state.freed_cpu >= 0 && CPU_ISSET(state.freed_cpu, &state.process_mask)) {
    return WorkerPlacement{state.freed_cpu, true};
  }
  return {};
}

void settle_worker_placement(const WorkerPlacement& worker) noexcept {
  if (!worker.narrowed) return;
  const Placement& state = placement_state;  // written before this thread was created
  (void)sched_setaffinity(0, sizeof state.process_mask, &state.process_mask);
}

void note_worker_finished(std::chrono::nanoseconds busy, int cpu) noexcept {
  Placement& state = placement();
  state.compact = busy < short_test;
  state.freed_cpu = cpu;
}

void reset_worker_placement() noexcept {
  Placement& state = placement();
  release_main_thread(state);
  state.compact = false;
  state.freed_cpu = -1;
}

int spawn_worker(CreateThread create, std::size_t stack_size, const WorkerPlacement& where,
                 void* (*entry)(void*), void* argument, pthread_t& thread, WorkerStack& stack,
                 void*& signal_stack) {
  // pthread_attr_setstacksize refuses sizes below the system minimum; such a
  // setting gets the smallest stack a thread can have instead.
  const long minimum = sysconf(_SC_THREAD_STACK_MIN);
  std::size_t size = stack_size;
  if (minimum > 0 && size < static_cast<std::size_t>(minimum)) {
    size = static_cast<std::size_t>(minimum);
  }

  const auto place = [&](pthread_attr_t& attributes) {
    if (where.cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(where.cpu, &one);
    (void)pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
  };
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return error;
  place(attributes);
  stack = take_stack(round_up_to_page(size));
  int error = EINVAL;
  if (stack && pthread_attr_setstack(&attributes, stack.base, stack.size) == 0) {
    signal_stack = stack.signal_stack();
    error = create(&thread, &attributes, entry, argument);
  }
  if (error == EINVAL && stack) {
    // The C library wants more room than the stack has (its thread-local
    // storage lives there too), or the stack could not be set: let it
    // allocate one itself.
    release_worker_stack(stack);
    stack = {};
    signal_stack = nullptr;
    pthread_attr_t own;
    if ((error = pthread_attr_init(&own)) == 0) {
      (void)pthread_attr_setstacksize(&own, size);
      place(own);
      error = create(&thread, &own, entry, argument);
      pthread_attr_destroy(&own);
    }
  } else if (error != 0 && stack) {
    release_worker_stack(stack);
    stack = {};
  }
  pthread_attr_destroy(&attributes);
  return error;
}

void release_worker_stack(WorkerStack stack) noexcept {
  if (!stack) return;
  StackPool& pool = stack_pool();
  std::lock_guard lock(pool.mutex);
  try {
    pool.free.push_back(stack);
  } catch (...) {
    unmap_stack(stack);
  }
}

}  // namespace kalu_test
