// The compatible front's main header.
//
// A small set of definitions and assertions, enough for the program side's
// own tests; the full set replaces this file.
#pragma once

#include <string_view>

#include "gtest/internal/unit_test.h"
#include "kalu_test/check.hpp"
#include "kalu_test/registration.hpp"

namespace testing::internal {
// A test whose suite or own name starts with DISABLED_ is registered as
// ignored; any other modifier is left as it is.
constexpr kalu_test::detail::Modifier disabled_if(std::string_view suite, std::string_view name) {
  if (suite.starts_with("DISABLED_") || name.starts_with("DISABLED_")) {
    return kalu_test::detail::Modifier{kalu_test::detail::Modifier::Change::Ignored};
  }
  return kalu_test::kind(kalu_test::TestKind::Unit);
}

// SUCCEED() << message: the success reaches the listeners.
struct SuccessSite {
  const char* file;
  int line;
  void operator=(const kalu_test::Message& message) const {
    ReportSuccess(file, line, std::string(message.text()));
  }
};
}  // namespace testing::internal

#define TEST(suite, name) \
  KALU_TEST(#suite "." #name, ::testing::internal::disabled_if(#suite, #name))

#define EXPECT_TRUE(condition) KALU_EXPECT(condition)
#define EXPECT_FALSE(condition) KALU_EXPECT(!(condition))
#define EXPECT_EQ KALU_EXPECT_EQ
#define EXPECT_NE KALU_EXPECT_NE
#define EXPECT_LT KALU_EXPECT_LT
#define EXPECT_LE KALU_EXPECT_LE
#define EXPECT_GT KALU_EXPECT_GT
#define EXPECT_GE KALU_EXPECT_GE
#define ADD_FAILURE KALU_ADD_FAILURE
#define SUCCEED() ::testing::internal::SuccessSite{__FILE__, __LINE__} = ::kalu_test::Message()
#define GTEST_SKIP() return ::kalu_test::skip("")
