/*
 * Checks the two ways text is written into XML: escaped inside an attribute value, and as CDATA
 * sections joined by character references. Fixed tables pin the exact output. For character data,
 * two random tests then compare it with a slower construction by whole-text rewrites and read it
 * back with a small parser. Finally xmllint, an independent reader, must return the same text from
 * both forms, apart from bytes and characters that had to become U+FFFD.
 */
#include "reports/xml_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "external_judges.hpp"
#include "required_tool.hpp"

namespace kalu_test {
namespace {

using namespace std::string_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// The input is a std::string so that it can hold a NUL; such rows use the s suffix, since a plain
// literal would be cut at the NUL.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(XmlAttribute, EscapesMarkupAndLineBreaksAndReplacesForbiddenCharacters) {
  // Line breaks and tabs become references because an XML parser turns literal ones in an
  // attribute value into spaces. An apostrophe can stay, as the value is put between double
  // quotes. An invalid byte costs only itself: in "a\xC3(" the bracket after it survives.
  const TextCase cases[] = {
      {"plain", "kalu21::fabric::tests", "kalu21::fabric::tests"},
      {"empty", "", ""},
      {"ampersand", "a&b", "a&amp;b"},
      {"less-than", "a<b", "a&lt;b"},
      {"greater-than", "a>b", "a&gt;b"},
      {"quotation mark", "say \"hi\"", "say &quot;hi&quot;"},
      {"apostrophe stays", "it's", "it's"},
      {"an entity is not kept as one", "&amp;", "&amp;amp;"},
      {"line feed", "a\nb", "a&#xA;b"},
      {"carriage return", "a\r\nb", "a&#xD;&#xA;b"},
      {"tab", "a\tb", "a&#x9;b"},
      {"escape of a colour code", "\x1b[31m", std::string(fffd) + "[31m"},
      {"nul", "a\0b"s, "a" + std::string(fffd) + "b"},
      {"code 31", "\x1f", std::string(fffd)},
      {"delete is allowed", "\x7f", "\x7f"},
      {"U+FFFE", "\xEF\xBF\xBE", std::string(fffd)},
      {"U+FFFF", "x\xEF\xBF\xBFy", "x" + std::string(fffd) + "y"},
      {"U+FFFD passes", std::string(fffd), std::string(fffd)},
      {"U+FFEF passes", "\xEF\xBF\xAF", "\xEF\xBF\xAF"},
      {"non-ascii unchanged", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"invalid utf-8", "a\xC3(", "a" + std::string(fffd) + "("},
      {"all together", "<\"&\">\n\x1b", "&lt;&quot;&amp;&quot;&gt;&#xA;" + std::string(fffd)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_attribute(c.input), c.expected);
  }
}

TEST(XmlCharacterData, BuildsTheBlockStepByStep) {
  // "]]>" would end its section early, so it is split after the brackets, and the ">" opens the
  // next section. "<?" is split between its two characters. Line breaks stand outside the sections
  // as references, and empty sections between two of them vanish, but the block still begins and
  // ends with a section even when that one is empty.
  const TextCase cases[] = {
      {"empty", "", "<![CDATA[]]>"},
      {"plain", "hello world", "<![CDATA[hello world]]>"},
      {"markup stays literal", "<a>&amp;</a>", "<![CDATA[<a>&amp;</a>]]>"},
      {"end marker", "]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"end marker in text", "x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"three brackets", "]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
      {"two end markers", "]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"processing instruction start", "<?", "<![CDATA[<]]><![CDATA[?]]>"},
      {"xml declaration", "<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"doubled", "<<??", "<![CDATA[<<]]><![CDATA[??]]>"},
      {"line feed between text", "a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      {"final line feed keeps the last section", "a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
      {"leading line feed keeps the first section", "\na", "<![CDATA[]]>&#xA;<![CDATA[a]]>"},
      {"only a line feed", "\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"empty sections between line feeds are removed", "a\n\n\nb",
       "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
      {"two line feeds alone", "\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
      {"all three combined", "]]>\n<?",
       "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
      {"end marker right after a line feed", "\n]]>\n",
       "<![CDATA[]]>&#xA;<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
      {"carriage return line feed", "a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      {"lone carriage return", "50%\r100%", "<![CDATA[50%]]>&#xD;<![CDATA[100%]]>"},
      {"tab stays", "a\tb", "<![CDATA[a\tb]]>"},
      {"colour codes become U+FFFD", "\x1b[31mred\x1b[0m",
       "<![CDATA[" + std::string(fffd) + "[31mred" + std::string(fffd) + "[0m]]>"},
      {"nul", "\0"s, "<![CDATA[" + std::string(fffd) + "]]>"},
      {"U+FFFF", "\xEF\xBF\xBF", "<![CDATA[" + std::string(fffd) + "]]>"},
      {"invalid utf-8", "\xFF\xFE", "<![CDATA[" + std::string(fffd) + std::string(fffd) + "]]>"},
      {"quotes and ampersands stay literal", "\"&'", "<![CDATA[\"&']]>"},
      // Printed text that itself opens a section right before a line break
      // is kept, not taken for an empty section.
      {"section start before a line feed", "<![CDATA[\nx",
       "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[x]]>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_character_data(c.input), c.expected);
  }
}

// Replaces matches from left to right and does not search the inserted text again. That is needed
// here: the replacement for "]]>" contains "]]>" itself, so repeated replacement in place would
// not end. The argument from must not be empty, or the search would stay at one position for ever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos;
       at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at);
  text = out;
}

// The block as five rewrites of the whole text, one after the other.
std::string block_by_rewrites(std::string text) {
  // Has to come first, because the next two rewrites insert "]]>" of their own, which this one
  // would then split.
  replace_all(text, "]]>", "]]]]><![CDATA[>");
  replace_all(text, "<?", "<]]><![CDATA[?");
  replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  // Runs before the outer markers are added, so an empty first or last section is kept. For
  // "a\n\n\nb" it removes the two empty sections between the references; for "\n" alone it finds
  // none.
  replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

// Joins between 0 and max_pieces randomly chosen pieces; the list must not be empty, as its size
// is a divisor. Taking remainders of std::mt19937 gives the same texts with every standard
// library, which the standard distributions do not promise.
std::string random_text(std::mt19937& random, std::initializer_list<std::string_view> pieces,
                        int max_pieces) {
  const std::vector<std::string_view> choices(pieces);
  std::string text;
  const int count = static_cast<int>(random() % static_cast<unsigned>(max_pieces + 1));
  for (int i = 0; i < count; ++i) text += choices[random() % choices.size()];
  return text;
}

TEST(XmlCharacterData, MatchesTheFiveRewritesOnTextWithoutSectionStarts) {
  // Over these characters no "<![CDATA[" can be printed, so the one-pass
  // construction and the five rewrites must agree exactly.
  std::mt19937 random(880);
  for (int i = 0; i < 20000; ++i) {
    // The pieces also leave out "\r", which the rewrites do not turn into a reference. With at
    // most 14 pieces from so few characters, "]]>", "<?" and neighbouring line feeds turn up
    // often.
    const std::string text = random_text(random, {"]", ">", "<", "?", "\n", "a", "!"}, 14);
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(xml_character_data(text), block_by_rewrites(text));
  }
}

// Reads a block back: CDATA sections and character references.
std::optional<std::string> read_block(std::string_view block) {
  std::string text;
  while (!block.empty()) {
    // The lengths removed are those of the markers: 9 for the opening, 3 for the end and 5 for a
    // reference. As in XML, the first "]]>" ends the section, so an end marker that was not split
    // would leave its remainder outside and give nullopt.
    if (block.starts_with("<![CDATA[")) {
      block.remove_prefix(9);
      const std::size_t end = block.find("]]>");
      if (end == std::string_view::npos) return std::nullopt;
      text += block.substr(0, end);
      block.remove_prefix(end + 3);
    } else if (block.starts_with("&#xA;")) {
      text += '\n';
      block.remove_prefix(5);
    } else if (block.starts_with("&#xD;")) {
      text += '\r';
      block.remove_prefix(5);
    } else {
      // Raw text between sections is refused, so a line break that was written literally there
      // cannot pass as correct.
      return std::nullopt;
    }
  }
  return text;
}

TEST(XmlCharacterData, ReadsBackAsTheOriginalTextOnOneLine) {
  std::mt19937 random(21);
  for (int i = 0; i < 20000; ++i) {
    // Here whole markers, section starts among them, are pieces of their own. None of the pieces
    // holds a forbidden character or invalid UTF-8, so the text must come back unchanged.
    const std::string text = random_text(
        random, {"]", "]]", ">", "<", "?", "<?", "]]>", "\n", "\r", "a", "<![CDATA[", "\t"}, 10);
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string block = xml_character_data(text);
    ASSERT_EQ(block.find_first_of("\n\r"), std::string::npos);
    ASSERT_EQ(read_block(block), text);
  }
}

TEST(XmlText, XmllintReadsBlocksAndAttributesBackAsTheSanitisedText) {
  // The parser's own treatment of line ends is the point of this check: a literal "\r\n" would be
  // read as "\n", and a tab in an attribute as a space.
  KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
  const struct {
    const char* name;
    std::string input;
    std::string read_back;  // after invalid bytes and forbidden characters became U+FFFD
  } cases[] = {
      {"markup", "<a href=\"x\">&amp;</a>", "<a href=\"x\">&amp;</a>"},
      {"end markers", "]]>]]]>", "]]>]]]>"},
      {"processing instruction", "<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\"?>\n"},
      {"line breaks", "a\r\n\n\rb\n", "a\r\n\n\rb\n"},
      {"section start before a line feed", "<![CDATA[\n]]>", "<![CDATA[\n]]>"},
      {"colour codes", "\x1b[1mbold\x1b[0m", std::string(fffd) + "[1mbold" + std::string(fffd) + "[0m"},
      {"invalid utf-8", "\xC3\x28 \xF0\x9F\x98", std::string(fffd) + "( " + std::string(fffd)},
      {"U+FFFE", "\xEF\xBF\xBE", std::string(fffd)},
      {"quotes and tabs", "'\"\t\"'", "'\"\t\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same input goes through both forms, as element content and as an attribute, and must be
    // read back alike.
    const std::string element = "<o>" + xml_character_data(c.input) + "</o>";
    EXPECT_EQ(judges::xmllint_string(element, "/o"), c.read_back) << element;
    const std::string attribute = "<o a=\"" + xml_attribute(c.input) + "\"/>";
    EXPECT_EQ(judges::xmllint_string(attribute, "/o/@a"), c.read_back) << attribute;
  }
}

}  // namespace
}  // namespace kalu_test
