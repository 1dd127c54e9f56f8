#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalu_e2e {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read = fds[0];
    write = fds[1];
  }
};

// Reads both pipes to their ends. A slow reader takes standard output 4 KiB
// at a time with a pause before each read.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, bool slow_out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  if (out_fd < 0) fds[0].fd = -1;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::size_t size = sizeof buffer;
      if (i == 0 && slow_out) {
        ::usleep(1000);
        size = 16384;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, size);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::string bin_dir() { return KALU_E2E_BIN_DIR; }

ProcessResult run_process(const ProcessSpec& request) {
  std::vector<std::string> argv_storage{request.program};
  argv_storage.insert(argv_storage.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [k, v] : request.env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe out_pipe, err_pipe;
  if (request.stdout_mode == ProcessSpec::Stdout::PipeReaderGone) {
    // Close our end before the child starts, so its first write fails.
    ::close(out_pipe.read);
    out_pipe.read = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  using Mode = ProcessSpec::Stdout;
  switch (request.stdout_mode) {
    case Mode::SlowNonBlockingPipe:
      // The flag belongs to the open pipe, which the child's descriptor 1
      // shares.
      if (::fcntl(out_pipe.write, F_SETFL, ::fcntl(out_pipe.write, F_GETFL) | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the pipe non-blocking");
      }
      [[fallthrough]];
    case Mode::Pipe:
    case Mode::PipeReaderGone:
      posix_spawn_file_actions_adddup2(&actions, out_pipe.write, 1);
      break;
    case Mode::Path:
      posix_spawn_file_actions_addopen(&actions, 1, request.stdout_path.c_str(), O_WRONLY, 0);
      break;
    case Mode::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());

  // The child starts with default signal dispositions, whatever ours are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid;
  const int rc = ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe.write);
  ::close(err_pipe.write);
  if (rc != 0) {
    if (out_pipe.read >= 0) ::close(out_pipe.read);
    ::close(err_pipe.read);
    throw std::runtime_error("cannot start " + request.program + ": " + std::strerror(rc));
  }

  ProcessResult result;
  int out_fd = out_pipe.read;
  const bool slow_out = request.stdout_mode == Mode::SlowNonBlockingPipe;
  if (request.stdout_mode != Mode::Pipe && !slow_out && out_fd >= 0) {
    ::close(out_fd);
    out_fd = -1;
  }
  drain(out_fd, err_pipe.read, result.out, result.err, slow_out);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string normalise_times_and_thread_ids(std::string text) {
  static const std::regex finished(R"(finished in \d+\.\d\ds)");
  static const std::regex duration(R"( <\d+\.\d{3}s>)");
  static const std::regex thread_id(R"((thread '[^'\n]*' )\(\d+\))");
  static const std::regex json_time(R"("exec_time": [0-9.e+-]+)");
  // A JUnit time of "0" says no duration was measured; keep it.
  static const std::regex junit_time(R"re( time="(0\.[0-9]+|[1-9][0-9.]*)")re");
  text = std::regex_replace(text, finished, "finished in <T>");
  text = std::regex_replace(text, duration, " <D>");
  text = std::regex_replace(text, thread_id, "$1(<TID>)");
  text = std::regex_replace(text, json_time, "\"exec_time\": <T>");
  text = std::regex_replace(text, junit_time, " time=\"<T>\"");
  return text;
}

std::string normalise(std::string text) {
  // The column a compiler records for a call differs between compilers
  // (g++ points at the parenthesis, clang++ at the callee), so columns of
  // positions taken from the call site in our own sources and fixtures are
  // not compared; the built-in tests' fixed positions are.
  static const std::regex call_site(R"((tests/[^:\s"]+):(\d+):\d+)");
  // Positions inside the runner's own sources (where it raises its own
  // failures) move with every edit of those files; only the file is kept.
  static const std::regex runner_site(R"((crates/kalu-test/[^:\s"]+):\d+:\d+)");
  static const std::regex json_call_site(
      R"(("source_path": "tests/[^"]*", "start_line": \d+, "start_col": )\d+(, "end_line": \d+, "end_col": )\d+)");
  text = std::regex_replace(text, call_site, "$1:$2:<C>");
  text = std::regex_replace(text, runner_site, "$1:<L>:<C>");
  text = std::regex_replace(text, json_call_site, "$1<C>$2<C>");
  return normalise_times_and_thread_ids(std::move(text));
}

}  // namespace kalu_e2e
