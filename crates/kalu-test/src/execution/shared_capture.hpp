// Captured output and crash records that outlive the process that made them.
//
// When tests run in a child process, the child keeps the bytes of every
// open capture buffer in a mapping it shares with the runner's parent
// process, and notes there how it ends when a test ends it (a fatal signal,
// an exit call, std::terminate). After the child died, the parent reads what
// each running test had printed and who caused the death. Nothing here
// assumes the child left the mapping in a sane state: every offset the
// parent reads is checked against the mapping's bounds.
//
// The parent creates the mapping before its first fork and clears it before
// every later one. Without a mapping (one process, unit tests) capture
// buffers keep their bytes in their own memory, as they always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalu_test {

// How a test ended the child, as the child recorded it.
enum class RecordedEnd : std::uint32_t {
  None = 0,
  Signal,     // a fatal signal on a thread of the test
  Exit,       // the test called exit, quick_exit, _exit or _Exit
  Terminate,  // std::terminate; the captured output and the report are written already
  // std::terminate; the parent writes the captured output (without the
  // report) to standard output and the report to standard error.
  TerminateHandedOver,
};

struct CrashRecord {
  RecordedEnd kind = RecordedEnd::None;
  // The test whose thread it was; nothing when the thread belonged to none.
  std::optional<std::size_t> run_index;
  int signal = 0;       // Signal
  int exit_status = 0;  // Exit
  std::string thread_name;
  long thread_id = 0;
  std::vector<const void*> frames;  // the crashing thread's stack, innermost first
  // Terminate: where the failure report sits in the test's captured output
  // (it goes to standard error, the rest to standard output).
  std::size_t report_begin = 0;
  std::size_t report_end = 0;
};

namespace shared_capture {

// Parent: maps the shared area, once, in `lanes` equal lanes: one per child
// that may run at the same time. Each lane has room for the capture
// buffers of `slots` tests at once (0: as many as fit a few pages; a child
// that runs one test needs few, and every slot is work at each fork). False
// when the system refuses; the run then keeps output in the child only (a
// crash loses it).
bool create(std::size_t lanes, int slots = 0) noexcept;
bool available() noexcept;

// Child, right after the fork: capture buffers made for tests keep their
// bytes in lane `lane` of the shared area from now on.
void use_in_this_process(std::size_t lane) noexcept;
// True in the child that uses the area (not in a process one of its tests
// forked): its end is recorded, and reported by the parent.
bool recording() noexcept;

// Parent, after the child of `lane` ended: what the buffer of test
// `run_index` held, if the child had one open.
std::optional<std::string> output_of(std::size_t lane, std::size_t run_index);
// Parent, after the child of `lane` ended: how it ended, if a test ended it.
CrashRecord crash_record(std::size_t lane);
// Parent, before the next fork into `lane`: forgets what the last child left.
void clear(std::size_t lane) noexcept;

// Records that the child holds back from the parent. The child sends its
// records on the pipe in batches, so that a run of short tests does not
// wake the parent once per test; what it has not sent yet it keeps here,
// where the parent still finds it when the child dies before sending.
inline constexpr std::size_t held_room = std::size_t{1} << 20;

// Child: appends the bytes of whole records to what it holds; false when
// they do not fit or there is no shared area (nothing is held then).
bool hold(std::string_view records) noexcept;
// Child: everything held has been written to the pipe, which has now been
// handed `sent_total` bytes in all.
void held_sent(std::uint64_t sent_total) noexcept;
// Parent, after the child of `lane` ended and its pipe was read to the
// end: the held bytes that did not reach the pipe, `received` being how
// many bytes the pipe gave.
std::string held_records(std::size_t lane, std::uint64_t received);

// Whether a report in any process of this run already carried the note on
// backtraces. Shared so that exactly one report of a run carries it.
bool claim_backtrace_note() noexcept;

// How much of one test's output the area holds: what a test prints beyond
// it stays in the child's own memory (and is lost with a crash), so that a
// test printing hundreds of megabytes does not hold them twice.
inline constexpr std::size_t bytes_limit = std::size_t{16} << 20;

// Child: the bytes of one capture buffer. Claims a slot naming the test;
// the bytes are placed on the first append. A Bytes that could not get a
// slot or room reports it, and the caller keeps the bytes itself.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { release(); }

  // A slot for test `run_index`; false when there is no shared area in
  // this process or no free slot.
  bool open(std::size_t run_index) noexcept;
  bool is_open() const noexcept { return slot_ >= 0; }
  // Appends `first` then `second`; false when the area has no room left
  // (nothing is appended then).
  bool append(std::string_view first, std::string_view second) noexcept;
  std::string_view view() const noexcept;
  // Gives the slot and the room back.
  void release() noexcept;

 private:
  int slot_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t size_ = 0;
};

// Child, from a fatal signal handler or the process-end paths: records
// how the child ends. The first record wins; async-signal-safe.
void record_end(RecordedEnd kind, std::optional<std::size_t> run_index, int signal,
                int exit_status, std::string_view thread_name, long thread_id,
                const void* const* frames, int frame_count, std::size_t report_begin = 0,
                std::size_t report_end = 0) noexcept;

}  // namespace shared_capture
}  // namespace kalu_test
