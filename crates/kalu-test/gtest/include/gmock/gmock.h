// The matchers of the compatible front (gtest/gtest.h): EXPECT_THAT and ASSERT_THAT,
// testing::Matcher<T>, the matchers under the names suites use, and
// MATCHER / MATCHER_P / MATCHER_P2. Mock objects are not supported: their
// names stop the build with a message that says so (internal/no_mocks.h).
#pragma once

#include "gtest/gtest.h"

#include "gmock/internal/matcher.h"
#include "gmock/internal/matcher_macros.h"
#include "gmock/internal/matchers.h"
#include "gmock/internal/no_mocks.h"
