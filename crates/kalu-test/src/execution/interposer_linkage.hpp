// How the runner's own definitions of C library functions (exit and its
// siblings, pthread_create, fclose, freopen) are linked.
//
// Weak: another definition in the program (a library of its own that wraps
// one of them, or the C library itself in a static link) takes their place
// instead of failing the link. Not under clang's sanitizers, whose runtime
// is linked statically and defines the same functions weakly, and would
// then win over ours: there ours stay strong, as that runtime expects. (g++
// links the sanitizers' runtimes as shared libraries, which ours come
// before in any case.)
#pragma once

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KALU_TEST_INTERPOSER
#endif
#endif
#ifndef KALU_TEST_INTERPOSER
#define KALU_TEST_INTERPOSER __attribute__((weak))
#endif
