// The non-template half of value_text.hpp: escaping, numbers, the cut of
// long renderings, and the guard around renderings that throw.
#include "kalu_test/value_text.hpp"

#include <charconv>
#include <cstdint>
#include <exception>
#include <sstream>

#include <cxxabi.h>

#include "execution/test_failure.hpp"

namespace kalu_test::detail {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The escape of one byte below 0x80, or an empty view when it stands for
// itself. `buffer` holds the escape when one is made up.
std::string_view ascii_escape(char c, char quote, char (&buffer)[8]) {
  switch (c) {
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\0': return "\\0";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (c == quote) {
    buffer[0] = '\\';
    buffer[1] = c;
    return {buffer, 2};
  }
  if (byte < 0x20 || byte == 0x7F) {
    const std::string_view form = "\\u{00}";
    form.copy(buffer, form.size());
    buffer[3] = hex_digits[byte >> 4];
    buffer[4] = hex_digits[byte & 0xF];
    return {buffer, form.size()};
  }
  return {};
}

// Quote, backslash and control characters escaped; every other byte as it
// is (reports show ill-formed UTF-8 as U+FFFD). Runs of plain bytes go out
// as one piece, so a cut falls inside them rather than inside an escape.
template <class Out>
void escape_into(Out& out, std::string_view text, char quote) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char buffer[8];
    const std::string_view escape = ascii_escape(text[i], quote, buffer);
    if (escape.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(escape);
    run = i + 1;
  }
  out.append(text.substr(run));
}

// UTF-8 of a Unicode scalar value; empty for a surrogate or anything past
// U+10FFFF.
std::string_view utf8_of(char32_t code_point, char (&buffer)[4]) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    buffer[0] = static_cast<char>(cp);
    return {buffer, 1};
  }
  if (cp < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (cp >> 6));
    buffer[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return {buffer, 2};
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
  if (cp < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (cp >> 12));
    buffer[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return {buffer, 3};
  }
  buffer[0] = static_cast<char>(0xF0 | (cp >> 18));
  buffer[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buffer[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buffer[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return {buffer, 4};
}

void write_hex_escape(ValueSink& sink, std::string_view open, std::uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  std::string escape(open);
  escape.append(digits, end);
  escape += '}';
  sink.append(escape);
}

void write_escaped_code_point(ValueSink& sink, char32_t code_point, char quote) {
  char buffer[4];
  const std::string_view utf8 = utf8_of(code_point, buffer);
  if (utf8.empty()) {
    write_hex_escape(sink, "\\u{", static_cast<std::uint32_t>(code_point));
  } else {
    escape_into(sink, utf8, quote);
  }
}

// Pieces shorter than this are never split by the cut.
constexpr std::size_t smallest_split_piece = 16;

}  // namespace

void ValueSink::append(std::string_view piece) {
  if (full_) {
    cut_bytes_ += piece.size();
    return;
  }
  const std::size_t room = value_text_limit - text_.size();
  if (piece.size() <= room) {
    text_.append(piece);
    return;
  }
  std::size_t keep = piece.size() < smallest_split_piece ? 0 : room;
  // Never end inside a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(piece[keep]) & 0xC0) == 0x80) --keep;
  text_.append(piece.substr(0, keep));
  cut_bytes_ += piece.size() - keep;
  full_ = true;
}

void ValueSink::skip_elements(std::optional<std::size_t> count) {
  full_ = true;
  if (count) {
    cut_elements_ += *count;
  } else {
    unknown_elements_ = true;
  }
}

std::string ValueSink::finish() && {
  if (!full_) return std::move(text_);
  std::string note = " ... (";
  bool first = true;
  auto add = [&](std::string_view part) {
    if (!first) note += " and ";
    first = false;
    note += part;
  };
  auto counted = [](std::size_t count, std::string_view what) {
    return std::to_string(count) + " more " + std::string(what) + (count == 1 ? "" : "s");
  };
  if (cut_bytes_ > 0) add(counted(cut_bytes_, "byte"));
  if (cut_elements_ > 0) add(counted(cut_elements_, "element"));
  if (unknown_elements_) add("more elements");
  if (first) add("more");
  note += " not shown)";
  return std::move(text_) + note;
}

void write_quoted(ValueSink& sink, std::string_view utf8, char quote) {
  sink.append(quote);
  if (quote == '\'' && utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) >= 0x80) {
    // A lone byte of a multi-byte character means nothing on its own.
    write_hex_escape(sink, "\\x{", static_cast<unsigned char>(utf8[0]));
  } else {
    escape_into(sink, utf8, quote);
  }
  sink.append(quote);
}

void write_code_point(ValueSink& sink, char32_t code_point, char quote) {
  sink.append(quote);
  write_escaped_code_point(sink, code_point, quote);
  sink.append(quote);
}

void write_quoted_units(ValueSink& sink, const char16_t* units, std::size_t size) {
  sink.append('"');
  for (std::size_t i = 0; i < size; ++i) {
    char32_t code_point = units[i];
    if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    write_escaped_code_point(sink, code_point, '"');
  }
  sink.append('"');
}

void write_quoted_units(ValueSink& sink, const char32_t* units, std::size_t size) {
  sink.append('"');
  for (std::size_t i = 0; i < size; ++i) write_escaped_code_point(sink, units[i], '"');
  sink.append('"');
}

void write_signed(ValueSink& sink, long long value) {
  char digits[24];
  sink.append(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

void write_unsigned(ValueSink& sink, unsigned long long value) {
  char digits[24];
  sink.append(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// The shortest text that reads back as the same value.
template <class Floating>
void write_floating_shortest(ValueSink& sink, Floating value) {
  char digits[64];
  sink.append(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

void write_floating(ValueSink& sink, double value) { write_floating_shortest(sink, value); }
void write_floating(ValueSink& sink, float value) { write_floating_shortest(sink, value); }
void write_floating(ValueSink& sink, long double value) { write_floating_shortest(sink, value); }

void write_address(ValueSink& sink, const volatile void* address) {
  char digits[24] = {'0', 'x'};
  const auto end = std::to_chars(digits + 2, digits + sizeof digits,
                                 reinterpret_cast<std::uintptr_t>(address), 16).ptr;
  sink.append(std::string_view(digits, end - digits));
}

void write_streamed(ValueSink& sink, void (*stream)(std::ostream&, const void*), const void* value) {
  std::ostringstream out;
  stream(out, value);
  sink.append(std::move(out).str());
}

void write_unprintable(ValueSink& sink, const std::type_info& type) {
  sink.append("<unprintable ");
  sink.append(demangled_name(&type));
  sink.append('>');
}

void write_unprintable(ValueSink& sink, std::string_view type_name) {
  sink.append("<unprintable ");
  sink.append(type_name);
  sink.append('>');
}

std::string render_value(ValueWriter writer, const void* value) {
  ValueSink sink;
  try {
    writer(sink, value);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const TestFailure&) {
    // A check failed inside the rendering: its own report is written, and
    // it ends the test as any failed check does.
    throw;
  } catch (const std::exception& error) {
    return "<value could not be printed: " + value_text(std::string_view(error.what())) + ">";
  } catch (...) {
    return "<value could not be printed: it threw " +
           demangled_name(abi::__cxa_current_exception_type()) + ">";
  }
  return std::move(sink).finish();
}

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  escape_into(out, utf8, '"');
  out += '"';
  return out;
}

}  // namespace kalu_test::detail
