#include "scheduling/child_records.hpp"

#include <cstring>

namespace kalu_test::child_record {
namespace {

enum Kind : std::uint8_t { kStarted = 1, kSlow, kFinished, kEnded, kSync };

// Records from this size on are read into a buffer of their own size, and
// a finished test's output is taken from it without a copy.
constexpr std::uint32_t large_record = 1 << 20;
enum OutcomeTag : std::uint8_t {
  kPassed = 0,
  kFailed,
  kFailedWithMessage,
  kIgnored,
  kBenchmarked,
  kTimeLimitExceeded
};

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put<std::uint64_t>(out, text.size());
  out.append(text);
}

// Reserves the frame's length, to be filled in by finish_frame.
std::size_t begin_frame(std::string& out, Kind kind) {
  const std::size_t at = out.size();
  put<std::uint32_t>(out, 0);
  put<std::uint8_t>(out, kind);
  return at;
}

void finish_frame(std::string& out, std::size_t at) {
  const auto length = static_cast<std::uint32_t>(out.size() - at - sizeof(std::uint32_t));
  std::memcpy(out.data() + at, &length, sizeof length);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  template <class T>
  bool get(T& value) {
    if (rest_.size() < sizeof(T)) return false;
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  bool get_text(std::string& text) {
    std::uint64_t length = 0;
    if (!get(length) || rest_.size() < length) return false;
    text.assign(rest_.substr(0, static_cast<std::size_t>(length)));
    rest_.remove_prefix(static_cast<std::size_t>(length));
    return true;
  }
  bool done() const noexcept { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<Record> decode(std::uint8_t kind, std::string_view body) {
  Reader in(body);
  switch (kind) {
    case kStarted:
    case kSlow: {
      std::uint32_t run_index = 0;
      if (!in.get(run_index) || !in.done()) return std::nullopt;
      if (kind == kStarted) return Record{Started{run_index}};
      return Record{Slow{run_index}};
    }
    case kSync:
      if (!in.done()) return std::nullopt;
      return Record{Sync{}};
    case kEnded: {
      std::uint64_t late = 0;
      if (!in.get(late) || !in.done()) return std::nullopt;
      return Record{Ended{late}};
    }
    case kFinished: {
      Finished finished{};
      std::uint8_t tag = 0;
      std::uint8_t timed = 0;
      std::int64_t nanoseconds = 0;
      if (!in.get(finished.run_index) || !in.get(tag) || !in.get(timed) || !in.get(nanoseconds)) {
        return std::nullopt;
      }
      if (timed != 0) finished.duration = std::chrono::nanoseconds(nanoseconds);
      switch (tag) {
        case kPassed: finished.outcome = outcome::Passed{}; break;
        case kFailed: finished.outcome = outcome::Failed{}; break;
        case kIgnored: {
          outcome::Ignored ignored;
          std::uint8_t skipped = 0;
          if (!in.get(skipped)) return std::nullopt;
          if (skipped != 0) {
            std::string reason;
            if (!in.get_text(reason)) return std::nullopt;
            ignored.skip_reason = std::move(reason);
          }
          finished.outcome = std::move(ignored);
          break;
        }
        case kTimeLimitExceeded: finished.outcome = outcome::TimeLimitExceeded{}; break;
        case kFailedWithMessage: {
          outcome::FailedWithMessage failed;
          if (!in.get_text(failed.message)) return std::nullopt;
          finished.outcome = std::move(failed);
          break;
        }
        case kBenchmarked: {
          BenchSamples samples;
          if (!in.get(samples.median_ns) || !in.get(samples.spread_ns) ||
              !in.get(samples.sum_ns) || !in.get(samples.mb_per_second)) {
            return std::nullopt;
          }
          finished.outcome = outcome::Benchmarked{samples};
          break;
        }
        default: return std::nullopt;
      }
      if (!in.get_text(finished.output) || !in.done()) return std::nullopt;
      return Record{std::move(finished)};
    }
    default: return std::nullopt;
  }
}

}  // namespace

void append_started(std::string& out, std::uint32_t run_index) {
  const std::size_t at = begin_frame(out, kStarted);
  put(out, run_index);
  finish_frame(out, at);
}

void append_slow(std::string& out, std::uint32_t run_index) {
  const std::size_t at = begin_frame(out, kSlow);
  put(out, run_index);
  finish_frame(out, at);
}

void append_sync(std::string& out) { finish_frame(out, begin_frame(out, kSync)); }

void append_ended(std::string& out, std::uint64_t late_failures) {
  const std::size_t at = begin_frame(out, kEnded);
  put(out, late_failures);
  finish_frame(out, at);
}

void append_finished(std::string& out, const TestCompletion& completion) {
  append_finished_head(out, completion);
  out.append(completion.output);
}

void append_finished_head(std::string& out, const TestCompletion& completion) {
  const std::size_t at = begin_frame(out, kFinished);
  put(out, static_cast<std::uint32_t>(completion.run_index));
  std::visit(Overloaded{
                 [&](const outcome::Passed&) { put<std::uint8_t>(out, kPassed); },
                 [&](const outcome::Failed&) { put<std::uint8_t>(out, kFailed); },
                 [&](const outcome::FailedWithMessage&) {
                   put<std::uint8_t>(out, kFailedWithMessage);
                 },
                 [&](const outcome::Ignored&) { put<std::uint8_t>(out, kIgnored); },
                 [&](const outcome::Benchmarked&) { put<std::uint8_t>(out, kBenchmarked); },
                 [&](const outcome::TimeLimitExceeded&) {
                   put<std::uint8_t>(out, kTimeLimitExceeded);
                 },
             },
             completion.outcome);
  put<std::uint8_t>(out, completion.duration ? 1 : 0);
  put<std::int64_t>(out, completion.duration ? completion.duration->count() : 0);
  if (const auto* failed = std::get_if<outcome::FailedWithMessage>(&completion.outcome)) {
    put_text(out, failed->message);
  } else if (const auto* ignored = std::get_if<outcome::Ignored>(&completion.outcome)) {
    put<std::uint8_t>(out, ignored->skip_reason ? 1 : 0);
    if (ignored->skip_reason) put_text(out, *ignored->skip_reason);
  } else if (const auto* bench = std::get_if<outcome::Benchmarked>(&completion.outcome)) {
    put(out, bench->samples.median_ns);
    put(out, bench->samples.spread_ns);
    put(out, bench->samples.sum_ns);
    put(out, bench->samples.mb_per_second);
  }
  put<std::uint64_t>(out, completion.output.size());
  const auto length = static_cast<std::uint32_t>(out.size() - at - sizeof(std::uint32_t) +
                                                 completion.output.size());
  std::memcpy(out.data() + at, &length, sizeof length);
}

std::optional<Record> Decoder::take_large_finished(std::uint32_t length) {
  // Everything but the output is decoded as usual, with an empty output;
  // then the buffer itself, cut down to the output, becomes the output.
  const std::size_t body = consumed_ + sizeof length + 1;
  const std::size_t end = consumed_ + sizeof length + length;
  std::string_view whole(pending_.data() + body, end - body);
  std::uint64_t output_size = 0;
  std::optional<Record> head;
  std::size_t output_at = 0;
  {
    // Where the output starts: after the fields that come before it.
    Reader probe(whole);
    std::uint32_t run_index = 0;
    std::uint8_t tag = 0;
    std::uint8_t timed = 0;
    std::int64_t nanoseconds = 0;
    if (!probe.get(run_index) || !probe.get(tag) || !probe.get(timed) || !probe.get(nanoseconds)) {
      return std::nullopt;
    }
    std::size_t skipped = sizeof run_index + 1 + 1 + sizeof nanoseconds;
    std::string text;
    if (tag == kFailedWithMessage) {
      if (!probe.get_text(text)) return std::nullopt;
      skipped += sizeof(std::uint64_t) + text.size();
    } else if (tag == kBenchmarked) {
      skipped += 3 * sizeof(double) + sizeof(std::uint64_t);
    } else if (tag == kIgnored) {
      std::uint8_t has_reason = 0;
      if (!probe.get(has_reason)) return std::nullopt;
      skipped += 1;
      if (has_reason != 0) {
        if (!probe.get_text(text)) return std::nullopt;
        skipped += sizeof(std::uint64_t) + text.size();
      }
    }
    if (whole.size() < skipped + sizeof output_size) return std::nullopt;
    std::memcpy(&output_size, whole.data() + skipped, sizeof output_size);
    output_at = skipped + sizeof output_size;
    if (output_size != whole.size() - output_at) return std::nullopt;
    std::string head_bytes(whole.substr(0, output_at));
    std::uint64_t none = 0;
    std::memcpy(head_bytes.data() + skipped, &none, sizeof none);
    head = decode(kFinished, head_bytes);
  }
  if (!head) return std::nullopt;
  std::string rest(std::string_view(pending_).substr(end));
  std::string output = std::move(pending_);
  output.resize(end);
  output.erase(0, body + output_at);
  pending_ = std::move(rest);
  consumed_ = 0;
  std::get<Finished>(*head).output = std::move(output);
  return head;
}

std::optional<Record> Decoder::next() {
  if (broken_) return std::nullopt;
  const std::string_view rest = std::string_view(pending_).substr(consumed_);
  std::uint32_t length = 0;
  if (rest.size() < sizeof length) return std::nullopt;
  std::memcpy(&length, rest.data(), sizeof length);
  if (length < 1) {
    broken_ = true;
    return std::nullopt;
  }
  if (rest.size() - sizeof length < length) {
    // A large record: from here on its bytes go into a buffer of its size,
    // which becomes the test's output without a copy.
    if (length >= large_record && !reserved_) {
      pending_.erase(0, consumed_);
      consumed_ = 0;
      pending_.reserve(sizeof length + length);
      reserved_ = true;
    }
    return std::nullopt;
  }
  reserved_ = false;
  const auto kind = static_cast<std::uint8_t>(rest[sizeof length]);
  std::optional<Record> record;
  if (kind == kFinished && length >= large_record) {
    record = take_large_finished(length);
    if (record) return record;
  } else {
    record = decode(kind, rest.substr(sizeof length + 1, length - 1));
  }
  if (!record) {
    broken_ = true;
    return std::nullopt;
  }
  consumed_ += sizeof length + length;
  // Drop what was read once it is most of the buffer, so a long run does not
  // keep every record it ever received.
  if (consumed_ > 4096 && consumed_ * 2 > pending_.size()) {
    pending_.erase(0, consumed_);
    consumed_ = 0;
  }
  return record;
}

}  // namespace kalu_test::child_record
