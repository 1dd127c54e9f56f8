#include "platform/tracer.hpp"

#include <gtest/gtest.h>

namespace kalu_test {
namespace {

TEST(TracerPid, ReadFromStatus) {
  EXPECT_EQ(tracer_pid("Name:\tx\nState:\tR\nTracerPid:\t0\nUid:\t0\n"), 0);
  EXPECT_EQ(tracer_pid("Name:\tgdb-run\nTracerPid:\t4242\nUid:\t0\n"), 4242);
  EXPECT_EQ(tracer_pid("Name:\tx\nTracerPid:    17"), 17);
  EXPECT_EQ(tracer_pid("Name:\tx\nUid:\t0\n"), 0);
  EXPECT_EQ(tracer_pid("Name:\tx\nTracerPid:\t\n"), 0);
  // A name that holds the key is not the key's line.
  EXPECT_EQ(tracer_pid("Name:\tTracerPid:\t9\nTracerPid:\t0\n"), 0);
}

TEST(TracerPid, ThisTestIsNotTraced) {
  // Run under a debugger, this expectation is the one that fails.
  EXPECT_FALSE(traced_by_debugger());
}

}  // namespace
}  // namespace kalu_test
