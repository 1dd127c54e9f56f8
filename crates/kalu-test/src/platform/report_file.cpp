#include "platform/report_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <csignal>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/log_file.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace {

// Process-wide because the signal path gets no arguments: it finds the
// open files here. A run has one report file; the slots leave room for a
// program that runs twice (a test of the runner) without allocating.
constexpr std::size_t file_slots = 4;
std::atomic<ReportFile*> open_files[file_slots] = {};

void register_file(ReportFile* file) noexcept {
  for (auto& slot : open_files) {
    ReportFile* expected = nullptr;
    if (slot.compare_exchange_strong(expected, file)) return;
  }
  // More open files than slots: this one is finished normally only.
}

void unregister_file(ReportFile* file) noexcept {
  for (auto& slot : open_files) {
    ReportFile* expected = file;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The process that opened the file finishes it; a child that a test forked
// and that ends through its destructors must not.
pid_t owner_pid = 0;

// What SIGINT and SIGTERM did before the report file asked for them: the
// handler finishes the files, then hands the signal on, so that a handler
// installed before (or the default action, ending the process) still runs.
struct sigaction previous_interrupt{};
struct sigaction previous_terminate{};

void finish_then_hand_on(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  finish_report_files_now();
  const struct sigaction& previous =
      signal_number == SIGINT ? previous_interrupt : previous_terminate;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  } else if (previous.sa_handler == SIG_DFL) {
    // Ends the process as the signal would have, status and all.
    (void)::sigaction(signal_number, &previous, nullptr);
    (void)::raise(signal_number);
  }
  errno = saved_errno;
}

void finish_on_interrupt() noexcept {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = &finish_then_hand_on;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  // A signal the process was told to ignore (nohup, a shell's background
  // job) stays ignored: it ends nothing, so nothing needs finishing.
  if (::sigaction(SIGINT, &action, &previous_interrupt) == 0 &&
      previous_interrupt.sa_handler == SIG_IGN) {
    (void)::sigaction(SIGINT, &previous_interrupt, nullptr);
  }
  if (::sigaction(SIGTERM, &action, &previous_terminate) == 0 &&
      previous_terminate.sa_handler == SIG_IGN) {
    (void)::sigaction(SIGTERM, &previous_terminate, nullptr);
  }
}

}  // namespace

ReportFile::ReportFile(std::string path, int spool) noexcept
    : path_(std::move(path)), spool_(spool) {}

std::variant<std::unique_ptr<ReportFile>, IoError> ReportFile::create(std::string path) {
  // The spool lives beside the destination, so that a directory that
  // cannot take the report fails the run before any test starts.
  std::string pattern = directory_of(path) + "/.kalu_test-report-XXXXXX";
  int spool;
  do {
    spool = ::mkostemp(pattern.data(), O_CLOEXEC);
  } while (spool < 0 && errno == EINTR);
  if (spool < 0) return IoError::from_errno(errno);
  (void)::unlink(pattern.c_str());
  spool = move_descriptor_out_of_the_way(spool);

  std::unique_ptr<ReportFile> file(new ReportFile(std::move(path), spool));
  char pid[24];
  const auto end = std::to_chars(pid, pid + sizeof pid, ::getpid()).ptr;
  file->temporary_path_ = file->path_ + ".";
  file->temporary_path_.append(pid, end);
  file->temporary_path_ += ".tmp";
  owner_pid = ::getpid();
  register_file(file.get());
  finish_on_interrupt();
  return file;
}

ReportFile::~ReportFile() {
  unregister_file(this);
  if (::getpid() == owner_pid) (void)write_into_place();
  if (spool_ >= 0) ::close(spool_);
}

IoStatus ReportFile::append(std::string_view bytes) {
  if (IoStatus status = write_all(spool_, bytes); !status.ok()) return status;
  body_size_ += bytes.size();
  return {};
}

bool ReportFile::publish(std::string_view head, std::string_view tail) noexcept {
  if (head.size() > max_frame || tail.size() > max_frame) return false;
  const int current = published_.load();
  Frame& next = frames_[current == 0 ? 1 : 0];
  // An empty view may have no data at all, which memcpy must not be given.
  if (!head.empty()) std::memcpy(next.head, head.data(), head.size());
  next.head_size = head.size();
  if (!tail.empty()) std::memcpy(next.tail, tail.data(), tail.size());
  next.tail_size = tail.size();
  next.body_size = body_size_;
  published_.store(current == 0 ? 1 : 0);
  return true;
}

IoStatus ReportFile::finish() {
  if (const int failed = write_into_place(); failed != 0) return IoError::from_errno(failed);
  return {};
}

int ReportFile::write_into_place() noexcept {
  if (finished_.exchange(true)) return 0;
  const int current = published_.load();
  if (current < 0) return 0;  // nothing to show yet: the run never started
  const Frame& frame = frames_[current];

  int fd;
  do {
    fd = ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int failed = write_all_or_errno(fd, std::string_view(frame.head, frame.head_size));
  // The body is copied through a small buffer: a signal handler may run on
  // a small alternate stack.
  char buffer[1024];
  std::size_t copied = 0;
  while (failed == 0 && copied < frame.body_size) {
    const std::size_t want = std::min(sizeof buffer, frame.body_size - copied);
    const ssize_t got = ::pread(spool_, buffer, want, static_cast<off_t>(copied));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0 ? errno : EIO;
      break;
    }
    failed = write_all_or_errno(fd, std::string_view(buffer, static_cast<std::size_t>(got)));
    copied += static_cast<std::size_t>(got);
  }
  if (failed == 0) failed = write_all_or_errno(fd, std::string_view(frame.tail, frame.tail_size));
  if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = errno;
  if (failed == 0 && ::rename(temporary_path_.c_str(), path_.c_str()) != 0) failed = errno;
  if (failed != 0) (void)::unlink(temporary_path_.c_str());
  return failed;
}

void finish_report_files_now() noexcept {
  if (::getpid() != owner_pid) return;
  for (auto& slot : open_files) {
    if (ReportFile* file = slot.load()) (void)file->write_into_place();
  }
}

}  // namespace kalu_test
