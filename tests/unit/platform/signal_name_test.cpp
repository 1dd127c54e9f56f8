#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/signal_name.hpp"

namespace kalu_test {
namespace {

TEST(SignalName, NamesEveryStandardSignal) {
  const struct {
    int number;
    const char* name;
  } known[] = {{SIGHUP, "SIGHUP"},   {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
               {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGSEGV, "SIGSEGV"},
               {SIGPIPE, "SIGPIPE"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
               {SIGSYS, "SIGSYS"},   {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  for (const auto& signal : known) {
    EXPECT_EQ(signal_name(signal.number), signal.name);
    EXPECT_EQ(signal_text(signal.number),
              "signal " + std::to_string(signal.number) + " (" + signal.name + ")");
  }
}

TEST(SignalName, RealTimeAndUnknown) {
  EXPECT_EQ(signal_name(SIGRTMIN), "SIGRTMIN");
  EXPECT_EQ(signal_name(SIGRTMIN + 3), "SIGRTMIN+3");
  EXPECT_EQ(signal_name(0), "");
  EXPECT_EQ(signal_name(-1), "");
  EXPECT_EQ(signal_name(SIGRTMAX + 1), "");
  EXPECT_EQ(signal_text(SIGRTMAX + 1), "signal " + std::to_string(SIGRTMAX + 1));
}

}  // namespace
}  // namespace kalu_test
