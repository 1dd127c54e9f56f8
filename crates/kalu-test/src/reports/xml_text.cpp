#include "reports/xml_text.hpp"

#include <cstddef>

#include "platform/utf8.hpp"

namespace kalu_test {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view section_start = "<![CDATA[";
constexpr std::string_view section_end = "]]>";

// Well-formed UTF-8 with the characters XML 1.0 allows nowhere (control
// codes other than tab, line feed and carriage return, U+FFFE and U+FFFF)
// replaced by U+FFFD. Captured output carries such bytes easily, the escape
// of a colour code for one; a single one makes readers reject the document.
std::string xml_chars(std::string_view bytes) {
  const std::string decoded = is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
  std::string out;
  out.reserve(decoded.size());
  const std::string_view text = decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto code = static_cast<unsigned char>(text[i]);
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') {
      out += replacement;
    } else if (code == 0xEF && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      out += replacement;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string xml_attribute(std::string_view bytes) {
  const std::string text = xml_chars(bytes);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      case '\t': out += "&#x9;"; break;
      default: out += c;
    }
  }
  return out;
}

// Built in one pass rather than by rewriting the text several times: the
// rewrite that drops empty sections ("<![CDATA[" directly followed by
// "]]>") cannot tell the sections it made from output that itself holds
// "<![CDATA[" before a line break, and would drop that text. A section is
// opened only when content arrives for it, so none is ever empty between
// two line breaks; the first and the last are always written.
std::string xml_character_data(std::string_view bytes) {
  const std::string decoded = xml_chars(bytes);
  const std::string_view text = decoded;
  std::string out(section_start);
  out.reserve(text.size() + 2 * section_start.size());
  bool section_open = true;
  const auto content = [&](std::string_view piece) {
    if (!section_open) out += section_start;
    section_open = true;
    out += piece;
  };
  const auto close_section = [&] {
    out += section_end;
    section_open = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i, 3) == "]]>") {
      // "]]" ends one section, ">" starts the next, so no "]]>" is ever
      // inside a section.
      content("]]");
      close_section();
      content(">");
      i += 2;
    } else if (text.substr(i, 2) == "<?") {
      content("<");
      close_section();
      content("?");
      i += 1;
    } else if (c == '\n' || c == '\r') {
      // A line break inside character data would split the document's one
      // line (and a parser turns a carriage return into a line feed), so it
      // goes between sections as a character reference.
      if (section_open) close_section();
      out += c == '\n' ? "&#xA;" : "&#xD;";
    } else {
      content(std::string_view(&text[i], 1));
    }
  }
  if (!section_open) out += section_start;
  out += section_end;
  return out;
}

}  // namespace kalu_test
