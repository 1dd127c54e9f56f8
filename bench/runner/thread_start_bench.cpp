// What starting a thread costs inside a test: std::thread started and joined
// by a thread that works for a test (the new thread inherits its capture
// buffer and test scope), by a thread that does not (pthread_create of the
// runner passes the call straight on), and with the C library's
// pthread_create called directly, as a program without the runner would.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include <pthread.h>

#include "execution/capture.hpp"
#include "execution/test_scope.hpp"
#include "execution/thread_interpose.hpp"

namespace {

void* nothing(void*) { return nullptr; }

// The baseline: the next pthread_create, as without the runner.
void without_the_runner(benchmark::State& state) {
  for (auto _ : state) {
    pthread_t thread;
    if (kalu_test::create_thread_directly(&thread, nullptr, &nothing, nullptr) != 0) std::abort();
    pthread_join(thread, nullptr);
  }
}

// std::thread outside any test: the runner's pthread_create only forwards.
void outside_a_test(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
}

// std::thread started by a capturing test: the new thread inherits.
void inside_a_test(benchmark::State& state) {
  kalu_test::install_capture();
  kalu_test::CaptureGuard capture(std::make_shared<kalu_test::CaptureBuffer>());
  kalu_test::TestScopeGuard scope(std::make_shared<kalu_test::TestScope>("bench::test"),
                                  kalu_test::ThreadRole::Worker);
  for (auto _ : state) std::thread([] {}).join();
}

// The same with pthread_create called by the test itself.
void pthread_inside_a_test(benchmark::State& state) {
  kalu_test::CaptureGuard capture(std::make_shared<kalu_test::CaptureBuffer>());
  kalu_test::TestScopeGuard scope(std::make_shared<kalu_test::TestScope>("bench::test"),
                                  kalu_test::ThreadRole::Worker);
  for (auto _ : state) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &nothing, nullptr) != 0) std::abort();
    pthread_join(thread, nullptr);
  }
}

}  // namespace

BENCHMARK(without_the_runner)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(outside_a_test)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(inside_a_test)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(pthread_inside_a_test)->Unit(benchmark::kMicrosecond)->UseRealTime();
