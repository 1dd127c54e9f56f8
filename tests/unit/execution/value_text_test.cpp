// value_text: how checks show values, value by value; the cut of long
// renderings; renderings that throw.
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <iterator>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kalu_test/value_text.hpp"

namespace kalu_test {
namespace {

struct Described {
  int id;
};
// Declared after value_text.hpp is included, so the templates there find it only by
// argument-dependent lookup. It has to stay in the namespace of its type; the same holds for the
// other printers here.
std::string debug_string(const Described& d) { return "Described(" + std::to_string(d.id) + ")"; }

struct Streamed {
  int id;
};
std::ostream& operator<<(std::ostream& out, const Streamed& s) { return out << "Streamed#" << s.id; }

// debug_string wins over operator<<.
struct Both {};
std::string debug_string(const Both&) { return "from debug_string"; }
// Nothing calls it as long as debug_string is preferred, hence the attribute against the
// unused-function warning.
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Both&) { return out << "from operator<<"; }

// Has no debug_string, no operator<< and is no range, which leaves only its type name to show. The
// expected text spells out the namespace, so moving or renaming the type changes the result.
struct Opaque {
  int hidden;
};

// Blue is the second enumerator but has the value 5, so showing the position instead of the value
// would be noticed.
enum class Colour { Red = 1, Blue = 5 };
// The underlying type is char, yet the value is shown as the number 120 and not as 'x'.
enum class Letter : char { X = 'x' };
enum Plain { plain_zero, plain_one };
enum class Named { Up };
std::ostream& operator<<(std::ostream& out, Named) { return out << "Named::Up"; }

struct ThrowsText {};
// The quotes in the message show that it is escaped when it is put into the placeholder.
std::string debug_string(const ThrowsText&) { throw std::runtime_error("printer \"broke\""); }

struct ThrowsInt {};
std::ostream& operator<<(std::ostream& out, const ThrowsInt&) {
  // Not a std::exception, so there is no what() to show, only the name of the thrown type. The
  // return below is never reached.
  throw 7;
  return out;
}

// An input range of its own, neither sized nor common: 0, 1, ... up to
// `stop` (never, when negative). The standard views would do, but clang 14
// cannot compile them with this standard library.
struct Naturals {
  int stop;
  // A type different from Iterator, which is what makes the range not common: code that needs
  // begin and end of one type does not compile with it.
  struct Sentinel {
    int stop;
  };
  struct Iterator {
    using iterator_concept = std::input_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    int n;
    int operator*() const { return n; }
    Iterator& operator++() {
      ++n;
      return *this;
    }
    // Returns nothing, which an input iterator may do; a forward iterator would have to return a
    // copy of its old position.
    void operator++(int) { ++n; }
    // The one comparison needed: C++20 derives != and the swapped operand order from it.
    bool operator==(const Sentinel& end) const { return n == end.stop; }
  };
  Iterator begin() const { return {0}; }
  Sentinel end() const { return {stop}; }
};
// Checked for const because begin and end are const members. A slip in the iterator shows up here
// instead of deep inside value_text's templates.
static_assert(std::ranges::input_range<const Naturals>);

std::string hex_address(const void* p) {
  // Room for any address: 64 bits take at most 16 hexadecimal digits, so to_chars cannot run out
  // of space.
  char digits[24];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, reinterpret_cast<std::uintptr_t>(p), 16).ptr;
  // to_chars writes neither a prefix nor a terminating null, so the prefix is added and the string
  // is built from the range up to `end`.
  return "0x" + std::string(digits, end);
}

// One rendering and what it should be. `what` names the row in a failure, as the rows share a
// single EXPECT_EQ line.
struct Row {
  const char* what;
  std::string text;
  std::string expected;
};

TEST(ValueText, ShowsEachKindOfValue) {
  int number = 5;
  // Has no terminating null, so the renderer must stop at the array's size. The literal "abc" is
  // the opposite case: four bytes, of which the null is not shown.
  const char buffer_without_null[3] = {'a', 'b', 'c'};
  // A null const char* has no characters to read and is shown as nullptr without quotes, unlike an
  // empty string.
  const char* no_text = nullptr;
  int* no_number = nullptr;
  const int c_array[2] = {6, 7};
  // The calls run while the table is built, so the loop below only compares strings. Some rows
  // differ by context. An apostrophe is escaped in a character but not in a string, a double quote
  // the other way round. A lone char 0xE9 is no whole UTF-8 character and becomes \x{e9}, while
  // U+00E9 as char32_t is shown as itself. A variant shows just the value it holds, an optional
  // wraps its value. The set built from 3, 1 shows {1, 3}, its own order.
  const Row rows[] = {
      // Integers in decimal, whatever their width; the byte-sized integer
      // types are numbers, not characters.
      {"int", value_text(42), "42"},
      {"negative", value_text(-7), "-7"},
      {"uint64 max", value_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"int64 min", value_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"int8", value_text(std::int8_t{-5}), "-5"},
      {"uint8", value_text(std::uint8_t{200}), "200"},
      {"uint16", value_text(std::uint16_t{1409}), "1409"},
      {"bool", value_text(true), "true"},
      {"bool false", value_text(false), "false"},
      // Characters quoted and escaped.
      {"char", value_text('a'), "'a'"},
      {"char quote", value_text('\''), "'\\''"},
      {"char double quote", value_text('"'), "'\"'"},
      {"char backslash", value_text('\\'), "'\\\\'"},
      {"char line feed", value_text('\n'), "'\\n'"},
      {"char null", value_text('\0'), "'\\0'"},
      {"char escape", value_text('\x1b'), "'\\u{1b}'"},
      {"char delete", value_text('\x7f'), "'\\u{7f}'"},
      {"char high byte", value_text(static_cast<char>(0xE9)), "'\\x{e9}'"},
      {"char32", value_text(U'\u00e9'), "'\u00e9'"},
      {"char16 lone surrogate", value_text(static_cast<char16_t>(0xD800)), "'\\u{d800}'"},
      {"wchar", value_text(L'x'), "'x'"},
      // Strings quoted and escaped; other bytes as they are.
      {"string", value_text(std::string("a\"b\\c\n\td")), "\"a\\\"b\\\\c\\n\\td\""},
      {"string apostrophe", value_text(std::string("it's")), "\"it's\""},
      {"string control", value_text(std::string("\x01 \x1b")), "\"\\u{01} \\u{1b}\""},
      {"string embedded null", value_text(std::string("a\0b", 3)), "\"a\\0b\""},
      {"string utf-8", value_text(std::string("gr\u00fc\u00df")), "\"gr\u00fc\u00df\""},
      {"literal", value_text("abc"), "\"abc\""},
      {"string_view", value_text(std::string_view("view")), "\"view\""},
      {"const char*", value_text(static_cast<const char*>("ptr")), "\"ptr\""},
      {"null const char*", value_text(no_text), "nullptr"},
      {"buffer without null", value_text(buffer_without_null), "\"abc\""},
      {"u8 literal", value_text(u8"\u00e9"), "\"\u00e9\""},
      {"u16 string", value_text(std::u16string(u"\u00e9\U0001F600")), "\"\u00e9\U0001F600\""},
      {"u32 string", value_text(std::u32string(U"x\U0001F600")), "\"x\U0001F600\""},
      {"wide string", value_text(std::wstring(L"w\"")), "\"w\\\"\""},
      // Floating point: the shortest text that reads back exactly.
      {"tenth", value_text(0.1), "0.1"},
      {"one", value_text(1.0), "1"},
      {"sum", value_text(0.1 + 0.2), "0.30000000000000004"},
      {"large", value_text(1e100), "1e+100"},
      {"small", value_text(1e-7), "1e-07"},
      {"negative zero", value_text(-0.0), "-0"},
      {"infinity", value_text(std::numeric_limits<double>::infinity()), "inf"},
      {"negative infinity", value_text(-std::numeric_limits<double>::infinity()), "-inf"},
      {"nan", value_text(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {"float", value_text(0.1f), "0.1"},
      {"long double", value_text(0.5L), "0.5"},
      // Null and pointers.
      {"nullptr", value_text(nullptr), "nullptr"},
      {"null pointer", value_text(no_number), "nullptr"},
      {"pointer", value_text(&number), hex_address(&number)},
      // Standard wrappers and tuples.
      {"empty optional", value_text(std::optional<int>{}), "nullopt"},
      {"nullopt", value_text(std::nullopt), "nullopt"},
      {"optional", value_text(std::optional<int>{3}), "optional(3)"},
      {"optional string", value_text(std::optional<std::string>{"x"}), "optional(\"x\")"},
      {"variant", value_text(std::variant<int, std::string>{"x"}), "\"x\""},
      {"variant int", value_text(std::variant<int, std::string>{4}), "4"},
      {"monostate", value_text(std::variant<std::monostate, int>{}), "monostate"},
      {"pair", value_text(std::pair<int, std::string>{1, "a"}), "(1, \"a\")"},
      {"tuple", value_text(std::tuple<int, char, double>{1, 'c', 2.5}), "(1, 'c', 2.5)"},
      {"empty tuple", value_text(std::tuple<>{}), "()"},
      // Ranges: sequences in brackets, sets and maps in braces.
      {"vector", value_text(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {"empty vector", value_text(std::vector<int>{}), "[]"},
      {"array", value_text(std::array<int, 2>{4, 5}), "[4, 5]"},
      {"C array", value_text(c_array), "[6, 7]"},
      {"list", value_text(std::list<std::string>{"a", "b"}), "[\"a\", \"b\"]"},
      {"set", value_text(std::set<int>{3, 1}), "{1, 3}"},
      {"map", value_text(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}"},
      {"vector<bool>", value_text(std::vector<bool>{true, false}), "[true, false]"},
      {"vector<char>", value_text(std::vector<char>{'h', 'i'}), "['h', 'i']"},
      {"nested",
       value_text(std::vector<std::optional<std::pair<int, std::vector<std::string>>>>{
           std::pair<int, std::vector<std::string>>{1, {"x"}}, std::nullopt}),
       "[optional((1, [\"x\"])), nullopt]"},
      {"map of vectors", value_text(std::map<int, std::vector<int>>{{1, {2, 3}}}), "{1: [2, 3]}"},
      {"a range of one's own", value_text(Naturals{3}), "[0, 1, 2]"},
      // Enumerations as their value, unless they bring their own rendering.
      {"scoped enum", value_text(Colour::Blue), "5"},
      {"char enum", value_text(Letter::X), "120"},
      {"plain enum", value_text(plain_one), "1"},
      {"byte", value_text(std::byte{0x1f}), "31"},
      {"enum with operator<<", value_text(Named::Up), "Named::Up"},
      // User types.
      {"debug_string", value_text(Described{3}), "Described(3)"},
      {"operator<<", value_text(Streamed{4}), "Streamed#4"},
      {"debug_string first", value_text(Both{}), "from debug_string"},
      {"user types in a range", value_text(std::vector<Described>{{1}, {2}}),
       "[Described(1), Described(2)]"},
      {"neither", value_text(Opaque{1}), "<unprintable kalu_test::(anonymous namespace)::Opaque>"},
      {"neither, nested", value_text(std::optional<Opaque>{Opaque{1}}),
       "optional(<unprintable kalu_test::(anonymous namespace)::Opaque>)"},
      // A path is a range of paths: shown through its operator<<, not
      // unfolded forever.
      {"path", value_text(std::filesystem::path("a/b")), "\"a/b\""},
  };
  for (const Row& row : rows) {
    // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
    EXPECT_EQ(row.text, row.expected) << row.what;
  }
}

// The placeholder replaces the rendering as a whole. The vector has two throwing elements, yet the
// message appears once and without a bracket, so the exception has to leave the range's rendering
// and not be caught per element.
TEST(ValueText, ARenderingThatThrowsSaysSo) {
  EXPECT_EQ(value_text(ThrowsText{}), "<value could not be printed: \"printer \\\"broke\\\"\">");
  EXPECT_EQ(value_text(ThrowsInt{}), "<value could not be printed: it threw int>");
  // The whole value, not half of it.
  EXPECT_EQ(value_text(std::vector<ThrowsText>(2)),
            "<value could not be printed: \"printer \\\"broke\\\"\">");
}

// The expected counts fit a limit of 4096 bytes. The 5000 x make 5002 bytes with their quotes; one
// quote and 4095 x are kept, and 905 x and the closing quote make the 906 left out. The limit
// itself is allowed: 4094 y and two quotes are exactly 4096 bytes and stay whole. The note comes
// on top of the limit.
TEST(ValueText, LongRenderingsAreCutWithANote) {
  // 1 byte of quote, then as much of the text as fits.
  EXPECT_EQ(value_text(std::string(5000, 'x')),
            "\"" + std::string(value_text_limit - 1, 'x') + " ... (906 more bytes not shown)");
  // Never inside a character: 3000 two-byte characters keep 2047 whole.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\u00e9";
  const std::string cut_accents = value_text(accents);
  std::string kept;
  // One quote and 2047 characters of two bytes are 4095 bytes; another character would end at
  // 4097. Of the 6002 bytes in full, 1907 remain, so the spare byte is counted as not shown.
  for (int i = 0; i < 2047; ++i) kept += "\u00e9";
  EXPECT_EQ(cut_accents, "\"" + kept + " ... (1907 more bytes not shown)");
  // A range stops at the limit and counts the elements it left out.
  std::string sevens = "[";
  // The bracket and 1365 times "7, " fill 4096 bytes exactly. The next 7 is still rendered and
  // becomes the 1 byte over; the 10000 - 1366 = 8634 elements behind it are only counted.
  for (int i = 0; i < 1365; ++i) sevens += "7, ";
  EXPECT_EQ(value_text(std::vector<int>(10000, 7)),
            sevens + " ... (1 more byte and 8634 more elements not shown)");
  // An endless range ends too.
  const std::string endless = value_text(Naturals{-1});
  // Just the start and the end are compared, since an endless range has no true number of elements
  // left out.
  EXPECT_EQ(endless.substr(0, 10), "[0, 1, 2, ");
  EXPECT_TRUE(endless.ends_with("more elements not shown)")) << endless.substr(4000);
  // Exactly at the limit nothing is cut.
  EXPECT_EQ(value_text(std::string(value_text_limit - 2, 'y')),
            "\"" + std::string(value_text_limit - 2, 'y') + "\"");
}

TEST(ValueText, QuotedTextIsNeverCut) {
  EXPECT_EQ(detail::quoted("a\"\\\n\x7f"), "\"a\\\"\\\\\\n\\u{7f}\"");
  // 10000 characters and two quotes, far above the limit value_text keeps to: the cut is not made
  // in quoted.
  EXPECT_EQ(detail::quoted(std::string(10000, 'z')).size(), 10002u);
}

}  // namespace
}  // namespace kalu_test
