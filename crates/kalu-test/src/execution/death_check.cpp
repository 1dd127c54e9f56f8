// The process side of the death checks (kalu_test/death.hpp).
//
// The statement runs in a child forked from the test's thread, not in a
// re-executed copy of the program: a fork shows the statement the test's
// state as it is at the check, costs a millisecond rather than a program
// start, and needs no way to bring a fresh process back to the middle of a
// test. The price of forking a process with other threads is that only the
// forking thread exists in the child, and locks that other threads held stay
// held there. The runner's own paths in a forked child take none of its
// locks (capture routing, failure reports, the failure hook); a statement
// that takes a lock of its own program that another thread held at the fork
// waits for ever, as it would in any forked child.
//
// Three pipes join the two: the child's standard error (what the pattern is
// searched in), its standard output (passed on to the test's output), and a
// control pipe on which the child says that the statement came back. The
// parent drains them while it waits, so a child that writes megabytes does
// not block on a full pipe; it learns of the child's end from a process
// descriptor, not from the pipes' end: a process that inherited a pipe
// (another test's death check forked at the same moment, a daemon the
// statement started) may keep it open long after the child is gone.
#include "kalu_test/death.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <typeinfo>

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/death_verdict.hpp"
#include "execution/process_end.hpp"
#include "execution/test_failure.hpp"
#include "kalu_test/value_text.hpp"
#include "platform/io_error.hpp"
#include "platform/report_descriptors.hpp"

namespace kalu_test {
namespace {

// What the child writes on the control pipe when the statement came back:
// one byte, then (after a throw) what was thrown.
constexpr char returned_mark = 'r';
constexpr char threw_mark = 't';
constexpr char check_failed_mark = 'c';

class Pipe {
 public:
  Pipe() noexcept {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool ok() const noexcept { return fds_[0] >= 0; }
  int read_end() const noexcept { return fds_[0]; }
  int write_end() const noexcept { return fds_[1]; }
  void close_read() noexcept { close_fd(fds_[0]); }
  void close_write() noexcept { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};


// The child: never returns into the test, never runs the rest of the runner.
// Not noexcept: a forced unwind (pthread_exit in the statement) must pass.
[[noreturn]] void run_child(void (*run)(void*), void* statement, Pipe& err, Pipe& out,
                            Pipe& control, pid_t parent) {
  // Should the test's thread go away (the runner killed for a time limit),
  // the child goes too rather than run on unobserved.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) end_process(125);

  // A pipe may sit on descriptor 0, 1 or 2 itself (a test closed them):
  // all are moved up first, so that putting one in place cannot close
  // another.
  const int out_fd = ::fcntl(out.write_end(), F_DUPFD_CLOEXEC, 3);
  const int err_fd = ::fcntl(err.write_end(), F_DUPFD_CLOEXEC, 3);
  const int control_fd = ::fcntl(control.write_end(), F_DUPFD_CLOEXEC, 3);
  for (const int fd : {out.write_end(), err.write_end(), control.write_end(), err.read_end(),
                       out.read_end(), control.read_end()}) {
    if (fd != 1 && fd != 2) ::close(fd);
  }
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::close(out_fd);
  ::close(err_fd);

  // The statement's output is the child's own, on its descriptors 1 and 2:
  // not the capture buffer it inherited (nobody would read the copy), not
  // the runner's kept copies of the standard descriptors (its failure
  // reports, and the failure hook's, belong in the pipe), and open even if
  // a test without capture closed a standard stream.
  (void)take_capture();
  forget_report_descriptors();
  set_uncaptured_stream_closed(1, false);
  set_uncaptured_stream_closed(2, false);
  // A death is what the check expects: no core file for it.
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  // Signals the runner's threads keep blocked must still kill the child.
  sigset_t none;
  sigemptyset(&none);
  (void)::pthread_sigmask(SIG_SETMASK, &none, nullptr);

  std::string record;
  try {
    try {
      run(statement);
      record = returned_mark;
    } catch (const TestFailure&) {
      // Its report is on standard error already.
      record = check_failed_mark;
    } catch (abi::__forced_unwind&) {
      // pthread_exit on the child's only thread: the process ends with 0.
      throw;
    } catch (...) {
      record = threw_mark;
      record += detail::describe_thrown();
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // No memory to describe it: the mark alone says enough.
    record = threw_mark;
  }
  // What the statement printed reaches the pipes; whatever else sits in the
  // C streams was the runner's before the fork and is not written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  (void)write_to_fd(control_fd, record);
  // Past the interposed exit functions: no exit handlers, no static
  // destructors, no stdio flush of the runner's streams.
  end_process(0);
}

std::optional<long> open_process_descriptor(pid_t pid) noexcept {
#if defined(SYS_pidfd_open)
  // Close-on-exec from the start, as the kernel makes every process descriptor.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return fd;
#endif
  (void)pid;
  return std::nullopt;
}

// Appends what can be read from `fd` now to `into`. False at the end of
// the pipe (or on an error), true when it is merely empty for now.
bool drain(int fd, std::string& into) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

// The child's standard output belongs to the test's output: captured with
// it, or printed.
void pass_on_output(std::string& bytes) {
  if (bytes.empty()) return;
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout.flush();
  bytes.clear();
}

struct Collected {
  ChildEnd end;
  std::string stderr_text;
};

// Reads the three pipes until the child has ended, then what they still
// hold, and reaps the child.
Collected collect(pid_t pid, Pipe& err, Pipe& out, Pipe& control) {
  Collected result;
  std::string output;
  std::string control_record;
  for (Pipe* pipe : {&err, &out, &control}) {
    (void)::fcntl(pipe->read_end(), F_SETFL, ::fcntl(pipe->read_end(), F_GETFL) | O_NONBLOCK);
  }
  const std::optional<long> process = open_process_descriptor(pid);
  bool open[3] = {true, true, true};
  std::string* sinks[3] = {&result.stderr_text, &output, &control_record};
  const int fds[3] = {err.read_end(), out.read_end(), control.read_end()};
  bool ended = false;
  int status = 0;
  for (;;) {
    pollfd polled[4];
    nfds_t count = 0;
    int which[4];
    for (int i = 0; i < 3; ++i) {
      if (!open[i]) continue;
      polled[count] = pollfd{fds[i], POLLIN, 0};
      which[count++] = i;
    }
    if (process) {
      polled[count] = pollfd{static_cast<int>(*process), POLLIN, 0};
      which[count++] = 3;
    }
    if (count == 0) break;
    // Without a process descriptor, the child's end is looked for now and then.
    const int ready = ::poll(polled, count, process ? -1 : 10);
    if (ready < 0 && errno != EINTR) break;
    bool child_gone = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      if (which[i] == 3) {
        child_gone = true;
        continue;
      }
      if (!drain(fds[which[i]], *sinks[which[i]])) open[which[i]] = false;
    }
    pass_on_output(output);
    if (!process && !child_gone) {
      pid_t waited;
      do {
        waited = ::waitpid(pid, &status, WNOHANG);
      } while (waited < 0 && errno == EINTR);
      if (waited == pid) {
        ended = true;
        child_gone = true;
      } else if (waited < 0) {
        child_gone = true;  // nothing to wait for: no end to find
      }
    }
    if (child_gone) break;
  }
  // The child is gone: what it wrote is in the pipes. Whoever else holds
  // them may write on; that is not waited for.
  for (int i = 0; i < 3; ++i) {
    if (open[i]) (void)drain(fds[i], *sinks[i]);
  }
  pass_on_output(output);
  if (process) ::close(static_cast<int>(*process));
  if (!ended) {
    pid_t waited;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ended = waited == pid;
  }
  if (ended) result.end.wait_status = status;
  if (!control_record.empty()) {
    switch (control_record[0]) {
      case returned_mark: result.end.survived = Survival::Returned; break;
      case check_failed_mark: result.end.survived = Survival::CheckFailed; break;
      default:
        result.end.survived = Survival::Threw;
        result.end.thrown = control_record.size() > 1 ? control_record.substr(1) : "something";
        break;
    }
  }
  return result;
}

}  // namespace

namespace detail {

std::optional<std::string> death_failure(void (*run)(void*), void* statement,
                                         std::string_view statement_text,
                                         const DeathExpectation& expected,
                                         std::string_view stderr_pattern) {
  auto compiled = StderrPattern::compile(stderr_pattern);
  if (const auto* error = std::get_if<std::string>(&compiled)) {
    return death_message_opening(statement_text, expected, stderr_pattern) + *error;
  }
  const StderrPattern& pattern = std::get<StderrPattern>(compiled);

  Pipe err, out, control;
  if (!err.ok() || !out.ok() || !control.ok()) {
    return death_message_opening(statement_text, expected, stderr_pattern) +
           "no pipe could be made for the child process: " + IoError::from_errno(errno).debug_string();
  }
  // What the C streams hold goes out now, once, rather than a second time
  // from the child if the statement calls exit.
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return death_message_opening(statement_text, expected, stderr_pattern) +
           "no child process could be started: " + IoError::from_errno(errno).debug_string();
  }
  if (pid == 0) run_child(run, statement, err, out, control, parent);

  err.close_write();
  out.close_write();
  control.close_write();
  const Collected collected = collect(pid, err, out, control);
  return death_verdict(statement_text, expected, stderr_pattern, collected.end,
                       pattern.found_in(collected.stderr_text), collected.stderr_text);
}

[[gnu::noinline]] void fail_death(const std::string& message, const char* file,
                                  std::size_t file_size, std::uint32_t line,
                                  std::uint32_t column) {
  raise_failure(message, SourcePosition{{file, file_size}, line, column},
                __builtin_return_address(0));
}

}  // namespace detail

}  // namespace kalu_test
