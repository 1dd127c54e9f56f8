/*
 * Formats numbers for the reports in two layers: fixed_text and count_text convert floating-point
 * and integer values, and the other functions add units, grouping and padding to their results. No
 * state is kept between calls. Rounding happens once, in fixed_text, and later steps work on its
 * characters only.
 */
#include "reports/time_text.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace kalu_test {
namespace {

std::string fixed_text(double value, int decimals) {
  // Enough for every finite double in fixed notation (309 integer digits).
  std::array<char, 400> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, decimals);
  // Reached only if the text does not fit the buffer; infinities and NaN convert without error, as
  // words.
  if (ec != std::errc{}) return "?";
  return std::string(buffer.data(), end);
}

std::string fixed_seconds_text(std::chrono::nanoseconds duration, int decimals) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  // Splitting off the whole seconds keeps both parts small enough to convert exactly to double,
  // which a nanosecond count above 2^53 may not. 61.5 s becomes 61 + 500000000 / 1e9, giving
  // "61.500s".
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((duration - whole).count()) / 1e9;
  std::string text = fixed_text(seconds, decimals);
  text.push_back('s');
  return text;
}

}  // namespace

std::string count_text(std::uint64_t value) {
  std::array<char, 24> buffer;  // 20 digits hold every 64-bit value
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  return std::string(buffer.data(), end);
}

std::string duration_text(std::chrono::nanoseconds duration) {
  return fixed_seconds_text(duration, 3);
}

std::string run_time_text(std::chrono::nanoseconds run_time) {
  return fixed_seconds_text(run_time, 2);
}

std::string grouped_number(double value) {
  // Rounding the whole value once, before grouping, lets a remainder such as
  // 999.999 carry into the next group ("2,000.00" for 1999.999) instead of
  // giving a four-digit group.
  const std::string plain = fixed_text(value, 2);
  std::string_view digits = plain;
  std::string out;
  if (!digits.empty() && digits.front() == '-') {
    out.push_back('-');
    // The sign must not count as a digit, or -123 would come out as "-,123.00".
    digits.remove_prefix(1);
  }
  const std::size_t point = digits.find('.');
  if (point == std::string_view::npos) return plain;  // "inf", "nan"
  const std::string_view integer = digits.substr(0, point);
  for (std::size_t i = 0; i < integer.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567, before index 1
    // (six left) and index 4 (three left).
    if (i != 0 && (integer.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(integer[i]);
  }
  out.append(digits.substr(point));
  return out;
}

std::string bench_sample_text(const BenchSamples& samples) {
  constexpr std::size_t median_width = 14;
  const std::string median = grouped_number(samples.median_ns);
  std::string out;
  // "1,234,567.89" has 12 characters and gets two spaces; a median longer than 14 is written in
  // full and pushes the rest right.
  if (median.size() < median_width) out.append(median_width - median.size(), ' ');
  out += median;
  out += " ns/iter (+/- ";
  out += grouped_number(samples.spread_ns);
  out += ')';
  if (samples.mb_per_second != 0) {
    out += " = ";
    out += count_text(samples.mb_per_second);
    out += " MB/s";
  }
  return out;
}

}  // namespace kalu_test
