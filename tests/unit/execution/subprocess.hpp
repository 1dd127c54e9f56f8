// Runs the execution fixture program as a subprocess and collects what it
// wrote and how it ended. Scenarios that abort or exit live there.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KALU_EXECUTION_FIXTURE
#error "KALU_EXECUTION_FIXTURE (the fixture program's path) comes from tests/fixtures/execution"
#endif

extern char** environ;

namespace kalu_test::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
};

inline std::string read_file(int fd) {
  std::string content;
  char buffer[4096];
  (void)lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  return content;
}

inline int temporary_file() {
  char name[] = "/tmp/kalu_execution_XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

// Runs the fixture with `mode` and an environment holding only the
// sanitizer settings of this process (so no runner setting leaks in).
inline ProcessResult run_fixture(const std::string& mode) {
  ProcessResult result;
  const int out = temporary_file();
  const int err = temporary_file();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);

  std::vector<std::string> kept;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> env;
  for (auto& entry : kept) env.push_back(entry.data());
  env.push_back(nullptr);

  std::string path = KALU_EXECUTION_FIXTURE;
  std::string argument = mode;
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data()) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_file(out);
  result.err = read_file(err);
  close(out);
  close(err);
  return result;
}

}  // namespace kalu_test::testing
