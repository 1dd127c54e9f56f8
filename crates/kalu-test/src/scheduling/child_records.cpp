#include "scheduling/child_records.hpp"

#include <cstring>

namespace kalu_test::child_record {
namespace {

enum Kind : std::uint8_t { kStarted = 1, kSlow, kFinished, kEnded };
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

void append_ended(std::string& out, std::uint64_t late_failures) {
  const std::size_t at = begin_frame(out, kEnded);
  put(out, late_failures);
  finish_frame(out, at);
}

void append_finished(std::string& out, const TestCompletion& completion) {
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
  put_text(out, completion.output);
  finish_frame(out, at);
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
  if (rest.size() - sizeof length < length) return std::nullopt;
  const auto kind = static_cast<std::uint8_t>(rest[sizeof length]);
  std::optional<Record> record =
      decode(kind, rest.substr(sizeof length + 1, length - 1));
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
