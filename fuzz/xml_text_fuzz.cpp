// The XML text writers: an attribute value and a character-data block made
// of arbitrary bytes must be well-formed XML 1.0, stay on one line, and read
// back (as an XML reader would report them) as the expected text: the lossy
// UTF-8 of the bytes with every character XML forbids replaced by U+FFFD.
//
// The readers below know exactly the constructs the writers emit and refuse
// anything else.
//
// Input: the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/utf8.hpp"
#include "reports/xml_text.hpp"

namespace {

using kalu_fuzz::require;

constexpr char32_t replacement = 0xFFFD;

// The Char production of XML 1.0.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string expected_text(std::string_view bytes) {
  const auto chars = kalu_fuzz::decode_utf8(kalu_test::utf8_lossy(bytes));
  require(chars.has_value(), "lossy decoding gives UTF-8");
  std::string out;
  for (const char32_t c : *chars) kalu_fuzz::append_utf8(out, is_xml_char(c) ? c : replacement);
  return out;
}

// Every character of `text` is an XML Char; the text is UTF-8.
bool all_xml_chars(std::string_view text) {
  const auto chars = kalu_fuzz::decode_utf8(text);
  if (!chars) return false;
  for (const char32_t c : *chars) {
    if (!is_xml_char(c)) return false;
  }
  return true;
}

// A reference "&...;" at the start of `text`: the characters it stands for
// and its length. Predefined entities and character references only.
std::optional<std::pair<std::string, std::size_t>> read_reference(std::string_view text) {
  const std::size_t end = text.find(';');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(1, end - 1);
  const std::size_t length = end + 1;
  if (name == "amp") return std::pair{std::string("&"), length};
  if (name == "lt") return std::pair{std::string("<"), length};
  if (name == "gt") return std::pair{std::string(">"), length};
  if (name == "quot") return std::pair{std::string("\""), length};
  if (name == "apos") return std::pair{std::string("'"), length};
  if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t value = 0;
  for (const char d : digits) {
    unsigned digit;
    if (d >= '0' && d <= '9') {
      digit = static_cast<unsigned>(d - '0');
    } else if (hex && d >= 'a' && d <= 'f') {
      digit = static_cast<unsigned>(d - 'a' + 10);
    } else if (hex && d >= 'A' && d <= 'F') {
      digit = static_cast<unsigned>(d - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  if (!is_xml_char(value)) return std::nullopt;
  std::string out;
  kalu_fuzz::append_utf8(out, value);
  return std::pair{out, length};
}

// The value of a double-quoted attribute as a reader reports it, after
// attribute-value normalisation (a literal tab, line feed or carriage return
// becomes a space); nothing when the value is not well-formed.
std::optional<std::string> read_attribute_value(std::string_view value) {
  if (!all_xml_chars(value)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '<' || c == '"') return std::nullopt;
    if (c == '&') {
      const auto reference = read_reference(value.substr(i));
      if (!reference) return std::nullopt;
      out += reference->first;
      i += reference->second;
      continue;
    }
    out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    ++i;
  }
  return out;
}

// A character-data block as the writer emits it: CDATA sections, with only
// the references "&#xA;" and "&#xD;" between them. Returns the text a reader
// reports (line ends inside a section normalised to a line feed), or nothing.
std::optional<std::string> read_character_data(std::string_view block) {
  constexpr std::string_view open = "<![CDATA[";
  constexpr std::string_view close = "]]>";
  if (!all_xml_chars(block)) return std::nullopt;
  if (!block.starts_with(open) || !block.ends_with(close)) return std::nullopt;
  std::string out;
  std::size_t i = 0;
  bool first = true;
  while (i < block.size()) {
    if (block.substr(i).starts_with("&#xA;")) {
      out += '\n';
      i += 5;
      continue;
    }
    if (block.substr(i).starts_with("&#xD;")) {
      out += '\r';
      i += 5;
      continue;
    }
    if (!block.substr(i).starts_with(open)) return std::nullopt;
    i += open.size();
    const std::size_t end = block.find(close, i);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view content = block.substr(i, end - i);
    i = end + close.size();
    // The writer leaves out empty sections except the first and the last.
    require(!content.empty() || first || i == block.size(), "no empty inner CDATA section");
    require(content.find("<?") == std::string_view::npos, "no \"<?\" inside a section");
    for (std::size_t k = 0; k < content.size(); ++k) {
      if (content[k] == '\r') {
        out += '\n';
        if (content.substr(k + 1).starts_with('\n')) ++k;
      } else {
        out += content[k];
      }
    }
    first = false;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kalu_fuzz::as_text(data, size);
  const std::string expected = expected_text(bytes);

  const std::string attribute = kalu_test::xml_attribute(bytes);
  require(attribute.find_first_of("\n\r") == std::string::npos, "an attribute stays on one line");
  const auto value = read_attribute_value(attribute);
  require(value.has_value(), "the attribute value is well-formed");
  require(*value == expected, "the attribute value reads back as the text");

  const std::string block = kalu_test::xml_character_data(bytes);
  require(block.find_first_of("\n\r") == std::string::npos, "character data stays on one line");
  const auto text = read_character_data(block);
  require(text.has_value(), "the character data is well-formed");
  require(*text == expected, "the character data reads back as the text");
  return 0;
}
