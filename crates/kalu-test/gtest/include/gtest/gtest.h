// The compatible front: definitions and assertions.
//
// Placeholder of the matchers' branch: only TEST, over KALU_TEST, so that
// the matchers' own programs can define tests. The full header (fixtures,
// parameterised and typed tests, every assertion, printing, the program)
// replaces this file.
#pragma once

#include "kalu_test/registration.hpp"

#define TEST(suite, name) KALU_TEST(#suite "." #name)
