// Threads started by a test work for that test, however they are started.
//
// The runner defines pthread_create itself, so that std::thread,
// std::jthread, std::async and direct calls all pass through it (the
// definition in the program comes before the C library's). A thread started
// while the starting thread captures or works for a test begins with the
// same capture buffer and test scope installed; a failure that escapes it
// ends the thread as if it had returned and counts against the test. Every
// other call goes straight on to the next definition: the sanitizers'
// interceptor when one is linked in, else the C library's.
//
// Not covered: threads started before the test ran (they belong to no
// test), threads made with clone(2) directly, and fully static programs,
// where there is no next definition to find.
#pragma once

#include <pthread.h>

namespace kalu_test {

// Looks up the next pthread_create now, before any test runs; the run
// entry calls it, which also keeps the definition linked into every program
// that runs tests.
void install_thread_inheritance() noexcept;

// pthread_create without inheritance: how the runner starts its workers.
int create_thread_directly(pthread_t* thread, const pthread_attr_t* attributes,
                           void* (*start)(void*), void* argument) noexcept;

}  // namespace kalu_test
