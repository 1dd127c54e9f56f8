/*
 * Checks parse_terminfo, which turns the bytes of a compiled terminfo entry into a
 * TerminalDescription or rejects them. The bytes come from two sources: source text compiled by
 * tic, and Crafted, which writes the binary layout field by field and can therefore contradict
 * itself. Where infocmp can read the same entry, its listing is the expected result; hand-made
 * damage has its expectations written out. The last tests cut entries short and overwrite bytes,
 * and then ask only for a clean rejection or a description that passes expect_consistent.
 */
#include "reports/terminfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/terminfo_names.hpp"
#include "required_tool.hpp"
#include "terminfo_tools.hpp"

namespace kalu_test {
namespace {

namespace fs = std::filesystem;
using terminfo_testing::compile_entries;
using terminfo_testing::entry_path;
using terminfo_testing::infocmp_listing;
using terminfo_testing::Listing;
using terminfo_testing::read_file;
using terminfo_testing::TempDir;
using terminfo_testing::write_file;

// tic and infocmp judge these entries.
#define REQUIRE_TOOLS()                        \
  do {                                         \
    KALU_REQUIRE_TOOL("tic", "ncurses-bin");     \
    KALU_REQUIRE_TOOL("infocmp", "ncurses-bin"); \
  } while (false)

// ---------------------------------------------------------------------------
// Hand-made compiled entries, for layouts tic never writes.

void put_i16(std::string& out, std::int32_t value) {
  // Low byte first, whatever the host's byte order, and bits above the sixteenth are dropped: -1
  // becomes ff ff, -2 becomes fe ff, and the magic 0432 becomes 1a 01.
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put_number(std::string& out, std::int32_t value, bool wide) {
  // The low half goes first, so 70000 (0x11170) is written as 70 11 01 00. Without `wide` the
  // upper half is lost, so the caller must keep the value within 16 bits.
  put_i16(out, value);
  if (wide) put_i16(out, value >> 16);
}

// Evenness is judged from the start of `out`, so `out` has to hold the entry from its first byte,
// not a section built separately.
void align(std::string& out) {
  if (out.size() % 2 != 0) out.push_back('\0');
}

// The section of user-defined capabilities that may follow the standard part. There are no checks
// here: a wrong `item_count` or offset is written as given, which is how the rejection cases are
// made.
struct ExtendedPart {
  std::vector<char> booleans;
  std::vector<std::int32_t> numbers;
  // Value offsets of the strings, then one name offset per capability.
  std::vector<std::int32_t> offsets;
  // Holds the string values first and the capability names after them. Name offsets count from the
  // end of the last value, not from the start of the table.
  std::string table;
  std::optional<std::int32_t> item_count;  // defaults to the number of offsets
};

ExtendedPart extended_part(std::vector<char> booleans, std::vector<std::int32_t> numbers,
                           std::vector<std::int32_t> offsets, std::string table,
                           std::optional<std::int32_t> item_count = std::nullopt) {
  return ExtendedPart{std::move(booleans), std::move(numbers), std::move(offsets),
                      std::move(table), item_count};
}

// One compiled entry. The index in `booleans`, `numbers` and `offsets` is the place of a
// capability in the fixed terminfo order, so skipping a capability takes a filler value: 0 for a
// boolean, -1 for a number or an offset.
struct Crafted {
  bool wide = false;
  std::string names = "crafted|crafted entry";
  std::vector<char> booleans;
  std::vector<std::int32_t> numbers;
  std::vector<std::int32_t> offsets;
  std::string table;
  std::optional<ExtendedPart> extended;

  // Writes the header of six 16-bit fields, then names, booleans, numbers, string offsets and
  // string table. Header sizes are taken from the members, so a header that lies has to be made
  // afterwards with patch_header.
  std::string bytes() const {
    std::string out;
    put_i16(out, wide ? 01036 : 0432);
    // The size includes the terminating NUL that is pushed after the names.
    put_i16(out, static_cast<std::int32_t>(names.size() + 1));
    put_i16(out, static_cast<std::int32_t>(booleans.size()));
    put_i16(out, static_cast<std::int32_t>(numbers.size()));
    put_i16(out, static_cast<std::int32_t>(offsets.size()));
    put_i16(out, static_cast<std::int32_t>(table.size()));
    out += names;
    out.push_back('\0');
    out.append(booleans.begin(), booleans.end());
    // Numbers start at an even position. The sample entry has 12 + 22 + 5 = 39 bytes here and so
    // gets one filler byte, which no header field counts.
    align(out);
    for (std::int32_t number : numbers) put_number(out, number, wide);
    for (std::int32_t offset : offsets) put_i16(out, offset);
    out += table;
    if (extended) {
      align(out);
      const ExtendedPart& ext = *extended;
      // Each boolean and number has one offset (its name) and each string has two (value and
      // name). With one boolean, one number and six offsets, 4 remain, which makes 2 strings.
      // There must be at least as many offsets as booleans and numbers together, or the unsigned
      // subtraction wraps.
      const std::size_t strings = ext.offsets.size() - ext.booleans.size() - ext.numbers.size();
      put_i16(out, static_cast<std::int32_t>(ext.booleans.size()));
      put_i16(out, static_cast<std::int32_t>(ext.numbers.size()));
      put_i16(out, static_cast<std::int32_t>(strings / 2));
      // Normally the real number of offsets; `item_count` overrides it so that the header can
      // claim something else.
      put_i16(out, ext.item_count.value_or(static_cast<std::int32_t>(ext.offsets.size())));
      put_i16(out, static_cast<std::int32_t>(ext.table.size()));
      out.append(ext.booleans.begin(), ext.booleans.end());
      align(out);
      for (std::int32_t number : ext.numbers) put_number(out, number, wide);
      for (std::int32_t offset : ext.offsets) put_i16(out, offset);
      out += ext.table;
    }
    return out;
  }
};

// Header fields by position: 0 magic, 1 names size, 2 booleans, 3 numbers,
// 4 strings, 5 table size.
void patch_header(std::string& bytes, std::size_t field, std::int32_t value) {
  // Changes two bytes in place and leaves the rest alone, so the header no longer describes the
  // sections that follow.
  bytes[field * 2] = static_cast<char>(value & 0xff);
  bytes[field * 2 + 1] = static_cast<char>((value >> 8) & 0xff);
}

std::int32_t header_field(std::string_view bytes, std::size_t field) {
  // Going through unsigned char keeps a byte such as 0xff from being sign-extended into the upper
  // half. The sign is applied to the finished 16-bit value instead, so ff ff reads as -1. The
  // caller must supply enough bytes; the index is not checked.
  const auto low = static_cast<unsigned char>(bytes[field * 2]);
  const auto high = static_cast<unsigned char>(bytes[field * 2 + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

bool is_wide(std::string_view bytes) { return header_field(bytes, 0) == 01036; }

// Where the standard part of a compiled entry ends (before any filler byte
// and extended section), computed from its header.
std::size_t legacy_end(std::string_view bytes) {
  // For the sample entry: 12 + 22 + 5 = 39, rounded up to 40, plus 3 numbers of 2 bytes, 3 offsets
  // of 2 bytes and a table of 6 gives 58. The header must be a valid one, since a negative field
  // would wrap in the conversion.
  std::size_t at = 12 + static_cast<std::size_t>(header_field(bytes, 1)) +
                   static_cast<std::size_t>(header_field(bytes, 2));
  at += at % 2;
  at += static_cast<std::size_t>(header_field(bytes, 3)) * (is_wide(bytes) ? 4 : 2);
  at += static_cast<std::size_t>(header_field(bytes, 4)) * 2;
  return at + static_cast<std::size_t>(header_field(bytes, 5));
}

// What every description must satisfy, however odd its source bytes.
void expect_consistent(const TerminalDescription& description) {
  // The list must hold something, but a name within it may be empty: "a||b|" yields two empty
  // ones. Capability names, in contrast, may not be empty.
  EXPECT_FALSE(description.terminal_names.empty());
  for (const auto& name : description.booleans) EXPECT_FALSE(name.empty());
  for (const auto& [name, value] : description.numbers) EXPECT_FALSE(name.empty());
  for (const auto& [name, value] : description.strings) EXPECT_FALSE(name.empty());
  const bool colour_strings =
      description.strings.contains("setaf") && description.strings.contains("setab");
  const auto colors = description.numbers.find("colors");
  // "colors" counts only when both setaf and setab exist; in all other cases the expected count is
  // 0.
  const std::uint32_t expected =
      colour_strings && colors != description.numbers.end() ? colors->second : 0;
  EXPECT_EQ(description.color_count, expected);
}

// infocmp lists the character pairs of "acsc" sorted; so do we before
// comparing.
std::map<std::string, std::string> with_sorted_acsc(std::map<std::string, std::string> strings) {
  if (const auto acsc = strings.find("acsc"); acsc != strings.end()) {
    std::vector<std::string> pairs;
    // Steps through character pairs, so "ffaa" becomes "aaff". With an odd length, substr simply
    // returns the single last character.
    for (std::size_t i = 0; i < acsc->second.size(); i += 2) {
      pairs.push_back(acsc->second.substr(i, 2));
    }
    std::sort(pairs.begin(), pairs.end());
    acsc->second.clear();
    for (const std::string& pair : pairs) acsc->second += pair;
  }
  return strings;
}

void expect_matches_listing(const TerminalDescription& description, const Listing& listing) {
  // Names are compared as a list, so their order matters, unlike that of the capabilities.
  EXPECT_EQ(description.terminal_names, listing.names);
  // The description's containers use a transparent comparator, which makes them different types
  // from those of the listing; the copies allow a direct comparison.
  EXPECT_EQ(std::set<std::string>(description.booleans.begin(), description.booleans.end()),
            listing.booleans);
  using NumberMap = std::map<std::string, std::uint32_t>;
  using StringMap = std::map<std::string, std::string>;
  EXPECT_EQ(NumberMap(description.numbers.begin(), description.numbers.end()), listing.numbers);
  EXPECT_EQ(with_sorted_acsc(StringMap(description.strings.begin(), description.strings.end())),
            with_sorted_acsc(listing.strings));
}

// ---------------------------------------------------------------------------
// Entries compiled by tic, judged by infocmp.

struct SourceCase {
  const char* label;
  const char* name;
  const char* source;
  bool extended;  // compile with tic -x
  bool wide;      // tic must choose the 32-bit number format
};

// pairs#65536 does not fit 16 bits, which makes tic write 32-bit numbers.
const SourceCase source_cases[] = {
    {"legacy numbers, standard capabilities", "kt-legacy",
     "kt-legacy|kt legacy alias|Kalu Legacy Test Terminal,\n"
     "\tam, xenl, km, bce,\n"
     "\tcols#80, lines#24, colors#8, it#8, pairs#64,\n"
     "\tsetaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E(B\\E[m, bel=^G,\n"
     "\tcup=\\E[%i%p1%d;%p2%dH, acsc=``aaffggjjkk, kf1=\\EOP, smso=\\E[7m$<2>,\n"
     "\tis2=\\E[!p\\E[?3;4l\\054x, u9=\\E[c\\0, kbs=^?, rmso=\\E[27m\\s,\n",
     false, false},
    {"legacy numbers with user-defined capabilities", "kt-ext",
     "kt-ext|kt extended,\n"
     "\tmir, colors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, op=\\E[39;49m,\n"
     "\tXT, AX, Xb, U8#1, Nq#7, Nr#300, Smulx=\\E[4:%p1%dm, Ss=\\E[%p1%d q, Se=\\E[2 q,\n",
     true, false},
    {"32-bit numbers", "kt-wide",
     "kt-wide|kt wide numbers,\n"
     "\tam, ccc, colors#256, pairs#65536, cols#132, lines#50,\n"
     "\tsetaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm, sgr0=\\E[m, clear=\\E[H\\E[2J,\n",
     false, true},
    {"32-bit numbers with user-defined capabilities", "kt-wide-ext",
     "kt-wide-ext|kt wide extended,\n"
     "\tam, colors#0x1000000, pairs#0x10000,\n"
     "\tsetaf=\\E[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm,\n"
     "\tsetab=\\E[48;5;%p1%dm,\n"
     "\tXa, Nq#7, Nr#70000, Sa=abc, Sb=\\E[1m,\n",
     true, true},
    {"cancelled capabilities through use=", "kt-deriv",
     "kt-base|kt base,\n"
     "\tcols#80, colors#8, Sa=abc, Sb=xyz, Xa, Nq#3, setaf=\\E[3%p1%dm,\n"
     "kt-deriv|kt derived,\n"
     "\tcols@, Sa@, Nq@, setaf@, Sc=k, use=kt-base,\n",
     true, false},
    {"an odd-sized names section", "kt-odd",
     "kt-odd|kt,\n\tbw, am, cols#80, el=\\E[K,\n", false, false},
};

TEST(TerminfoParse, CompiledEntriesMatchInfocmp) {
  REQUIRE_TOOLS();
  bool saw_number_padding = false;
  bool saw_no_number_padding = false;
  for (const SourceCase& c : source_cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_TRUE(compile_entries(dir.path(), c.source, c.extended));
    const std::string bytes = read_file(entry_path(dir.path(), c.name));
    // header_field does not check its index, so the 12 header bytes must be there before the
    // fields are read.
    ASSERT_GE(bytes.size(), 12u);
    // Confirms that tic chose the number format the row is meant to cover; otherwise a 32-bit row
    // could quietly test 16-bit numbers.
    EXPECT_EQ(is_wide(bytes), c.wide);
    // The same rule as in legacy_end: an odd end of the booleans means that a filler byte stands
    // before the numbers.
    const bool padded = (12 + header_field(bytes, 1) + header_field(bytes, 2)) % 2 != 0;
    (padded ? saw_number_padding : saw_no_number_padding) = true;

    const auto description = parse_terminfo(bytes);
    ASSERT_TRUE(description.has_value());
    const auto listing = infocmp_listing(dir.path(), c.name);
    ASSERT_TRUE(listing.has_value());
    expect_matches_listing(*description, *listing);
    expect_consistent(*description);
  }
  // Both layouts of the number section must have been exercised.
  EXPECT_TRUE(saw_number_padding);
  EXPECT_TRUE(saw_no_number_padding);
}

TEST(TerminfoParse, ReadsTheCapabilitiesTheReportsUse) {
  REQUIRE_TOOLS();
  TempDir dir;
  // Index 3 is the row with 32-bit numbers and user-defined capabilities, so moving rows in
  // source_cases breaks this test. The final `true` is needed for Xa, Nr and Sb, which are not
  // standard names.
  ASSERT_TRUE(compile_entries(dir.path(), source_cases[3].source, true));
  const auto description = parse_terminfo(read_file(entry_path(dir.path(), "kt-wide-ext")));
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(description->terminal_names,
            (std::vector<std::string>{"kt-wide-ext", "kt wide extended"}));
  // 0x1000000 and the 70000 below do not fit 16 bits, so these values also show that all four
  // bytes of a number are used.
  EXPECT_EQ(description->color_count, 0x1000000u);
  EXPECT_EQ(description->numbers.at("Nr"), 70000u);
  EXPECT_EQ(description->strings.at("setab"), "\x1b[48;5;%p1%dm");
  EXPECT_EQ(description->strings.at("Sb"), "\x1b[1m");
  EXPECT_TRUE(description->booleans.contains("Xa"));
  EXPECT_TRUE(description->booleans.contains("am"));
}

// One row has all three capabilities and the others lack at least one. "no setab" expects 0
// although colors#16 is still there, so the count cannot simply be copied from "colors".
TEST(TerminfoParse, ColourCountNeedsColorsSetafAndSetab) {
  REQUIRE_TOOLS();
  struct Case {
    const char* label;
    const char* capabilities;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"all three", "colors#16, setaf=A%p1%d, setab=B%p1%d", 16},
      {"no setab", "colors#16, setaf=A%p1%d", 0},
      {"no setaf", "colors#16, setab=B%p1%d", 0},
      {"no colors", "setaf=A%p1%d, setab=B%p1%d", 0},
      {"colors only", "colors#16", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_TRUE(compile_entries(dir.path(),
                                std::string("kt-colour|kt,\n\t") + c.capabilities + ",\n", false));
    const auto description = parse_terminfo(read_file(entry_path(dir.path(), "kt-colour")));
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->color_count, c.expected);
  }
}

// Every place of the three sections, named by infocmp: an entry that sets one
// capability at one place shows which name infocmp gives that place.
TEST(TerminfoParse, CapabilityNamesFollowTheCompiledOrder) {
  REQUIRE_TOOLS();
  TempDir dir;
  // Overwrites the same file for each entry. The file name and the entry's name must both be
  // kt-place, because infocmp looks the entry up by that name.
  const auto judge = [&](const Crafted& entry) {
    write_file(dir.path() / "k" / "kt-place", entry.bytes());
    return infocmp_listing(dir.path(), "kt-place");
  };

  const auto booleans = terminfo::boolean_names();
  for (std::size_t i = 0; i < booleans.size(); ++i) {
    SCOPED_TRACE(booleans[i]);
    Crafted entry;
    entry.names = "kt-place";
    // The section is just long enough to reach place i and only its last byte is 1: for i = 2 it
    // is 0, 0, 1. A boolean carries no value that could identify its place, so each one needs an
    // entry of its own.
    entry.booleans.assign(i + 1, 0);
    entry.booleans[i] = 1;
    const auto listing = judge(entry);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->booleans, std::set<std::string>{std::string(booleans[i])});
    const auto description = parse_terminfo(entry.bytes());
    ASSERT_TRUE(description.has_value());
    expect_matches_listing(*description, *listing);
  }

  // Numbers and strings can share one entry, because each place gets a value of its own: number i
  // is 100 + i and string i is the text "s" followed by i.
  Crafted entry;
  entry.names = "kt-place";
  const auto numbers = terminfo::number_names();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    entry.numbers.push_back(static_cast<std::int32_t>(100 + i));
  }
  const auto strings = terminfo::string_names();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // The offset is taken before the text is appended, so it points to the start of that text:
    // "s0" is at 0, "s1" at 3 and "s2" at 6, each with its NUL.
    entry.offsets.push_back(static_cast<std::int32_t>(entry.table.size()));
    entry.table += "s" + std::to_string(i);
    entry.table.push_back('\0');
  }
  const auto listing = judge(entry);
  ASSERT_TRUE(listing.has_value());
  // Equal counts are required first; otherwise a name that infocmp lists and our table lacks would
  // go unnoticed in the loop.
  ASSERT_EQ(listing->numbers.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(listing->numbers.at(std::string(numbers[i])), 100 + i) << numbers[i];
  }
  ASSERT_EQ(listing->strings.size(), strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const std::string name(strings[i]);
    // Both sides go through the sorting because one of the names is acsc, whose text infocmp
    // rearranges like any other list of pairs.
    EXPECT_EQ(with_sorted_acsc({{name, listing->strings.at(name)}}),
              with_sorted_acsc({{name, "s" + std::to_string(i)}}));
  }
  const auto description = parse_terminfo(entry.bytes());
  ASSERT_TRUE(description.has_value());
  expect_matches_listing(*description, *listing);
}

TEST(TerminfoParse, HostDatabaseEntriesMatchInfocmp) {
  REQUIRE_TOOLS();
  std::vector<std::pair<fs::path, std::string>> entries;  // (database, name)
  for (const char* database : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(database, error), end; !error && it != end;
         it.increment(error)) {
      // Depth 1 is a file inside a letter or hex directory, which is where compiled entries are
      // kept.
      if (it.depth() == 1 && it->is_regular_file()) {
        entries.emplace_back(database, it->path().filename().string());
      }
    }
  }
  KALU_REQUIRE_INSTALLED(!entries.empty(), "a terminfo database", "ncurses-base");
  // Directory iteration has no fixed order, so without sorting the sample taken below could differ
  // from run to run.
  std::sort(entries.begin(), entries.end());
  // Large databases are sampled evenly so the test stays quick.
  const std::size_t step = entries.size() / 60 + 1;
  for (std::size_t i = 0; i < entries.size(); i += step) {
    const auto& [database, name] = entries[i];
    SCOPED_TRACE(database.string() + ": " + name);
    const auto listing = infocmp_listing(database, name);
    if (!listing) continue;  // an entry infocmp cannot read either
    const auto description = parse_terminfo(read_file(entry_path(database, name)));
    ASSERT_TRUE(description.has_value());
    expect_matches_listing(*description, *listing);
    expect_consistent(*description);
  }
}

// ---------------------------------------------------------------------------
// Damaged and hand-made entries.

// Xa (boolean), Nq#7, Sa=abc and Sb cancelled; the names follow the values.
ExtendedPart sample_extension() {
  // The offsets are the values of Sa (0) and Sb (-2, cancelled), then the names of Xa, Nq, Sa and
  // Sb at 0, 3, 6 and 9, counted from just after "abc" and its NUL. The explicit length 16 keeps
  // the embedded NULs, at which a plain literal would stop.
  return extended_part({1}, {7}, {0, -2, 0, 3, 6, 9}, std::string("abc\0Xa\0Nq\0Sa\0Sb\0", 16));
}

// The base of most hand-made cases, 58 bytes long. It has present and absent values in all three
// sections, so a parser that shifts places by one gives the wrong names.
Crafted sample_entry() {
  Crafted entry;
  entry.booleans = {0, 1, 0, 0, 1};  // am, xenl
  entry.numbers = {80, -1, 24};      // cols, (it), lines
  // Offset 0 is the text "abc" and offset 4 the carriage return after its NUL; -1 marks bel as
  // absent.
  entry.offsets = {0, -1, 4};        // cbt, (bel), cr
  entry.table = std::string("abc\0\r\0", 6);
  return entry;
}

struct CraftedCase {
  const char* label;
  std::function<std::string()> bytes;
  // Checks the description; empty when the entry must be rejected.
  std::function<void(const TerminalDescription&)> check;
};

TEST(TerminfoParse, HandMadeEntries) {
  const std::vector<CraftedCase> cases = {
      {"the sample itself", [] { return sample_entry().bytes(); },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.terminal_names, (std::vector<std::string>{"crafted", "crafted entry"}));
         EXPECT_EQ(d.booleans, (std::set<std::string, std::less<>>{"am", "xenl"}));
         EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{
                                  {"cols", 80}, {"lines", 24}}));
         EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{
                                  {"cbt", "abc"}, {"cr", "\r"}}));
       }},
      {"names split at every bar, empty names kept",
       [] {
         Crafted e = sample_entry();
         e.names = "a||b|";
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.terminal_names, (std::vector<std::string>{"a", "", "b", ""}));
       }},
      {"string offset past the table is absent",
       [] {
         Crafted e = sample_entry();
         // The table has 6 bytes, so 6 is the first offset outside it and 400 lies far beyond.
         // Only those two strings are lost; the entry itself stays valid.
         e.offsets = {0, 6, 4, 400};
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.strings.size(), 2u);
         EXPECT_FALSE(d.strings.contains("bel"));
         EXPECT_FALSE(d.strings.contains("csr"));
       }},
      {"a string without its NUL in the table is absent",
       [] {
         Crafted e = sample_entry();
         // Without the last NUL the text at offset 4 runs to the end of the table, so "cr" is
         // dropped while "cbt" is still complete.
         e.table = std::string("abc\0\r", 5);
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{{"cbt", "abc"}}));
       }},
      {"cancelled and illegal negative values are absent",
       [] {
         Crafted e = sample_entry();
         // Only a byte of exactly 1 sets a boolean: the cancel mark 0xfe and the value 2 do not,
         // which leaves the third place, xsb.
         e.booleans = {static_cast<char>(0xfe), 2, 1};
         // -7 is neither the absent mark nor the cancel mark, yet it is treated like them. 32767
         // is the largest value a 16-bit number can hold and must survive.
         e.numbers = {-2, -7, 32767};
         e.offsets = {-2, -3, 4};
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.booleans, (std::set<std::string, std::less<>>{"xsb"}));
         EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{
                                  {"lines", 32767}}));
         EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{{"cr", "\r"}}));
       }},
      {"32-bit numbers hold values above 16 bits",
       [] {
         Crafted e = sample_entry();
         e.wide = true;
         e.numbers = {70000, -1, -2, 0x7fffffff};
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{
                                  {"cols", 70000}, {"lm", 0x7fffffff}}));
       }},
      {"more places than known names: the rest is ignored",
       [] {
         Crafted e = sample_entry();
         e.booleans.assign(300, 1);
         e.numbers.assign(300, 5);
         // All the offsets are 0, so each known string gets "abc". The counts exceed the name
         // tables, and the surplus must still be skipped correctly to find the section that
         // follows.
         e.offsets.assign(600, 0);
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_EQ(d.booleans.size(), terminfo::boolean_names().size());
         EXPECT_EQ(d.numbers.size(), terminfo::number_names().size());
         EXPECT_EQ(d.strings.size(), terminfo::string_names().size());
       }},
      {"one filler byte after an odd-sized table",
       [] {
         Crafted e = sample_entry();
         // The extra 'x' makes the table 7 bytes and the entry 59. The filler added below brings
         // it to 60 and must not be taken for the start of an extended section.
         e.table = std::string("abc\0\r\0x", 7);
         std::string bytes = e.bytes();
         if (bytes.size() % 2 != 0) bytes.push_back('\0');
         return bytes;
       },
       [](const TerminalDescription& d) { EXPECT_EQ(d.strings.size(), 2u); }},
      {"extended capabilities", [] {
         Crafted e = sample_entry();
         e.extended = sample_extension();
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         EXPECT_TRUE(d.booleans.contains("Xa"));
         EXPECT_EQ(d.numbers.at("Nq"), 7u);
         EXPECT_EQ(d.strings.at("Sa"), "abc");
         EXPECT_FALSE(d.strings.contains("Sb"));
       }},
      {"an extended capability without a readable name is skipped",
       [] {
         Crafted e = sample_entry();
         // The value "abc" ends at byte 4, where the names start. Name offset 300 is out of range,
         // 0 gives "Xa" and 3 points at a lone NUL, an empty name.
         e.extended =
             extended_part({1, 1}, {}, {0, 300, 0, 3}, std::string("abc\0Xa\0\0", 8));
         return e.bytes();
       },
       [](const TerminalDescription& d) {
         // The first boolean's name is out of range, the string's is empty.
         EXPECT_EQ(d.booleans, (std::set<std::string, std::less<>>{"am", "xenl", "Xa"}));
         EXPECT_EQ(d.strings.size(), 2u);
       }},
      {"extended user names do not replace standard values",
       [] {
         Crafted e = sample_entry();
         // There are no string values, so the names start at the beginning of the table and offset
         // 0 reads "cols". The user-defined 9 must lose to the standard 80.
         e.extended = extended_part({}, {9}, {0}, std::string("cols\0", 5));
         return e.bytes();
       },
       [](const TerminalDescription& d) { EXPECT_EQ(d.numbers.at("cols"), 80u); }},
      {"empty input", [] { return std::string(); }, nullptr},
      {"magic only", [] { return std::string("\x1a\x01", 2); }, nullptr},
      {"unknown magic",
       [] {
         std::string bytes = sample_entry().bytes();
         patch_header(bytes, 0, 0433);
         return bytes;
       },
       nullptr},
      {"header cut short", [] { return sample_entry().bytes().substr(0, 11); }, nullptr},
      {"negative names size",
       [] {
         std::string bytes = sample_entry().bytes();
         patch_header(bytes, 1, -1);
         return bytes;
       },
       nullptr},
      {"names section without its NUL",
       [] {
         std::string bytes = sample_entry().bytes();
         bytes[12 + 21] = 'x';  // the NUL after "crafted|crafted entry"
         return bytes;
       },
       nullptr},
      {"empty names section",
       [] {
         Crafted e = sample_entry();
         std::string bytes = e.bytes();
         patch_header(bytes, 1, 0);
         return bytes;
       },
       nullptr},
      {"negative string count",
       [] {
         std::string bytes = sample_entry().bytes();
         patch_header(bytes, 4, -2);
         return bytes;
       },
       nullptr},
      {"huge counts",
       [] {
         std::string bytes = sample_entry().bytes();
         // 32767 strings would need 65534 bytes of offsets, far more than the entry has.
         patch_header(bytes, 4, 0x7fff);
         return bytes;
       },
       nullptr},
      {"table larger than the file",
       [] {
         std::string bytes = sample_entry().bytes();
         // The real table has 6 bytes, so the claim exceeds the input by just one.
         patch_header(bytes, 5, 7);
         return bytes;
       },
       nullptr},
      {"bytes after the table that are no extended header",
       [] {
         std::string bytes = sample_entry().bytes();
         // An extended header has five 16-bit fields, 10 bytes. Six bytes are too many for filler
         // and too few for a header.
         bytes += std::string(6, '\0');
         return bytes;
       },
       nullptr},
      {"extended header with a negative count",
       [] {
         Crafted e = sample_entry();
         // With no offsets the count would be 0; -1 is forced in to give the header a negative
         // field.
         e.extended = extended_part({}, {}, {}, "", -1);
         return e.bytes();
       },
       nullptr},
      {"extended item count above the offsets",
       [] {
         Crafted e = sample_entry();
         // One boolean has one offset, its name, but the header claims two.
         e.extended = extended_part({1}, {}, {0}, std::string("Xa\0", 3), 2);
         return e.bytes();
       },
       nullptr},
      {"extended table past the end",
       [] {
         Crafted e = sample_entry();
         e.extended = extended_part({1}, {}, {0}, std::string("Xa\0", 3));
         std::string bytes = e.bytes();
         // Removes the NUL that ends "Xa", so the extended table is one byte shorter than its
         // header says.
         bytes.pop_back();
         return bytes;
       },
       nullptr},
  };
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto description = parse_terminfo(c.bytes());
    // A case built with nullptr has an empty std::function, which tests as false and marks an
    // entry that must be rejected.
    if (!c.check) {
      EXPECT_FALSE(description.has_value());
      continue;
    }
    ASSERT_TRUE(description.has_value());
    c.check(*description);
    expect_consistent(*description);
  }
}

TEST(TerminfoParse, HandMadeEntriesAgreeWithInfocmp) {
  REQUIRE_TOOLS();
  TempDir dir;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "32-bit numbers" : "16-bit numbers");
    Crafted entry = sample_entry();
    // The file is looked up as kt-hand, so the entry's first name has to match.
    entry.names = "kt-hand|hand made";
    entry.wide = wide;
    entry.extended = sample_extension();
    write_file(entry_path(dir.path(), "kt-hand"), entry.bytes());
    const auto listing = infocmp_listing(dir.path(), "kt-hand");
    ASSERT_TRUE(listing.has_value());
    const auto description = parse_terminfo(entry.bytes());
    ASSERT_TRUE(description.has_value());
    expect_matches_listing(*description, *listing);
  }
}

// An entry of exactly `size` bytes: one long string fills the legacy table,
// and when that is not enough, an extended table of unreferenced bytes.
std::string entry_of_size(bool wide, std::size_t size) {
  Crafted entry;
  entry.wide = wide;
  entry.names = "kt-big";
  entry.offsets = {0};
  // The names section is "kt-big" with its NUL, 7 bytes. 12 + 7 = 19 is odd, hence the filler
  // byte, and the single offset brings the sum to 22. Any change to the entry above must be
  // carried over here.
  const std::size_t fixed = 12 + 7 + 1 + 2;  // header, names, filler, one offset
  // The table size is a signed 16-bit header field, so 32767 is the most one table can hold.
  // `size` must be greater than 22 to leave room for at least the NUL.
  std::size_t legacy_table = std::min<std::size_t>(size - fixed, 32767);
  if (size - fixed > 32767) {
    entry.extended = extended_part({}, {}, {}, "");
    // The extended part costs its 10 header bytes plus a filler byte when the standard part ends
    // at an odd position: 22 + 32767 is odd, so 11 in all. This branch therefore needs a size of
    // at least 32800.
    const std::size_t extended_fixed = (fixed + legacy_table) % 2 + 10;
    entry.extended->table.assign(size - fixed - legacy_table - extended_fixed, 'y');
  }
  // One byte is held back for the NUL; without it the string would count as absent.
  entry.table.assign(legacy_table - 1, 'x');
  entry.table.push_back('\0');
  std::string bytes = entry.bytes();
  // Guards the arithmetic above, since an entry of another size would miss the limit under test.
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

TEST(TerminfoParse, SizeLimitDependsOnTheFormat) {
  struct Case {
    bool wide;
    std::size_t size;
    bool accepted;
  };
  // The same size, one above the 16-bit limit, is refused in one format and accepted in the other,
  // so the limit must be chosen after the magic has been read.
  const Case cases[] = {
      {false, max_legacy_entry_size, true},
      {false, max_legacy_entry_size + 1, false},
      {true, max_legacy_entry_size + 1, true},
      {true, max_wide_entry_size, true},
      {true, max_wide_entry_size + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wide ? "32-bit, " : "16-bit, ") + std::to_string(c.size));
    const auto description = parse_terminfo(entry_of_size(c.wide, c.size));
    EXPECT_EQ(description.has_value(), c.accepted);
    if (description) {
      const std::string& text = description->strings.at("cbt");
      // 22 bytes are fixed and the NUL is not part of the text: an entry of 1000 bytes would hold
      // a string of 977.
      EXPECT_EQ(text.size(), std::min<std::size_t>(c.size - 22, 32767) - 1);
      EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
    }
  }
}

std::vector<std::string> compiled_samples(const fs::path& dir) {
  std::vector<std::string> samples;
  for (const SourceCase& c : source_cases) {
    // One failure discards everything, so callers need only check that the result is not empty.
    if (!compile_entries(dir, c.source, c.extended)) return {};
    samples.push_back(read_file(entry_path(dir, c.name)));
  }
  return samples;
}

// A prefix of an entry is usable only where the standard part ends (with or
// without its filler byte): the extended section is all or nothing.
TEST(TerminfoParse, EveryTruncationIsRejectedOrEndsTheStandardPart) {
  REQUIRE_TOOLS();
  TempDir dir;
  const auto samples = compiled_samples(dir.path());
  ASSERT_FALSE(samples.empty());
  for (const std::string& bytes : samples) {
    const std::size_t standard_end = legacy_end(bytes);
    SCOPED_TRACE("entry of " + std::to_string(bytes.size()) + " bytes");
    // Stops before the full length, which must be accepted and is checked separately after the
    // loop.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const auto description = parse_terminfo(std::string_view(bytes).substr(0, length));
      // If the standard part ends at 58, only the prefix of 58 bytes is usable; if it ends at 59,
      // those of 59 and 60 are, the latter including the filler byte.
      const bool usable =
          length == standard_end || (standard_end % 2 != 0 && length == standard_end + 1);
      EXPECT_EQ(description.has_value(), usable) << "length " << length;
      if (description) {
      expect_consistent(*description);
    }
    }
    EXPECT_TRUE(parse_terminfo(bytes).has_value());
  }
}

// Damage one byte at a time (and, from a fixed seed, several at once): the
// parser must return nothing or a consistent description, and never read
// outside the input (the sanitizer build checks the latter).
TEST(TerminfoParse, DamagedBytesNeverBreakTheParser) {
  REQUIRE_TOOLS();
  TempDir dir;
  auto samples = compiled_samples(dir.path());
  ASSERT_FALSE(samples.empty());
  // The hand-made sample adds a cancelled user-defined string and absent places in a short entry.
  Crafted hand = sample_entry();
  hand.extended = sample_extension();
  samples.push_back(hand.bytes());

  std::size_t accepted = 0;
  std::size_t rejected = 0;
  const auto judge = [&](const std::string& damaged) {
    const auto description = parse_terminfo(damaged);
    if (description) {
      ++accepted;
      expect_consistent(*description);
    } else {
      ++rejected;
    }
  };
  for (const std::string& bytes : samples) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      // 0xff inverts the byte, 0x01 shifts a count or offset by one, and 0x80 in the high byte of
      // a field turns it from positive to negative.
      for (const auto change : {0xff, 0x01, 0x80}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ change);
        judge(damaged);
      }
      // 0x7f in the high byte of a field makes it very large but still positive, a different path
      // from the negative values. Either value may equal the original byte, and then the entry is
      // judged undamaged.
      for (const char value : {'\0', '\x7f'}) {
        std::string damaged = bytes;
        damaged[at] = value;
        judge(damaged);
      }
    }
    // The state starts afresh for each sample, so a failure can be repeated and does not depend on
    // the samples before it.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto next = [&state] {
      // A linear congruential generator that relies on unsigned wrapping. Its low bits repeat
      // after short periods, so the result is taken from the upper 31 bits.
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<std::uint32_t>(state >> 33);
    };
    for (int round = 0; round < 2000; ++round) {
      std::string damaged = bytes;
      const int changes = 1 + static_cast<int>(next() % 8);
      for (int i = 0; i < changes; ++i) {
        // The right side of an assignment is evaluated first, so the new value is drawn before the
        // position. Positions can repeat, which means that fewer than `changes` bytes may differ.
        damaged[next() % damaged.size()] = static_cast<char>(next() & 0xff);
      }
      judge(damaged);
    }
  }
  // Both outcomes must occur, or the damage never reached the checks.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(rejected, 0u);
}

}  // namespace
}  // namespace kalu_test
