// The records a child process that runs tests sends to the runner's parent:
// a test started, a test runs long, a test finished (its whole completion),
// a request to be told once everything before it is reported, and the
// child's end. Framed as a 4-byte length, a kind byte and the body,
// in the machine's own byte order (both ends are the same program).
//
// Encoding appends to a string; decoding takes bytes as they arrive and
// hands out whole records, so a record cut off by the child's death is
// never half read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "execution/outcome.hpp"

namespace kalu_test::child_record {

struct Started {
  std::uint32_t run_index;
};
struct Slow {
  std::uint32_t run_index;
};
// The completion without its descriptor, which the parent has.
struct Finished {
  std::uint32_t run_index;
  TestOutcome outcome;
  std::optional<std::chrono::nanoseconds> duration;
  std::string output;
};
// The child waits for an acknowledgement: bytes it is about to write
// straight to the terminal must come after the reports of these records.
struct Sync {
  // Never sent: an empty alternative makes g++ 12 warn, falsely, that the
  // others' fields may be used uninitialised where records are moved.
  std::uint8_t unused = 0;
};
struct Ended {
  std::uint64_t late_failures;
};

using Record = std::variant<Started, Slow, Finished, Sync, Ended>;

void append_started(std::string& out, std::uint32_t run_index);
void append_slow(std::string& out, std::uint32_t run_index);
void append_finished(std::string& out, const TestCompletion& completion);
// The same record without its last field's bytes (the test's output):
// what follows it on the pipe must be exactly completion.output, so that a
// large output is written from where it is instead of copied.
void append_finished_head(std::string& out, const TestCompletion& completion);
void append_sync(std::string& out);
void append_ended(std::string& out, std::uint64_t late_failures);

class Decoder {
 public:
  void feed(std::string_view bytes) { pending_.append(bytes); }
  // The next whole record; nothing while it is incomplete. A malformed
  // record makes the decoder refuse everything after it (broken() is true).
  std::optional<Record> next();
  bool broken() const noexcept { return broken_; }
  // Bytes of an unfinished record.
  bool has_partial() const noexcept { return pending_.size() > consumed_; }

 private:
  std::optional<Record> take_large_finished(std::uint32_t length);

  std::string pending_;
  std::size_t consumed_ = 0;
  bool broken_ = false;
  // Whether room for the whole record in progress was made: a large
  // record is read into a buffer of its exact size once, then handed on.
  bool reserved_ = false;
};

}  // namespace kalu_test::child_record
