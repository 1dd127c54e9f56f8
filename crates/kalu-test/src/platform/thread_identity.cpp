#include "platform/thread_identity.hpp"

#include <pthread.h>
#include <unistd.h>

namespace kalu_test {
namespace {

// The kernel keeps 16 bytes of a thread name, the terminating NUL included.
constexpr std::size_t os_name_limit = 15;

// Per thread by nature: each worker knows only its own name.
thread_local std::string full_thread_name;
thread_local bool thread_named = false;

}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= os_name_limit) return std::string(name);
  std::size_t cut = os_name_limit;
  // Never hand the OS half a character: back off over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view full_name) {
  full_thread_name.assign(full_name);
  thread_named = true;
  // The OS name only helps debuggers; failing to set it changes nothing else.
  (void)pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

std::string_view current_thread_name() noexcept {
  if (thread_named) return full_thread_name;
  // The initial thread of a process is the one whose id is the process id.
  if (current_thread_id() == static_cast<long>(getpid())) return "main";
  return "<unnamed>";
}

long current_thread_id() noexcept { return static_cast<long>(gettid()); }

}  // namespace kalu_test
