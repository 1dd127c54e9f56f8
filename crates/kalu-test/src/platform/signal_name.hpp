// Names of signals as C code writes them, for messages that say how a
// process ended.
#pragma once

#include <string>

namespace kalu_test {

// "SIGSEGV", "SIGRTMIN+2", ...; empty for a number that names no signal.
std::string signal_name(int signal);

// "signal 11 (SIGSEGV)", or "signal 99" for a number that names none.
std::string signal_text(int signal);

}  // namespace kalu_test
