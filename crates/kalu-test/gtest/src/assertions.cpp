// The failing half of the front's assertions: the messages, in the
// layout of the runner's own checks.
#include "gtest/internal/assertions.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "test_state.hpp"

namespace testing {

bool ExitedWithCode::operator()(int wait_status) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == exit_code_;
}

bool KilledBySignal::operator()(int wait_status) const {
  return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number_;
}

namespace internal {

TestState& test_state() noexcept {
  // One per thread: see test_state.hpp.
  thread_local TestState state;
  return state;
}

void note_fatal_failure() noexcept { ++test_state().fatal_failures; }
void note_nonfatal_failure() noexcept { ++test_state().nonfatal_failures; }
int fatal_failure_count() noexcept { return test_state().fatal_failures; }
int nonfatal_failure_count() noexcept { return test_state().nonfatal_failures; }

void note_skip(std::string_view reason) {
  std::optional<std::string>& skip = test_state().skip_reason;
  if (!skip) skip = std::string(reason);
}

void PendingSkip::operator=(const Message& reason) const { note_skip(reason.GetString()); }

[[gnu::noinline]] void PendingFailure::operator=(const Message& user) const {
  ::kalu_test::Message message;
  const std::string user_text = user.GetString();
  if (!user_text.empty()) message << std::string_view(user_text);
  ::kalu_test::detail::PendingText{::kalu_test::detail::OnFailure::Record, text, at} = message;
}

std::string* explicit_failure() { return new std::string(); }

std::string* bool_failure(bool, std::string_view text, std::string_view expected_text) {
  std::string message = "assertion failed: ";
  if (expected_text == "true") {
    message += text;
  } else {
    message += "!(";
    message += text;
    message += ')';
  }
  return new std::string(std::move(message));
}

namespace {

std::string operands_message(std::string_view condition, std::string_view note,
                             const std::string& left, const std::string& right) {
  std::string message = "assertion `";
  message += condition;
  message += "` failed";
  if (!note.empty()) {
    message += " (";
    message += note;
    message += ')';
  }
  message += "\n  left: ";
  message += left;
  message += "\n right: ";
  message += right;
  return message;
}

std::string joined(std::string_view left, std::string_view operation, std::string_view right) {
  std::string condition(left);
  condition += ' ';
  condition += operation;
  condition += ' ';
  condition += right;
  return condition;
}

std::string c_string_text(const char* text) {
  return text != nullptr ? ::kalu_test::value_text(std::string_view(text)) : "nullptr";
}

bool same_ignoring_case(const char* left, const char* right) {
  for (;; ++left, ++right) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(*left) != lower(*right)) return false;
    if (*left == '\0') return true;
  }
}

// Floating-point values as unsigned integers that order as the values do,
// so that their distance counts the representable values between them.
template <class Float, class Bits>
Bits ordered_bits(Float value) {
  Bits bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  constexpr Bits sign = Bits(1) << (sizeof(Bits) * 8 - 1);
  return (bits & sign) != 0 ? ~bits + 1 : bits | sign;
}

template <class Float, class Bits>
bool within_4_ulps(Float left, Float right) {
  if (std::isnan(left) || std::isnan(right)) return false;
  const Bits a = ordered_bits<Float, Bits>(left);
  const Bits b = ordered_bits<Float, Bits>(right);
  return (a >= b ? a - b : b - a) <= 4;
}

}  // namespace

std::string* comparison_failure(std::string_view operation, std::string_view left_text,
                                std::string_view right_text, const std::string& left,
                                const std::string& right) {
  return new std::string(operands_message(joined(left_text, operation, right_text), {}, left, right));
}

std::string* text_failure(TextComparison how, const char* left, const char* right,
                          std::string_view left_text, std::string_view right_text) {
  const bool both_null = left == nullptr && right == nullptr;
  const bool one_null = (left == nullptr) != (right == nullptr);
  bool equal = both_null;
  const bool ignore_case =
      how == TextComparison::EqualIgnoringCase || how == TextComparison::NotEqualIgnoringCase;
  if (!both_null && !one_null) {
    equal = ignore_case ? same_ignoring_case(left, right) : std::strcmp(left, right) == 0;
  }
  const bool want_equal = how == TextComparison::Equal || how == TextComparison::EqualIgnoringCase;
  if (equal == want_equal) return nullptr;
  return new std::string(operands_message(joined(left_text, want_equal ? "==" : "!=", right_text),
                                          ignore_case ? "C strings, ignoring case" : "C strings",
                                          c_string_text(left), c_string_text(right)));
}

std::string* ulps_failure(float left, float right, std::string_view left_text,
                          std::string_view right_text) {
  if (within_4_ulps<float, std::uint32_t>(left, right)) return nullptr;
  return new std::string(operands_message(joined(left_text, "==", right_text),
                                          "within 4 units in the last place",
                                          ::kalu_test::value_text(left),
                                          ::kalu_test::value_text(right)));
}

std::string* ulps_failure(double left, double right, std::string_view left_text,
                          std::string_view right_text) {
  if (within_4_ulps<double, std::uint64_t>(left, right)) return nullptr;
  return new std::string(operands_message(joined(left_text, "==", right_text),
                                          "within 4 units in the last place",
                                          ::kalu_test::value_text(left),
                                          ::kalu_test::value_text(right)));
}

std::string* near_failure(double left, double right, double bound, std::string_view left_text,
                          std::string_view right_text, std::string_view bound_text) {
  const double difference = std::fabs(left - right);
  // Written so that a NaN anywhere fails.
  if (difference <= bound) return nullptr;
  std::string condition = "|";
  condition += joined(left_text, "-", right_text);
  condition += "| <= ";
  condition += bound_text;
  std::string message =
      operands_message(condition, {}, ::kalu_test::value_text(left), ::kalu_test::value_text(right));
  message += "\n  diff: ";
  message += ::kalu_test::value_text(difference);
  message += ", allowed ";
  message += ::kalu_test::value_text(bound);
  return new std::string(std::move(message));
}

std::string* fatal_failure_added(void (*run)(void*), void* statement, std::string_view text) {
  const int before = fatal_failure_count();
  run(statement);
  if (fatal_failure_count() == before) return nullptr;
  std::string message = "`";
  message += text;
  message += "` had a fatal failure";
  return new std::string(std::move(message));
}

std::string* predicate_failure(std::string_view call_text, const std::string* argument_texts,
                               const std::string* values, std::size_t count) {
  std::string message = "assertion failed: ";
  message += call_text;
  for (std::size_t i = 0; i < count; ++i) {
    message += "\n  ";
    message += argument_texts[i];
    message += " = ";
    message += values[i];
  }
  return new std::string(std::move(message));
}

std::string trace_line(const char* file, int line, const Message& message) {
  std::string text = file;
  text += ':';
  text += std::to_string(line);
  text += ": ";
  text += message.GetString();
  return text;
}

}  // namespace internal

}  // namespace testing
