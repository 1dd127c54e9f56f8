#include "platform/signal_name.hpp"

#include <csignal>
#include <iterator>
#include <string_view>

namespace kalu_test {
namespace {

// The names are fixed words of C, not texts of the C library, which would
// describe the signal in the reader's language instead (strsignal).
constexpr std::string_view names[] = {
    "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",
    "SIGBUS",  "SIGFPE",  "SIGKILL",   "SIGUSR1", "SIGSEGV",   "SIGUSR2", "SIGPIPE",
    "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",
    "SIGTTIN", "SIGTTOU", "SIGURG",    "SIGXCPU", "SIGXFSZ",   "SIGVTALRM", "SIGPROF",
    "SIGWINCH", "SIGIO",  "SIGPWR",    "SIGSYS",
};

}  // namespace

std::string signal_name(int signal) {
  if (signal > 0 && signal < static_cast<int>(std::size(names))) {
    // The table holds Linux's numbers; elsewhere they would lie.
    static_assert(SIGABRT == 6 && SIGSEGV == 11 && SIGSYS == 31, "Linux signal numbers");
    return std::string(names[signal]);
  }
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  return {};
}

std::string signal_text(int signal) {
  std::string text = "signal " + std::to_string(signal);
  const std::string name = signal_name(signal);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

}  // namespace kalu_test
