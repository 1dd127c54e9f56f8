// The GoogleTest-compatible front of kalu_test: test sources written for
// GoogleTest compile against this header as they are and run on the
// runner (in parallel, contained, with its reports). Link the target
// kalu_test::gtest_main (or kalu_test::gtest with a main of your own).
// docs/running-googletest-suites.md says what is supported.
#pragma once

#include "gtest/internal/assertions.h"
#include "gtest/internal/definitions.h"
#include "gtest/internal/printing.h"
#include "gtest/internal/unit_test.h"
