// Text pieces of the JUnit document: attribute values and character-data
// blocks of captured output.
//
// Both keep the document on one line and well-formed whatever bytes they
// are given: the input is decoded as UTF-8 (invalid sequences become
// U+FFFD) and characters XML 1.0 forbids become U+FFFD as well.
#pragma once

#include <string>
#include <string_view>

namespace kalu_test {

// `bytes` as the value of a double-quoted attribute: & < > " written as
// entity references, line feed, carriage return and tab as character
// references (a parser would otherwise turn them into spaces, and a line
// break would split the one-line document).
std::string xml_attribute(std::string_view bytes);

// `bytes` (captured output) as a character-data block: one or more CDATA
// sections, with every line feed and carriage return between sections as a
// character reference. A "]]>" or "<?" in the text is split across two
// sections; empty sections between line breaks are left out.
std::string xml_character_data(std::string_view bytes);

}  // namespace kalu_test
