#include "scheduling/contained_run.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "execution/capture.hpp"
#include "execution/crash_recorder.hpp"
#include "execution/failure_report.hpp"
#include "execution/forked_child.hpp"
#include "execution/interrupt_report.hpp"
#include "execution/process_end.hpp"
#include "execution/run_test.hpp"
#include "execution/shared_capture.hpp"
#include "execution/shared_state.hpp"
#include "execution/test_process.hpp"
#include "execution/test_scope.hpp"
#include "execution/test_temp_dir.hpp"
#include "execution/thread_interpose.hpp"
#include "platform/backtrace.hpp"
#include "platform/environment.hpp"
#include "platform/log_file.hpp"
#include "platform/report_descriptors.hpp"
#include "platform/tracer.hpp"
#include "scheduling/child_records.hpp"
#include "scheduling/schedule_run.hpp"

namespace kalu_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Process-wide by nature, as signal handlers are: the pipe on which the
// handler hands an interrupting signal to the parent's loop.
int interrupt_pipe[2] = {-1, -1};

void on_interrupt(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

std::string decimal(std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::string signal_text(int signal) {
  std::string out;
  if (const char* name = ::sigabbrev_np(signal)) {
    out = "SIG";
    out += name;
  } else {
    out = "signal";
  }
  out += " (";
  out += decimal(static_cast<std::uint64_t>(signal));
  out += ')';
  return out;
}

// Seconds with as many decimals as the limit has, for the time-limit line.
std::string seconds_text(std::chrono::nanoseconds limit) {
  const auto count = static_cast<std::uint64_t>(limit.count());
  std::string out = decimal(count / 1'000'000'000);
  std::uint64_t fraction = count % 1'000'000'000;
  if (fraction != 0) {
    std::string digits = decimal(fraction);
    digits.insert(0, 9 - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

void set_flags(int fd, int fd_flags, int status_flags) {
  if (fd_flags != 0) (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | fd_flags);
  if (status_flags != 0) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | status_flags);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What one child runs: tests one at a time (suspects of a death nobody
// could explain), then tests with the usual worker count, then benchmarks.
struct Plan {
  std::vector<ScheduledTest> one_at_a_time;
  std::vector<ScheduledTest> together;
  std::vector<ScheduledTest> benchmarks;
  // A process per test: the directory of the worker's place its test
  // takes, which the child adopts (TEST_TMPDIR names it there), and the
  // name it is kept under if the test fails.
  std::optional<std::string> temp_dir;
  std::string kept_temp_dir;
  // A process per test: the child runs the one test of `together` only.
  bool one_test = false;
};

// How long the child may hold finished tests back from the parent. In a
// run of short tests the parent is then woken once per batch instead of
// once per test; what it shows comes at most this much later.
constexpr std::chrono::milliseconds batch_delay{5};

// In the child: the loop's events become records on the pipe. With
// `ack_starts`, a started test waits until the parent has reported its
// start, so that what the test prints straight to the terminal comes
// after that report.
//
// Records are held back and sent in batches. Whatever is held is also in
// the shared area (shared_capture::hold), so a child that dies loses none
// of it: the parent still learns which tests finished and which were
// running. Without a shared area nothing may wait, and every record goes
// out when the loop waits. Bytes about to go straight to a descriptor
// first wait until the parent has reported what is held (sync), so they
// land after those reports, as they would without the batches.
class PipeSink final : public TestEventSink {
 public:
  PipeSink(int records, int acks, bool ack_starts)
      : records_(records), acks_(acks), ack_starts_(ack_starts && acks >= 0) {}
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;

  // Sends held records from a thread of their own once they are due.
  // Without it every wait of the loop would have to be a timed one, and a
  // timer armed and cancelled per test (a reprogrammed timer, on a virtual
  // machine an exit to the host) costs more than a trivial test; the sender
  // arms one per batch. It takes no signal meant for the process (an alarm
  // a test set up must reach the test's threads). Never joined: the child
  // ends with _exit, which takes it along.
  void send_batches_from_a_thread() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return;
    pthread_t thread;
    batch_sender_ = create_thread_directly(&thread, nullptr, &send_when_due, this) == 0;
    (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  IoStatus started(const ScheduledTest& test) override {
    const Lock lock(*this);
    child_record::append_started(buffer_, test.run_index);
    if (!ack_starts_) {
      keep();
      return {};
    }
    send();
    wait_for_ack();
    return {};
  }
  IoStatus slow(const ScheduledTest& test) override {
    const Lock lock(*this);
    child_record::append_slow(buffer_, test.run_index);
    send();
    return {};
  }
  IoStatus finished(TestCompletion completion) override {
    const Lock lock(*this);
    failed_ = failed_ || is_failure(completion.outcome);
    if (completion.output.size() < (std::size_t{64} << 10)) {
      child_record::append_finished(buffer_, completion);
      keep();
      return {};
    }
    // A large output goes out from where it is, after the record's head.
    child_record::append_finished_head(buffer_, completion);
    send();
    if (write_all_or_errno(records_, completion.output) != 0) end_process(101);
    sent_total_ += completion.output.size();
    shared_capture::held_sent(sent_total_);
    return {};
  }
  std::optional<Clock::time_point> waiting() override {
    const Lock lock(*this);
    if (buffer_.empty()) return std::nullopt;
    if (!unheld_ && batch_sender_) return std::nullopt;
    if (!unheld_) {
      const Clock::time_point due = held_since_ + batch_delay;
      if (Clock::now() < due) return due;
    }
    send();
    return std::nullopt;
  }
  void ended(std::uint64_t late_failures) {
    const Lock lock(*this);
    child_record::append_ended(buffer_, late_failures);
    send();
  }
  // Any thread, before it writes straight to a descriptor.
  void sync() noexcept {
    if (acks_ < 0 || inside_) return;
    const Lock lock(*this);
    // Records sent a moment ago may not be reported yet either.
    if (buffer_.empty() && !unacknowledged_) return;
    child_record::append_sync(buffer_);
    send();
    wait_for_ack();
  }
  bool failed() const noexcept { return failed_; }

 private:
  // Whoever holds the sink; a write of the sink's own thread while it holds
  // it (on the way out) needs no sync and must not wait for itself.
  class Lock {
   public:
    explicit Lock(PipeSink& sink) : guard_(sink.mutex_) { inside_ = true; }
    ~Lock() { inside_ = false; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::lock_guard<std::mutex> guard_;
  };

  // The record just appended joins what is held, in the shared area too.
  // When the held room is full, everything goes out now; without a shared
  // area, when the loop waits.
  void keep() {
    const bool first = mirrored_ == 0 && !unheld_;
    if (first) held_since_ = Clock::now();
    if (unheld_) return;
    if (shared_capture::hold(std::string_view(buffer_).substr(mirrored_))) {
      mirrored_ = buffer_.size();
      if (first && batch_sender_) batch_due_.notify_one();
      return;
    }
    if (mirrored_ != 0) {
      send();
      return;
    }
    unheld_ = true;
  }
  void send() {
    // Nobody reads what the parent does not get; a child without its
    // parent has nothing left to do.
    if (write_all_or_errno(records_, buffer_) != 0) end_process(101);
    sent_total_ += buffer_.size();
    shared_capture::held_sent(sent_total_);
    buffer_.clear();
    mirrored_ = 0;
    unheld_ = false;
    unacknowledged_ = true;
  }
  static void* send_when_due(void* self) {
    static_cast<PipeSink*>(self)->send_when_due();
    return nullptr;
  }
  void send_when_due() {
    inside_ = true;  // for good: this thread writes nothing but records
    std::unique_lock lock(mutex_);
    for (;;) {
      // Records that could not be held wait for the loop, as without this
      // thread.
      if (buffer_.empty() || unheld_) {
        batch_due_.wait(lock);
        continue;
      }
      const Clock::time_point due = held_since_ + batch_delay;
      if (Clock::now() < due) {
        (void)batch_due_.wait_until(lock, due);
        continue;
      }
      send();
    }
  }
  void wait_for_ack() {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t n = ::read(acks_, &byte, 1);
      if (n == 1) {
        unacknowledged_ = false;
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      end_process(101);  // the parent is gone
    }
  }

  // Per thread by nature: whether this thread holds the sink now.
  static thread_local bool inside_;

  int records_;
  int acks_;
  bool ack_starts_;
  std::mutex mutex_;
  std::condition_variable batch_due_;  // a batch began; for the sender thread
  bool batch_sender_ = false;          // set before any record is kept
  std::string buffer_;
  std::size_t mirrored_ = 0;  // bytes of buffer_ also in the shared area
  bool unheld_ = false;       // some of buffer_ is not, and waits for the loop to wait
  bool unacknowledged_ = false;  // records went out since the parent last acknowledged
  Clock::time_point held_since_{};
  std::uint64_t sent_total_ = 0;  // bytes written to the pipe
  bool failed_ = false;
};

thread_local bool PipeSink::inside_ = false;

// Process-wide, as the hook it serves: the child's one sink.
PipeSink* syncing_sink = nullptr;

void sync_before_uncaptured_write() noexcept {
  // A process that a test forked writes for itself; its parent is not ours.
  if (syncing_sink != nullptr && !in_forked_child()) syncing_sink->sync();
}

// Process-wide, as the process's end is: what the child does once its
// tests are done, whether they returned or one ended the thread it ran on.
struct ChildEnd {
  PipeSink* sink = nullptr;
  void (*after_tests)() = nullptr;
};
ChildEnd child_end;

[[noreturn]] void end_child_process() {
  // The one-time set-ups live in this process: the last of their tests
  // may have run in an earlier child, so what is left goes now.
  tear_down_shared_states();
  if (child_end.after_tests != nullptr) child_end.after_tests();
  std::fflush(nullptr);
  child_end.sink->ended(end_of_run_late_failures());
  // Once the parent knows: the next test need not wait for the file system.
  empty_passed_test_temp_dir();
  end_process(0);
}

// A test that ran on the child's main thread ended that thread: what it
// sent is reported, and the child ends here, before the unwinding could
// reach the frames of the program that started the runner.
[[noreturn]] void end_after_main_thread_ended(CompletionChannel& channel) {
  (void)child_end.sink->finished(channel.receive());
  end_child_process();
}

[[noreturn]] void child_main(const RunOptions& options, const Plan& plan, std::size_t workers,
                             const ScheduleSettings& given, std::size_t lane, int records,
                             int acks) {
  shared_capture::use_in_this_process(lane);
  if (plan.temp_dir) (void)adopt_test_temp_dir_in_child(*plan.temp_dir, plan.kept_temp_dir);
  install_crash_recorder();
  prepare_test_process(!options.no_capture, false);
  PipeSink sink(records, acks, options.no_capture);
  // One test (a process per test) holds nothing worth a thread: only its
  // start waits, until the test ends.
  if (plan.one_at_a_time.size() + plan.together.size() + plan.benchmarks.size() > 1 &&
      shared_capture::available()) {
    sink.send_batches_from_a_thread();
  }
  syncing_sink = &sink;
  set_uncaptured_write_hook(&sync_before_uncaptured_write);
  child_end = ChildEnd{&sink, given.after_tests};
  ScheduleSettings settings = given;
  // A child of one test (a process per test) runs it on its main thread, as
  // long as that thread has the stack a worker would get.
  if (plan.one_test && main_thread_stack_has_room(settings.execution.stack_size)) {
    settings.execution.on_calling_thread = true;
    settings.execution.thread_ended = &end_after_main_thread_ended;
  }
  const auto stopped = [&] { return options.fail_fast && sink.failed(); };
  (void)run_tests_serially(options, plan.one_at_a_time, settings, sink);
  if (!stopped()) {
    if (workers <= 1) {
      (void)run_tests_serially(options, plan.together, settings, sink);
    } else {
      (void)run_tests_in_parallel(options, plan.together, workers, settings, sink);
    }
  }
  if (!stopped()) (void)run_benchmarks(options, plan.benchmarks, settings, sink);
  end_child_process();
}

struct RunningTest {
  std::uint32_t run_index;
  Clock::time_point since;
  bool warned = false;
};

struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  int records = -1;  // read end, non-blocking
  int acks = -1;     // write end, or -1 without acknowledgements
  bool ack_starts = false;  // every started test waits for one
  std::size_t lane = 0;
  child_record::Decoder decoder;
  std::uint64_t received = 0;  // bytes its pipe gave
  std::vector<RunningTest> running;
  bool ended = false;  // its end record arrived
  bool exited = false;
  int status = 0;
  std::optional<std::uint32_t> timed_out;  // the test it was ended for
  std::optional<std::string> temp_dir;     // a process per test: its test's directory
  std::string kept_temp_dir;               // and the name it is kept under
  bool passed_here = false;  // a process per test: its one test finished and did not fail
  std::size_t finished_here = 0;  // tests it finished, and the one that ended it
};

class Containment {
 public:
  Containment(const RunOptions& options, std::size_t selected_count, std::size_t workers,
              const ScheduleSettings& settings, TestEventSink& sink)
      : options_(options),
        workers_(std::max<std::size_t>(workers, 1)),
        settings_(settings),
        sink_(sink),
        by_index_(selected_count, nullptr),
        started_(selected_count, false),
        finished_(selected_count, false) {}

  ~Containment() {
    for (Child& child : children_) end_child(child);
    remove_place_dirs();
    restore_signals();
  }

  IoStatus run(const std::vector<ScheduledTest>& tests,
               const std::vector<ScheduledTest>& benchmarks);

 private:
  bool per_test() const noexcept { return options_.isolation == Isolation::Test; }
  // The directories of the worker's places, when no child uses them any
  // more; one that is not empty stays.
  void remove_place_dirs() noexcept {
    for (const std::optional<std::string>& dir : place_dirs_) {
      if (dir) (void)::rmdir(dir->c_str());
    }
  }

  void catch_signals();
  void restore_signals();
  bool fork_child(const Plan& plan, std::size_t workers, std::size_t lane);
  // Kills the child and waits for it; end_child also closes its pipes.
  void stop_child(Child& child);
  void end_child(Child& child);
  // Waits for something to happen; false once the run must stop.
  IoStatus step();
  IoStatus read_records(Child& child);
  // After the child ended and its pipe was read: the records it held back.
  IoStatus read_held_records(Child& child);
  IoStatus decode(Child& child, std::string_view bytes);
  IoStatus handle(Child& child, child_record::Record record);
  void acknowledge(const Child& child);
  IoStatus child_gone(Child& child, std::vector<std::uint32_t>& to_run_again, bool& suspects);
  // `by_record`: the crash record tells how the culprit ended the child.
  IoStatus report_culprit(const Child& child, std::uint32_t culprit, const CrashRecord& record,
                          bool by_record);
  void report_stray_end(const Child& child, const CrashRecord& record);
  [[noreturn]] void interrupted(int signal);
  std::optional<Clock::time_point> next_deadline() const;
  IoStatus expire_deadlines();

  const RunOptions& options_;
  std::size_t workers_;
  const ScheduleSettings& settings_;
  TestEventSink& sink_;
  std::vector<const ScheduledTest*> by_index_;
  std::vector<bool> started_;
  std::vector<bool> finished_;
  std::vector<Child> children_;
  // A process per test: each lane's directory, while it is empty between tests.
  std::vector<std::optional<std::string>> place_dirs_;
  bool stop_ = false;  // fail-fast
  // A process per test, while a worker's place is free for the next test:
  // see step().
  bool reap_ended_lazily_ = false;
  struct sigaction previous_[NSIG] = {};
  bool signals_caught_ = false;
};

void Containment::catch_signals() {
  if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = &on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : interrupting_signals) {
    (void)::sigaction(signal, &action, &previous_[signal]);
  }
  signals_caught_ = true;
}

void Containment::restore_signals() {
  if (!signals_caught_) return;
  for (const int signal : interrupting_signals) (void)::sigaction(signal, &previous_[signal], nullptr);
  close_fd(interrupt_pipe[0]);
  close_fd(interrupt_pipe[1]);
  signals_caught_ = false;
}

bool Containment::fork_child(const Plan& plan, std::size_t workers, std::size_t lane) {
  int records[2];
  int acks[2] = {-1, -1};
  if (::pipe2(records, O_CLOEXEC) != 0) return false;
  // A child per test needs none: the parent reports the start itself, and
  // nothing is held back while its one test runs but that start.
  const bool acknowledged = !per_test();
  if (acknowledged && ::pipe2(acks, O_CLOEXEC) != 0) {
    ::close(records[0]);
    ::close(records[1]);
    return false;
  }
  shared_capture::clear(lane);

  // An interrupting signal between the fork and the child's reset of its
  // handlers would reach the parent's pipe as if the parent got it.
  sigset_t block;
  sigset_t previous_mask;
  sigemptyset(&block);
  for (const int signal : interrupting_signals) sigaddset(&block, signal);
  (void)::sigprocmask(SIG_BLOCK, &block, &previous_mask);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int signal : interrupting_signals) (void)::signal(signal, SIG_DFL);
    (void)::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    // No orphan goes on running tests when the runner is killed.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(101);
    for (Child& other : children_) {
      close_fd(other.records);
      close_fd(other.acks);
      close_fd(other.pidfd);
    }
    if (interrupt_pipe[0] >= 0) {
      ::close(interrupt_pipe[0]);
      ::close(interrupt_pipe[1]);
    }
    ::close(records[0]);
    if (acks[1] >= 0) ::close(acks[1]);
    // A test that closes descriptors it believes free must not take the
    // pipes away.
    const int records_fd = move_descriptor_out_of_the_way(records[1]);
    const int acks_fd = acks[0] >= 0 ? move_descriptor_out_of_the_way(acks[0]) : -1;
    child_main(options_, plan, workers, settings_, lane, records_fd, acks_fd);
  }
  (void)::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  ::close(records[1]);
  if (acks[0] >= 0) ::close(acks[0]);
  if (pid < 0) {
    ::close(records[0]);
    if (acks[1] >= 0) ::close(acks[1]);
    return false;
  }
  Child child;
  child.pid = pid;
  child.records = records[0];
  child.acks = acks[1];
  child.ack_starts = options_.no_capture && acks[1] >= 0;
  child.lane = lane;
  child.temp_dir = plan.temp_dir;
  child.kept_temp_dir = plan.kept_temp_dir;
  set_flags(child.records, 0, O_NONBLOCK);
  // A process descriptor is close-on-exec from the start.
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  children_.push_back(std::move(child));
  return true;
}

void Containment::stop_child(Child& child) {
  if (child.pid > 0 && !child.exited) {
    // One that has ended its test is only on its way out (it removes its
    // test's directory first): it gets a moment for that.
    if (child.ended && child.pidfd >= 0) {
      pollfd gone{child.pidfd, POLLIN, 0};
      while (::poll(&gone, 1, 1000) < 0 && errno == EINTR) {
      }
    }
    (void)::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
    }
    child.exited = true;
  }
}

void Containment::end_child(Child& child) {
  stop_child(child);
  close_fd(child.records);
  close_fd(child.acks);
  close_fd(child.pidfd);
}

std::optional<Clock::time_point> Containment::next_deadline() const {
  std::optional<Clock::time_point> next;
  const auto consider = [&](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  for (const Child& child : children_) {
    for (const RunningTest& test : child.running) {
      if (options_.hard_time_limit) consider(test.since + *options_.hard_time_limit);
      // With a child per test the parent warns about slow tests itself.
      if (per_test() && workers_ > 1 && !test.warned) consider(test.since + settings_.warning_delay);
    }
  }
  return next;
}

IoStatus Containment::expire_deadlines() {
  const Clock::time_point now = Clock::now();
  for (Child& child : children_) {
    for (RunningTest& test : child.running) {
      if (per_test() && workers_ > 1 && !test.warned && test.since + settings_.warning_delay <= now) {
        test.warned = true;
        if (IoStatus s = sink_.slow(*by_index_[test.run_index]); !s.ok()) return s;
      }
      if (options_.hard_time_limit && !child.timed_out &&
          test.since + *options_.hard_time_limit <= now) {
        child.timed_out = test.run_index;
        (void)::kill(child.pid, SIGKILL);
      }
    }
  }
  return {};
}

IoStatus Containment::handle(Child& child, child_record::Record record) {
  return std::visit(
      Overloaded{
          [&](const child_record::Started& started) -> IoStatus {
            const std::uint32_t i = started.run_index;
            if (i >= by_index_.size() || by_index_[i] == nullptr) return {};
            const bool known = std::any_of(child.running.begin(), child.running.end(),
                                           [&](const RunningTest& t) { return t.run_index == i; });
            if (!known) child.running.push_back({i, Clock::now()});
            if (!started_[i]) {
              started_[i] = true;
              if (IoStatus s = sink_.started(*by_index_[i]); !s.ok()) return s;
            }
            if (child.ack_starts) acknowledge(child);
            return {};
          },
          [&](const child_record::Sync&) -> IoStatus {
            acknowledge(child);
            return {};
          },
          [&](const child_record::Slow& slow) -> IoStatus {
            const std::uint32_t i = slow.run_index;
            if (i >= by_index_.size() || by_index_[i] == nullptr || finished_[i]) return {};
            return sink_.slow(*by_index_[i]);
          },
          [&](child_record::Finished& finished) -> IoStatus {
            const std::uint32_t i = finished.run_index;
            if (i >= by_index_.size() || by_index_[i] == nullptr || finished_[i]) return {};
            std::erase_if(child.running, [&](const RunningTest& t) { return t.run_index == i; });
            finished_[i] = true;
            ++child.finished_here;
            const bool failed = is_failure(finished.outcome);
            child.passed_here = !failed;
            TestCompletion completion{i, by_index_[i]->descriptor(), std::move(finished.outcome),
                                      finished.duration, std::move(finished.output)};
            if (IoStatus s = sink_.finished(std::move(completion)); !s.ok()) return s;
            if (failed && options_.fail_fast) stop_ = true;
            return {};
          },
          [&](const child_record::Ended& ended) -> IoStatus {
            child.ended = true;
            for (std::uint64_t k = 0; k < ended.late_failures; ++k) count_late_failure();
            return {};
          },
      },
      record);
}

void Containment::acknowledge(const Child& child) {
  if (child.acks < 0) return;
  const unsigned char byte = 1;
  (void)write_all_or_errno(child.acks, std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

IoStatus Containment::read_records(Child& child) {
  char buffer[65536];
  while (child.records >= 0) {
    const ssize_t n = ::read(child.records, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EAGAIN: nothing more for now
    if (n == 0) {
      close_fd(child.records);
      break;
    }
    child.received += static_cast<std::uint64_t>(n);
    if (IoStatus s = decode(child, std::string_view(buffer, static_cast<std::size_t>(n)));
        !s.ok() || stop_) {
      return s;
    }
  }
  return {};
}

IoStatus Containment::read_held_records(Child& child) {
  const std::string held = shared_capture::held_records(child.lane, child.received);
  if (held.empty()) return {};
  child.received += held.size();
  return decode(child, held);
}

IoStatus Containment::decode(Child& child, std::string_view bytes) {
  child.decoder.feed(bytes);
  while (auto record = child.decoder.next()) {
    if (IoStatus s = handle(child, std::move(*record)); !s.ok()) return s;
    if (stop_) return {};
  }
  return {};
}

void Containment::report_stray_end(const Child& child, const CrashRecord& record) {
  std::string line = "error: ";
  if (record.run_index && *record.run_index < by_index_.size() && by_index_[*record.run_index]) {
    line += "a thread of test `";
    line += by_index_[*record.run_index]->name();
    line += "`";
  } else {
    line += "a thread that belongs to no running test";
  }
  switch (record.kind) {
    case RecordedEnd::Signal:
      line += " was killed by " + signal_text(record.signal);
      break;
    case RecordedEnd::Exit:
      line += " ended the process with exit status " +
              decimal(static_cast<std::uint64_t>(record.exit_status));
      break;
    case RecordedEnd::Terminate:
    case RecordedEnd::TerminateHandedOver:
      line += " called std::terminate";
      break;
    case RecordedEnd::None:
      line = "error: the process running the tests ended";
      if (WIFSIGNALED(child.status)) {
        line += " by " + signal_text(WTERMSIG(child.status));
      } else if (WIFEXITED(child.status)) {
        line += " with exit status " + decimal(static_cast<std::uint64_t>(WEXITSTATUS(child.status)));
      }
      line += " while no test was running";
      break;
  }
  if (record.kind != RecordedEnd::None) line += " after the test had been reported";
  line += "; the tests after it run in a new process\n";
  (void)write_all_or_errno(report_error_descriptor(), line);
  count_late_failure();
}

IoStatus Containment::report_culprit(const Child& child, std::uint32_t culprit,
                                     const CrashRecord& record, bool by_record) {
  const ScheduledTest& test = *by_index_[culprit];
  const TestDescriptor descriptor = test.descriptor();

  // A machine-readable report must stay whole: there the captured output
  // joins the test's entry instead of standard output.
  const bool machine_readable =
      options_.format == ReportFormat::Json || options_.format == ReportFormat::Junit;
  std::string terminated_output;
  if (by_record && record.kind == RecordedEnd::TerminateHandedOver) {
    // What the child would have written in one process, written here
    // where the report has got to: the captured output without the report,
    // then the report on standard error.
    const std::string output =
        shared_capture::output_of(child.lane, culprit).value_or(std::string());
    const std::string_view all(output);
    const std::size_t end = std::min(record.report_end, all.size());
    const std::size_t begin = std::min(record.report_begin, end);
    if (machine_readable) {
      terminated_output.assign(all.substr(0, begin));
      terminated_output.append(all.substr(end));
    } else {
      (void)write_all_or_errno(report_output_descriptor(), all.substr(0, begin));
      (void)write_all_or_errno(report_output_descriptor(), all.substr(end));
    }
    (void)write_all_or_errno(report_error_descriptor(), all.substr(begin, end - begin));
  }

  std::string message;
  if (child.timed_out == culprit) {
    message = "the test was still running after the time limit of " +
              seconds_text(*options_.hard_time_limit) + " s (" + std::string(settings::timeout) +
              ") and was ended";
  } else if (by_record && record.kind == RecordedEnd::Exit) {
    message = "the test ended its process with exit status " +
              decimal(static_cast<std::uint64_t>(record.exit_status));
  } else {
    int signal = by_record ? record.signal : 0;
    if (signal == 0 && WIFSIGNALED(child.status)) signal = WTERMSIG(child.status);
    if (signal != 0) {
      message = "the test's process was killed by " + signal_text(signal);
      if (const char* description = ::sigdescr_np(signal)) {
        message += ": ";
        message += description;
      }
    } else {
      message = "the test's process ended with exit status " +
                decimal(static_cast<std::uint64_t>(WEXITSTATUS(child.status)));
    }
  }

  // After std::terminate the output and the report are out already.
  const bool written = by_record && (record.kind == RecordedEnd::Terminate ||
                                     record.kind == RecordedEnd::TerminateHandedOver);
  std::string output = std::move(terminated_output);
  if (!options_.no_capture && !written) {
    output = shared_capture::output_of(child.lane, culprit).value_or(std::string());
  }
  if (!written) {
    const SourcePosition at{descriptor.source_path, static_cast<std::uint32_t>(descriptor.start_line),
                            static_cast<std::uint32_t>(descriptor.start_col)};
    const bool named = by_record && !record.thread_name.empty();
    std::string report = format_failure_report(named ? std::string_view(record.thread_name)
                                                     : descriptor.name,
                                               named ? record.thread_id : static_cast<long>(child.pid),
                                               at, message);
    if (by_record && !record.frames.empty()) {
      report += render_frames(record.frames);
    } else if (backtrace_mode() == BacktraceMode::None && shared_capture::claim_backtrace_note()) {
      report += backtrace_note;
    }
    if (options_.no_capture) {
      (void)write_all_or_errno(report_error_descriptor(), report);
    } else {
      output += report;
    }
  }
  // A directory the test never used stays for the next test there; one it
  // wrote into is kept under the test's name and named; one the child never
  // made (it died first) is not there.
  std::error_code unused;
  const bool made = child.temp_dir && std::filesystem::is_directory(*child.temp_dir, unused);
  if (made && !std::filesystem::is_empty(*child.temp_dir, unused)) {
    std::string kept = *child.temp_dir;
    if (!child.kept_temp_dir.empty() &&
        ::rename(child.temp_dir->c_str(), child.kept_temp_dir.c_str()) == 0) {
      kept = child.kept_temp_dir;
    }
    if (const auto note = settle_test_temp_dir(kept, false)) {
      if (options_.no_capture) {
        (void)write_all_or_errno(report_error_descriptor(), *note);
      } else {
        output += *note;
      }
    }
  }
  finished_[culprit] = true;
  TestCompletion completion{culprit, descriptor, outcome::Failed{}, std::nullopt, std::move(output)};
  if (options_.time_report) {
    for (const RunningTest& running : child.running) {
      if (running.run_index == culprit) {
        completion.duration =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - running.since);
      }
    }
  }
  if (IoStatus s = sink_.finished(std::move(completion)); !s.ok()) return s;
  if (options_.fail_fast) stop_ = true;
  return {};
}

IoStatus Containment::child_gone(Child& child, std::vector<std::uint32_t>& to_run_again,
                                 bool& suspects) {
  if (IoStatus s = read_records(child); !s.ok() || stop_) return s;
  if (!child.exited) {
    while (::waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
    }
    child.exited = true;
  }
  // Whatever it wrote before it ended is read; the pipe may still be held
  // open by a process one of its tests forked. Then what it held back.
  if (IoStatus s = read_records(child); !s.ok() || stop_) return s;
  if (IoStatus s = read_held_records(child); !s.ok() || stop_) return s;
  if (child.ended) return {};

  const CrashRecord record = shared_capture::crash_record(child.lane);
  std::optional<std::uint32_t> culprit = child.timed_out;
  const auto running = [&](std::size_t i) {
    return std::any_of(child.running.begin(), child.running.end(),
                       [&](const RunningTest& t) { return t.run_index == i; });
  };
  if (!culprit && record.kind != RecordedEnd::None && record.run_index && running(*record.run_index)) {
    culprit = static_cast<std::uint32_t>(*record.run_index);
  }
  // With one test running, whatever ended the child worked for that test:
  // a thread of no test, or of a test that finished (a pool's, a team's),
  // does the running test's work.
  bool record_applies = culprit && record.kind != RecordedEnd::None && !child.timed_out;
  if (!culprit && child.running.size() == 1) {
    culprit = child.running.front().run_index;
    record_applies = record.kind != RecordedEnd::None;
  }
  if (!culprit && (record.kind != RecordedEnd::None || child.running.empty())) {
    report_stray_end(child, record);
  }
  if (culprit) {
    ++child.finished_here;
    if (IoStatus s = report_culprit(child, *culprit, record, record_applies); !s.ok()) return s;
  }
  suspects = !culprit && child.running.size() > 1 && record.kind == RecordedEnd::None;
  for (const RunningTest& test : child.running) {
    if (!culprit || test.run_index != *culprit) to_run_again.push_back(test.run_index);
  }
  return {};
}

IoStatus Containment::step() {
  std::vector<pollfd> fds;
  fds.reserve(children_.size() * 2 + 1);
  if (interrupt_pipe[0] >= 0) fds.push_back({interrupt_pipe[0], POLLIN, 0});
  bool without_pidfd = false;
  // A child that has reported its test's end is only on its way out. While
  // another child still runs a test and the next one could start, its exit
  // need not wake this process: it is reaped at the next wake-up, which
  // saves a wake-up per test in a process per test.
  const bool reap_lazily = reap_ended_lazily_ &&
                           std::any_of(children_.begin(), children_.end(), [](const Child& c) {
                             return !c.ended && !c.exited;
                           });
  for (const Child& child : children_) {
    // Its pipe, too, would only tell of its exit.
    if (reap_lazily && child.ended && !child.exited) continue;
    if (child.records >= 0) fds.push_back({child.records, POLLIN, 0});
    if (child.exited) continue;
    if (child.pidfd >= 0) {
      fds.push_back({child.pidfd, POLLIN, 0});
    } else {
      without_pidfd = true;
    }
  }
  int timeout = -1;
  if (const auto deadline = next_deadline()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }
  // Without a process descriptor (an old kernel) the children are asked now
  // and then whether they ended.
  if (without_pidfd && (timeout < 0 || timeout > 50)) timeout = 50;
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) return {};

  // Read whether or not poll saw it: a signal that came after poll returned
  // (with the child it also ended) must be seen before that child's end.
  if (interrupt_pipe[0] >= 0) {
    unsigned char signal = 0;
    if (::read(interrupt_pipe[0], &signal, 1) == 1) interrupted(signal);
  }
  for (Child& child : children_) {
    if (IoStatus s = read_records(child); !s.ok() || stop_) return s;
    if (child.exited) continue;
    const auto ended = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) {
      return p.fd == child.pidfd && child.pidfd >= 0;
    });
    const bool asked = child.pidfd >= 0 && !(reap_lazily && child.ended);
    if (asked && (ended == fds.end() || ended->revents == 0)) continue;
    if (::waitpid(child.pid, &child.status, WNOHANG) == child.pid) child.exited = true;
  }
  return expire_deadlines();
}

void Containment::interrupted(int signal) {
  for (Child& child : children_) stop_child(child);
  // The tests that finished before the signal are reported as finished,
  // also those whose records the child still held back.
  for (Child& child : children_) {
    if (!read_records(child).ok() || stop_) break;
    if (!read_held_records(child).ok() || stop_) break;
  }
  for (Child& child : children_) end_child(child);
  remove_place_dirs();
  // Read from the shared area now that no child can write there.
  std::vector<std::string> outputs;
  std::vector<RunningTestOutput> running;
  for (const Child& child : children_) {
    for (const RunningTest& test : child.running) {
      outputs.push_back(
          shared_capture::output_of(child.lane, test.run_index).value_or(std::string()));
    }
  }
  std::size_t next = 0;
  for (const Child& child : children_) {
    for (const RunningTest& test : child.running) {
      running.push_back({by_index_[test.run_index]->name(), outputs[next++]});
    }
  }
  write_interrupted_tests(report_error_descriptor(), signal, running);
  // The handler that was there before (the report file's, which finishes
  // the file and hands the signal on) gets the signal first; then the
  // default action ends the process by it.
  restore_signals();
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  (void)::raise(signal);
  (void)::signal(signal, SIG_DFL);
  (void)::raise(signal);
  end_process(128 + signal);
}

IoStatus Containment::run(const std::vector<ScheduledTest>& tests,
                          const std::vector<ScheduledTest>& benchmarks) {
  for (const ScheduledTest& test : tests) by_index_[test.run_index] = &test;
  for (const ScheduledTest& bench : benchmarks) by_index_[bench.run_index] = &bench;
  catch_signals();

  if (per_test()) {
    // Each test in a child of its own, forked from this pristine process,
    // started here in order; the child only runs it.
    std::vector<const ScheduledTest*> queue;
    for (const ScheduledTest& test : tests) queue.push_back(&test);
    std::size_t next = 0;
    // A child holds a worker's place until it says its test has ended; it
    // then only removes its test's directory and exits, which the next
    // child need not wait for. It keeps its lane until it is gone.
    std::vector<std::size_t> free_lanes;
    for (std::size_t lane = 2 * workers_; lane > 0; --lane) free_lanes.push_back(lane - 1);
    place_dirs_.assign(2 * workers_, std::nullopt);
    const auto running_children = [&] {
      return static_cast<std::size_t>(std::count_if(
          children_.begin(), children_.end(),
          [](const Child& child) { return !child.ended && !child.exited; }));
    };
    std::size_t failed_forks = 0;
    while ((next < queue.size() || !children_.empty()) && !stop_) {
      while (running_children() < workers_ && next < queue.size() && !free_lanes.empty()) {
        const ScheduledTest& test = *queue[next];
        Plan plan;
        plan.together.push_back(test);
        plan.one_test = true;
        // Named here, so that the directory of a test whose child dies is
        // still known, and kept for a look inside; the child makes it.
        const std::size_t lane = free_lanes.back();
        const std::string& root = temp_dir_root(ProcessEnvironment{});
        std::optional<std::string>& place_dir = place_dirs_[lane];
        if (!place_dir) place_dir = name_test_temp_dir(root, "process-" + std::to_string(lane));
        plan.temp_dir = place_dir;
        plan.kept_temp_dir = name_test_temp_dir(root, test.name());
        if (!fork_child(plan, 1, lane)) {
          if (++failed_forks > 100) runner_failure("failed to start a process to run a test");
          break;
        }
        free_lanes.pop_back();
        ++next;
        started_[test.run_index] = true;
        children_.back().running.push_back({test.run_index, Clock::now()});
        if (IoStatus s = sink_.started(test); !s.ok()) return s;
      }
      reap_ended_lazily_ = !free_lanes.empty();
      if (IoStatus s = step(); !s.ok() || stop_) return s;
      reap_ended_lazily_ = false;
      for (std::size_t c = 0; c < children_.size();) {
        Child& child = children_[c];
        const bool gone = child.exited || child.timed_out;
        if (!gone) {
          ++c;
          continue;
        }
        std::vector<std::uint32_t> again;
        bool suspects = false;
        if (IoStatus s = child_gone(child, again, suspects); !s.ok() || stop_) return s;
        end_child(child);
        // The next test there finds the directory empty, or gets a new
        // one. A child whose test passed emptied it (or took it along, when
        // something could not be removed, and then the next child makes it
        // anew); one that did not pass may have taken it along (kept under
        // its test's name), or left it full.
        if (std::optional<std::string>& dir = place_dirs_[child.lane];
            dir && !(child.ended && child.finished_here == 1 && child.passed_here)) {
          std::error_code unused;
          if (!std::filesystem::is_directory(*dir, unused) ||
              !std::filesystem::is_empty(*dir, unused)) {
            dir.reset();
          }
        }
        free_lanes.push_back(child.lane);
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(c));
      }
    }
    if (stop_) return {};
    // Benchmarks are measured one after another, each in a child.
    for (const ScheduledTest& bench : benchmarks) {
      Plan plan;
      plan.benchmarks.push_back(bench);
      if (!fork_child(plan, 1, 0)) runner_failure("failed to start a process to run a benchmark");
      while (!children_.empty()) {
        if (IoStatus s = step(); !s.ok() || stop_) return s;
        Child& child = children_.front();
        if (!child.exited && !child.timed_out) continue;
        std::vector<std::uint32_t> again;
        bool suspects = false;
        if (IoStatus s = child_gone(child, again, suspects); !s.ok() || stop_) return s;
        end_child(child);
        children_.clear();
      }
    }
    return {};
  }

  Plan plan;
  plan.together = tests;
  plan.benchmarks = benchmarks;
  std::size_t fruitless = 0;
  for (;;) {
    if (!fork_child(plan, workers_, 0)) {
      runner_failure("failed to start a process to run the tests: " +
                     std::string(std::strerror(errno)));
    }
    Child* child = &children_.front();
    while (!child->exited && !child->timed_out) {
      if (IoStatus s = step(); !s.ok() || stop_) return s;
      child = &children_.front();
    }
    std::vector<std::uint32_t> again;
    bool suspects = false;
    if (IoStatus s = child_gone(*child, again, suspects); !s.ok() || stop_) return s;
    const bool ended = child->ended;
    const std::size_t finished_here = child->finished_here;
    end_child(*child);
    children_.clear();
    if (ended) return {};
    // A child that keeps dying before it gets anything done would be
    // forked for ever.
    fruitless = finished_here == 0 && again.empty() ? fruitless + 1 : 0;
    if (fruitless >= 3) {
      runner_failure("the process running the tests ended three times without finishing a test");
    }

    // What the last plan still owed: the tests that were running beside the
    // culprit first (one at a time when nobody knows who ended the child),
    // then every test the child had not reached, as the plan had them.
    Plan next;
    std::vector<bool> again_here(by_index_.size(), false);
    for (const std::uint32_t i : again) {
      again_here[i] = true;
      (suspects ? next.one_at_a_time : next.together).push_back(*by_index_[i]);
    }
    const auto owed = [&](const ScheduledTest& test) {
      return !finished_[test.run_index] && !again_here[test.run_index];
    };
    for (const ScheduledTest& test : plan.one_at_a_time) {
      if (owed(test)) next.one_at_a_time.push_back(test);
    }
    for (const ScheduledTest& test : plan.together) {
      if (owed(test)) next.together.push_back(test);
    }
    for (const ScheduledTest& bench : plan.benchmarks) {
      if (owed(bench)) next.benchmarks.push_back(bench);
    }
    plan = std::move(next);
  }
}

// A library's call to another is bound on its first use: the dynamic linker
// then looks the callee up in the symbol tables of every library loaded. A
// child inherits what its parent bound, so the calls that every child makes
// through the C++ library are made here once: a condition variable's signal
// and destruction (the channel of completions), and a thread-local object's
// registration for destruction (the first of a thread's), and an allocation
// that does not throw, which goes on to the one that does. The C library's
// own call to realloc (setenv makes it, for TEST_TMPDIR) is bound by a
// stream in memory that grows. And a child's registration of what it does
// after a test forks is bound by one that has no handlers, which is
// allowed, and changes nothing at a fork.
void bind_what_children_call() {
  (void)::pthread_atfork(nullptr, nullptr, nullptr);
  std::condition_variable unused;
  unused.notify_one();
  thread_local std::string registered;
  (void)registered.size();
  void* volatile allocated = ::operator new(1, std::nothrow);
  ::operator delete(allocated);
  char* text = nullptr;
  std::size_t size = 0;
  if (FILE* stream = ::open_memstream(&text, &size)) {
    for (int i = 0; i < 64; ++i) (void)std::fputs("grows beyond its first buffer ", stream);
    (void)std::fclose(stream);
  }
  std::free(text);
}

}  // namespace

bool contain_tests(const RunOptions& options, std::size_t workers) {
  if (options.isolation == Isolation::Off || options.force_run_in_process) return false;
  if (traced_by_debugger()) return false;
  // A process per test: a lane for each child running a test, and one more
  // for each that has ended its test and is still on its way out (which
  // no longer holds a worker's place; see the loop of Containment::run).
  // Its one test and the threads that test starts need few slots.
  const bool per_test = options.isolation == Isolation::Test;
  const std::size_t running = std::max<std::size_t>(workers, 1);
  if (!shared_capture::create(per_test ? 2 * running : 1, per_test ? 64 : 0)) return false;
  // Done here once, what every child would otherwise do again. The routing
  // of the standard streams sends the bytes of a thread that captures
  // nothing (all of this process's) straight to their descriptors, as they
  // would go without it. With a process per test the crash recorder's
  // handlers, and the main thread's signal stack, are set up here too, and
  // inherited by every child; here, where no test runs, a fatal signal
  // records nothing and takes its course. The one child of a shared run
  // sets them up itself, and this process keeps its own.
  if (per_test) {
    install_crash_recorder();
  } else {
    prepare_crash_recorder();
  }
  install_capture();
  // The functions a child looks up by name, found here once for all of them;
  // with a process per test, also what each child would bind.
  install_thread_inheritance();
  detail::find_next__exit();
  if (per_test) bind_what_children_call();
  return true;
}

IoStatus run_contained(const RunOptions& options, const std::vector<ScheduledTest>& tests,
                       const std::vector<ScheduledTest>& benchmarks, std::size_t selected_count,
                       std::size_t workers, const ScheduleSettings& settings,
                       TestEventSink& sink) {
  Containment containment(options, selected_count, workers, settings, sink);
  return containment.run(tests, benchmarks);
}

}  // namespace kalu_test
