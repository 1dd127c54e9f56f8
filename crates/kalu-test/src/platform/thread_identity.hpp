// Who a failure report names: the full name of the calling thread and its
// operating-system id.
//
// Worker threads carry the full test name in thread-local storage; the OS
// only gets a name cut to its 15-byte limit, for debuggers. Nothing here
// reads the OS name back, since a new thread inherits its creator's.
#pragma once

#include <string>
#include <string_view>

namespace kalu_test {

// Gives the calling thread its full name, and the OS a copy cut to 15 bytes.
void name_current_thread(std::string_view full_name);

// The calling thread's full name; "main" for the process's initial thread,
// "<unnamed>" for any other thread that was never named.
std::string_view current_thread_name() noexcept;

// The operating-system id of the calling thread (gettid).
long current_thread_id() noexcept;

// The longest prefix of `name` of at most 15 bytes that does not end inside
// a UTF-8 sequence: what the OS is given.
std::string os_thread_name(std::string_view name);

}  // namespace kalu_test
