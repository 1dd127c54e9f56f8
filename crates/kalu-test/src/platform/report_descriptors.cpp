#include "platform/report_descriptors.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kalu_test {
namespace {

// Process-wide by nature: every writer of runner output, on any thread,
// must find the same descriptors. `not_kept` until the run keeps them.
constexpr int not_kept = -2;
std::atomic<int> kept_output{not_kept};
std::atomic<int> kept_error{not_kept};

// Far above what a test gets from open() while the low numbers are free,
// and below the usual limit of 1024 open files.
constexpr int high_floor = 100;

int duplicate_high(int fd) noexcept {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, high_floor);
  // A limit on open files at or below the floor: anywhere will do.
  if (copy < 0 && errno == EINVAL) copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy;
}

int kept_or(const std::atomic<int>& kept, int standard) noexcept {
  const int fd = kept.load(std::memory_order_relaxed);
  return fd == not_kept ? standard : fd;
}

}  // namespace

void keep_report_descriptors() noexcept {
  if (kept_output.load() != not_kept) return;
  // -1 when the descriptor is closed: the runner's writes then fail with
  // EBADF, never reaching a file a test opens later as descriptor 1 or 2.
  kept_output.store(duplicate_high(1));
  kept_error.store(duplicate_high(2));
}

int report_output_descriptor() noexcept { return kept_or(kept_output, 1); }
int report_error_descriptor() noexcept { return kept_or(kept_error, 2); }

void forget_report_descriptors() noexcept {
  kept_output.store(not_kept);
  kept_error.store(not_kept);
}

int move_descriptor_out_of_the_way(int fd) noexcept {
  const int moved = duplicate_high(fd);
  if (moved < 0) return fd;
  ::close(fd);
  return moved;
}

}  // namespace kalu_test
