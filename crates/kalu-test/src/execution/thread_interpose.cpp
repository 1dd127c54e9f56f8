#include "execution/thread_interpose.hpp"

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <cxxabi.h>
#include <dlfcn.h>
#include <threads.h>

#include "execution/capture.hpp"
#include "execution/check_context.hpp"
#include "execution/forked_child.hpp"
#include "execution/interposer_linkage.hpp"
#include "execution/test_scope.hpp"

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The sanitizers intercept pthread_create themselves. Linked statically
// (clang), their runtime defines pthread_create as a weak alias that our
// definition replaces, and dlsym(RTLD_NEXT) from the program would skip the
// interceptor, so it is called by name; newer runtimes name it with three
// underscores. Linked as shared libraries (g++), the names resolve there.
// Without a sanitizer both are null.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));
extern "C" int ___interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                             void*) __attribute__((weak));

// In a static link there is nothing for dlsym to find, and the C library's
// pthread_create (a weak definition there too) gives way to ours: its
// implementation is reached under the C library's own name,
// __pthread_create. A weak reference links nothing, so thrd_create, which
// calls it, is referenced too; that makes a static link take both in, and
// costs nothing in a dynamic one, where __pthread_create stays null.
extern "C" int __pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                void*) __attribute__((weak));
[[gnu::used]] static int (*const link_thread_creation)(thrd_t*, thrd_start_t, void*) =
    &thrd_create;

namespace kalu_test {
namespace {

// Process-wide by nature: there is one next pthread_create per process.
// Looked up once; every lookup finds the same function, so a race between
// two first calls is harmless.
std::atomic<CreateThread> next_create{nullptr};

CreateThread next_pthread_create() noexcept {
  CreateThread create = next_create.load(std::memory_order_relaxed);
  if (create != nullptr) return create;
  if (&__interceptor_pthread_create != nullptr) {
    create = &__interceptor_pthread_create;
  } else if (&___interceptor_pthread_create != nullptr) {
    create = &___interceptor_pthread_create;
  } else {
    create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    if (create == nullptr && &__pthread_create != nullptr) create = &__pthread_create;
  }
  next_create.store(create, std::memory_order_relaxed);
  return create;
}

// What a started thread inherits, and what it was asked to run.
struct Inheritance {
  std::shared_ptr<CaptureBuffer> capture;
  std::shared_ptr<TestScope> scope;
  std::shared_ptr<const std::string> context;
  void* (*start)(void*);
  void* argument;
};

// The handler for abi::__forced_unwind binds a reference to an exception
// object that does not exist; the null check of the undefined-behaviour
// sanitizer would flag that, though nothing reads it.
__attribute__((no_sanitize("null"))) void* start_inheriting(void* raw) {
  std::unique_ptr<Inheritance> inherited(static_cast<Inheritance*>(raw));
  void* (*const start)(void*) = inherited->start;
  void* const argument = inherited->argument;
  std::optional<CaptureGuard> capture;
  if (inherited->capture) capture.emplace(std::move(inherited->capture));
  std::optional<TestScopeGuard> scope;
  if (inherited->scope) scope.emplace(std::move(inherited->scope), ThreadRole::Helper);
  const InheritedContextGuard context(std::move(inherited->context));
  inherited.reset();
  try {
    void* const result = start(argument);
    // A child forked on this thread ends where the thread's work ends.
    end_if_forked_child(false);
    return result;
  } catch (abi::__forced_unwind&) {
    // pthread_exit or cancellation: the unwinding must go on.
    throw;
  } catch (...) {
    // Neither pthread_create's callers nor std::thread catch what escapes
    // a thread; here it ends the thread like a return, and the test fails.
    (void)end_thread_by_failure();
    return nullptr;
  }
}

}  // namespace

void install_thread_inheritance() noexcept { (void)next_pthread_create(); }

namespace {

// Set while this thread is inside create_thread_directly. A sanitizer's
// interceptor finds the function it forwards to with dlsym(RTLD_NEXT) from
// its own runtime; when the runner is a shared library loaded after that
// runtime, what it finds is this file's pthread_create, which must then go
// on to the C library instead of back into the interceptor.
thread_local bool creating_directly = false;

// Process-wide by nature, as next_create.
std::atomic<CreateThread> create_after_runner{nullptr};

int create_after_the_runner(pthread_t* thread, const pthread_attr_t* attributes,
                            void* (*start)(void*), void* argument) noexcept {
  CreateThread create = create_after_runner.load(std::memory_order_relaxed);
  if (create == nullptr) {
    create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    if (create == nullptr && &__pthread_create != nullptr) create = &__pthread_create;
    if (create == nullptr) return ENOSYS;
    create_after_runner.store(create, std::memory_order_relaxed);
  }
  return create(thread, attributes, start, argument);
}

}  // namespace

int create_thread_directly(pthread_t* thread, const pthread_attr_t* attributes,
                           void* (*start)(void*), void* argument) noexcept {
  const CreateThread create = next_pthread_create();
  if (create == nullptr) return ENOSYS;
  const bool outer = !creating_directly;
  creating_directly = true;
  const int error = create(thread, attributes, start, argument);
  if (outer) creating_directly = false;
  return error;
}

}  // namespace kalu_test

// Gives way to another definition in the program, a library counting
// threads say (interposer_linkage.hpp); threads then inherit neither
// capture nor test scope.
extern "C" KALU_TEST_INTERPOSER int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using namespace kalu_test;
  if (creating_directly) return create_after_the_runner(thread, attributes, start, argument);
  if (!detail::capturing() && !in_test_scope()) {
    return create_thread_directly(thread, attributes, start, argument);
  }
  Inheritance* inherited = nullptr;
  try {
    inherited = new Inheritance{detail::current_capture(), current_test_scope(),
                                context_to_inherit(), start, argument};
  } catch (...) {
    // Out of memory: no thread to be had for now.
    return EAGAIN;
  }
  const int error = create_thread_directly(thread, attributes, &start_inheriting, inherited);
  if (error != 0) delete inherited;
  return error;
}
