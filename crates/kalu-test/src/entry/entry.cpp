// The runner's entry for constant registrations: reads the process
// arguments, then prints the help, lists, or runs, and turns the result into
// the exit status.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/parse_run_options.hpp"
#include "entry/front_entry.hpp"
#include "entry/list_mode.hpp"
#include "entry/registered_tests.hpp"
#include "events/report_writer.hpp"
#include "execution/capture.hpp"
#include "execution/failure_report.hpp"
#include "execution/forked_child.hpp"
#include "execution/front_hooks.hpp"
#include "execution/interrupt_report.hpp"
#include "execution/process_end.hpp"
#include "execution/terminate_hook.hpp"
#include "execution/test_scope.hpp"
#include "execution/thread_interpose.hpp"
#include "kalu_test/runner.hpp"
#include "platform/byte_sink.hpp"
#include "platform/environment.hpp"
#include "platform/report_descriptors.hpp"
#include "platform/touch_file.hpp"
#include "platform/utf8.hpp"
#include "scheduling/schedule_run.hpp"

namespace kalu_test {
namespace {

// The entry is handed only the registrations, not main's arguments. glibc
// passes argc, argv and envp to every .init_array function, so they are
// kept here, once, before main runs; nothing writes them afterwards.
int saved_argc = 0;
char** saved_argv = nullptr;

void save_arguments(int argc, char** argv, char**) {
  saved_argc = argc;
  saved_argv = argv;
}

[[gnu::section(".init_array"), gnu::used]] void (*save_arguments_entry)(int, char**,
                                                                        char**) = &save_arguments;

// Without the .init_array hand-over (another C library), the kernel's copy
// of the arguments serves.
std::vector<std::string> arguments_from_proc() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\0', start);
    if (end == std::string::npos) {
      args.push_back(content.substr(start));
      break;
    }
    args.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  if (saved_argv == nullptr) {
    args = arguments_from_proc();
  } else {
    // A main that took its own arguments out of argv (as a front's
    // initialisation does) ends the shortened list with a null pointer.
    for (int i = 0; i < saved_argc && saved_argv[i] != nullptr; ++i) args.emplace_back(saved_argv[i]);
  }
  // The option parser expects the program name first, even an unknown one.
  if (args.empty()) args.emplace_back();
  return args;
}

// Status 101 ends the process at once, so that workers still running are
// cut off and no static destructor races them; what the C and C++ streams
// still hold is written first.
[[noreturn]] void exit_failed() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  end_process(101);
}

void write_error_line(std::string_view lead, std::string_view detail) {
  std::string line = "error: ";
  line += lead;
  line += detail;
  line += '\n';
  FdSink err(report_error_descriptor());
  // Nothing is left to report a failed write of the error line to.
  (void)err.write(line);
}

bool sorted_by_name(std::span<const TestDescriptor> tests) {
  return std::is_sorted(tests.begin(), tests.end(),
                        [](const TestDescriptor& a, const TestDescriptor& b) {
                          return a.name < b.name;
                        });
}

// Tests that a library loaded with dlopen brought along did not run; a
// run that passes without them would hide them. Checked in the process
// that ran the tests, where such a library was loaded.
void check_libraries_loaded_late() {
  if (const auto late = registrations_loaded_late()) {
    write_error_line("the shared library `" + late->library + "`, loaded while tests ran, holds ",
                     std::to_string(late->tests) +
                         (late->tests == 1 ? " test" : " tests") +
                         " that did not run: tests are collected from the program and the "
                         "libraries loaded with it, before the first test starts");
    count_late_failure();
  }
}

// What a failed run does: end the process with status 101, or (for a front
// whose entry reports the verdict to its caller) return it.
enum class OnFailedRun { Exit, Return };

// True when the run passed; a failed run returns false only with
// OnFailedRun::Return.
bool run(const RunOptions& options, const RegistrationList& tests, const Environment& env,
         OnFailedRun on_failed) {
  // The process that runs the tests (this one, or a child of it) is readied
  // by the run. The failure hook is taken down once the run no longer has
  // tests that could fail uncatchably.
  VerdictOrError result = schedule_run(options, tests, env, &check_libraries_loaded_late);
  remove_failure_hook();
  // A thread that failed after its test was reported has said so on
  // standard error; the verdict cannot show it, the exit status does.
  const std::size_t late_failures = end_of_run_late_failures();

  if (const auto* error = std::get_if<IoError>(&result)) {
    write_error_line("io error while running tests: ", error->debug_string());
    exit_failed();
  }
  const bool passed = std::get<bool>(result) && late_failures == 0;
  if (!passed && on_failed == OnFailedRun::Exit) exit_failed();
  release_process_end_for_this_thread();
  return passed;
}

void do_nothing(int) {}

// A closed standard output must surface as an output error (EPIPE), not
// kill the runner. A handler that does nothing gives that, where ignoring
// the signal would not do: an ignored signal stays ignored across exec, so
// every program a test starts would inherit it ("yes | head" would report
// a broken pipe), while a caught one is back to the default there.
void survive_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = &do_nothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGPIPE, &action, nullptr);
}

// A front's own flags and settings, applied around the runner's parser.
void take_front_flags(std::vector<std::string>& args, const Environment& env) {
  const FrontHooks* front = front_hooks();
  if (front == nullptr || front->take_flags == nullptr) return;
  if (std::optional<std::string> error = front->take_flags(args, env)) {
    write_error_line("", *error);
    exit_failed();
  }
}

void adjust_for_front(RunOptions& options, const RegistrationList& tests, const Environment& env) {
  const FrontHooks* front = front_hooks();
  if (front == nullptr || front->adjust_options == nullptr) return;
  std::vector<const TestDescriptor*> all;
  all.reserve(tests.tests.size());
  for (const TestDescriptor& test : tests.tests) all.push_back(&test);
  if (std::optional<std::string> error = front->adjust_options(options, all, env)) {
    write_error_line("", *error);
    exit_failed();
  }
}

// Everything after the list is known to be in name order. Returns the
// verdict (true when nothing ran, the help or the list was asked for).
bool run_sorted(const RegistrationList& tests, OnFailedRun on_failed) {
  survive_broken_pipes();
  // Before any test can close or replace descriptors 1 and 2.
  keep_report_descriptors();

  const ProcessEnvironment env;
  configure_failure_reports(env);
  std::vector<std::string> args = process_arguments();
  take_front_flags(args, env);
  FdSink out(report_output_descriptor());
  FdSink err(report_error_descriptor());
  ParseOutcome parsed = parse_run_options(args, env, out, err);

  if (std::holds_alternative<HelpRequest>(parsed)) return true;
  if (const auto* error = std::get_if<OptionError>(&parsed)) {
    write_error_line("", error->message);
    exit_failed();
  }
  if (const auto* fatal = std::get_if<FatalSettingError>(&parsed)) {
    runner_failure(fatal->message, fatal->at);
  }

  RunOptions& options = std::get<RunOptions>(parsed);
  adjust_for_front(options, tests, env);
  // Touched before anything is listed or run, so that a status file that
  // cannot be written stops the runner before it has done half its work.
  if (options.shard_status_file) {
    if (IoStatus touched = touch_file(*options.shard_status_file); !touched.ok()) {
      write_error_line("io error when touching the shard status file `" +
                           utf8_lossy(*options.shard_status_file) + "`: ",
                       touched.error().debug_string());
      exit_failed();
    }
  }
  if (options.list) {
    if (IoStatus listed = list_mode(options, tests.tests, env); !listed.ok()) {
      write_error_line("io error when listing tests: ", listed.error().debug_string());
      exit_failed();
    }
    return true;
  }
  return run(options, tests, env, on_failed);
}

// Exact filters look names up by binary search, which needs the list in
// byte-wise name order. A list written out of order is sorted once here (a
// copy: the registrations themselves are constant data).
bool run_any_order(std::span<const TestDescriptor> tests, bool sorted,
                   std::size_t benchmark_name_width, OnFailedRun on_failed = OnFailedRun::Exit) {
  // Tests defined with the macros join the list, from the program and from
  // the shared libraries loaded with it.
  if (const auto sections = registration_sections(); !sections.empty()) {
    auto collected = collect_registrations(sections, tests);
    if (const auto* error = std::get_if<RegistrationError>(&collected)) {
      write_error_line("", error->message);
      exit_failed();
    }
    const auto& all = std::get<CollectedRegistrations>(collected);
    return run_sorted(RegistrationList{TestList(all.tests), all.benchmark_name_width}, on_failed);
  }
  if (sorted) return run_sorted(RegistrationList{tests, benchmark_name_width}, on_failed);
  std::vector<TestDescriptor> sorted_copy(tests.begin(), tests.end());
  std::stable_sort(sorted_copy.begin(), sorted_copy.end(),
                   [](const TestDescriptor& a, const TestDescriptor& b) { return a.name < b.name; });
  return run_sorted(RegistrationList{sorted_copy, benchmark_name_width}, on_failed);
}

}  // namespace

void run_static_tests(StaticRegistrations tests) {
  // Checked while the program was compiled: nothing here reads the list.
  run_any_order(tests.tests(), tests.sorted(), tests.benchmark_name_width());
}

namespace detail {

void run_static_tests_checked_at_start(std::span<const TestDescriptor> tests) {
  run_any_order(tests, sorted_by_name(tests), benchmark_name_width(tests));
}

}  // namespace detail

void run_registered_tests() { detail::run_static_tests_checked_at_start({}); }

bool run_registered_tests_for_verdict() {
  return run_any_order({}, true, 0, OnFailedRun::Return);
}

}  // namespace kalu_test
