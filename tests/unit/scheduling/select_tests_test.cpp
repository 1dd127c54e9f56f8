#include "scheduling/select_tests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kalu_test {
namespace {

TestDescriptor entry(std::string_view name, bool ignore = false,
                     ExpectationKind expectation = ExpectationKind::MustPass) {
  // The empty braces give the fields not assigned below their default or zero values.
  TestDescriptor d{};
  d.name = name;
  d.ignore = ignore;
  d.expectation.kind = expectation;
  return d;
}

// Sorted by name, as a test program registers them.
const std::vector<TestDescriptor> registrations = {
    entry(""),
    entry("a::fails", false, ExpectationKind::MustFail),
    entry("a::fails_with", false, ExpectationKind::MustFailWith),
    entry("a::one"),
    entry("a::one_more"),
    entry("b::ignored", true),
    entry("b::ignored_fails", true, ExpectationKind::MustFail),
    entry("b::two"),
};

// "name" or "name(ignored)" for every selected entry, in order.
std::vector<std::string> render(const std::vector<TestDescriptor>& selected) {
  std::vector<std::string> out;
  // The suffix makes the flag part of the compared string, so a case with the right names but a
  // wrong ignore flag still fails.
  for (const auto& d : selected) out.push_back(std::string(d.name) + (d.ignore ? "(ignored)" : ""));
  return out;
}

// One table row; expected is written in the format of render and in registration order, not filter
// order.
struct Case {
  const char* what;
  RunOptions options;
  std::vector<std::string> expected;
};

// Calling it with {} means no filter at all, while {""} is one filter with empty text; the table
// relies on that difference.
RunOptions with(std::vector<std::string> filters, bool exact = false,
                std::vector<std::string> skip = {},
                IgnoredSelection ignored = IgnoredSelection::Exclude,
                bool exclude_should_panic = false) {
  RunOptions o;
  o.filters = std::move(filters);
  o.exact = exact;
  o.skip = std::move(skip);
  o.ignored = ignored;
  o.exclude_should_panic = exclude_should_panic;
  return o;
}

// The two ignored entries are listed with their suffix because the default, Exclude, leaves them
// in the selection with the flag still set.
const std::vector<std::string> everything = {
    "",           "a::fails",   "a::fails_with",       "a::one",
    "a::one_more", "b::ignored(ignored)", "b::ignored_fails(ignored)", "b::two"};

// The rows pin how the options combine. The exact flag governs skip as well as filters: skipping
// "a::one" exactly leaves "a::one_more", while the substring form removes both. Filters {"b::two",
// "fails"} pick four entries, and "b::two" comes last since the list decides the order. With Only
// and exclude_should_panic, the ignored pair shrinks to "b::ignored", because "b::ignored_fails"
// is a MustFail entry.
std::vector<Case> cases() {
  return {
      {"no filters keeps every registration", with({}), everything},
      {"a filter that matches nothing", with({"zzz"}), {}},
      {"an exact filter that matches nothing", with({"a::on"}, true), {}},
      {"substring filter", with({"one"}), {"a::one", "a::one_more"}},
      {"exact filter", with({"a::one"}, true), {"a::one"}},
      {"any of several filters, list order kept",
       with({"b::two", "fails"}),
       {"a::fails", "a::fails_with", "b::ignored_fails(ignored)", "b::two"}},
      {"several exact filters in any order give list order",
       with({"b::two", "a::fails"}, true),
       {"a::fails", "b::two"}},
      {"the same exact filter twice selects the test once",
       with({"a::one", "a::one"}, true),
       {"a::one"}},
      {"the same substring filter twice selects the test once",
       with({"a::one", "a::one"}),
       {"a::one", "a::one_more"}},
      {"an empty filter without exact matches every name", with({""}), everything},
      {"an empty filter with exact matches only the empty name", with({""}, true), {""}},
      {"skip with substring removes every name containing it",
       with({}, false, {"a::one"}),
       {"", "a::fails", "a::fails_with", "b::ignored(ignored)", "b::ignored_fails(ignored)",
        "b::two"}},
      {"skip with exact removes only that name",
       with({}, true, {"a::one"}),
       {"", "a::fails", "a::fails_with", "a::one_more", "b::ignored(ignored)",
        "b::ignored_fails(ignored)", "b::two"}},
      {"skip applies after the filters",
       with({"a::"}, false, {"fails"}),
       {"a::one", "a::one_more"}},
      {"an empty skip text without exact removes everything", with({}, false, {""}), {}},
      {"exclude_should_panic keeps only must-pass entries",
       with({}, false, {}, IgnoredSelection::Exclude, true),
       {"", "a::one", "a::one_more", "b::ignored(ignored)", "b::two"}},
      {"Include clears the ignore flag",
       with({"b::"}, false, {}, IgnoredSelection::Include),
       {"b::ignored", "b::ignored_fails", "b::two"}},
      {"Only keeps the ignored entries and clears their flag",
       with({}, false, {}, IgnoredSelection::Only),
       {"b::ignored", "b::ignored_fails"}},
      {"Only with no ignored entry selects nothing",
       with({"a::"}, false, {}, IgnoredSelection::Only),
       {}},
      {"Only after exclude_should_panic",
       with({}, false, {}, IgnoredSelection::Only, true),
       {"b::ignored"}},
      {"Exclude leaves ignored entries selected", with({"b::ignored"}, true), {"b::ignored(ignored)"}},
  };
}

TEST(SelectTests, Table) {
  for (const Case& c : cases()) {
    // All rows share one test body, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render(select_tests(c.options, registrations, true)), c.expected);
    // The linear path must agree with the binary search on a sorted list.
    EXPECT_EQ(render(select_tests(c.options, registrations, false)), c.expected);
  }
}

TEST(SelectTests, SelectionKeepsEverythingElseOfTheDescriptor) {
  std::vector<TestDescriptor> list = {entry("x").ignored("not today").at("f.cpp", 3, 4, 3, 9)};
  const auto selected = select_tests(with({}, false, {}, IgnoredSelection::Include), list, true);
  // Has to be an ASSERT: on an empty result the indexing below would read past the end.
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_FALSE(selected[0].ignore);
  EXPECT_EQ(selected[0].source_path, "f.cpp");
  EXPECT_EQ(selected[0].start_line, 3u);
}

// Names that differ in high bytes and prefixes: byte-wise order puts a
// proper prefix first and compares bytes as unsigned values.
TEST(SelectTests, ExactLookupUsesByteOrder) {
  // Ascending byte-wise, written out by hand: a signed comparison of bytes
  // would put the last three "a..." names first and lose them.
  const std::vector<std::string> names = {"a", "a\x01", "ab", "a\x7f", "a\x80", "a\xff", "b"};
  // Filled in the order of names, which is what makes passing true below valid.
  std::vector<TestDescriptor> list;
  for (const auto& n : names) list.push_back(entry(n));
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const auto selected = select_tests(with({n}, true), list, true);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].name, n);
  }
  // Absent names that fall into different gaps: "a\x02" lies between "a\x01" and "ab", "a\x7e"
  // between "ab" and "a\x7f", and "\xff" after the last entry. A search that returned the nearest
  // neighbour without checking equality would select something here.
  EXPECT_TRUE(select_tests(with({"a\x02", "\xff", "a\x7e"}, true), list, true).empty());
}

// On random sorted lists and random exact filters (present, absent and
// repeated), the binary search gives what the comparison of every name gives.
TEST(SelectTests, SortedPathMatchesLinearPathOnRandomLists) {
  // The fixed seed repeats the same lists on each run, so a failing round can be reproduced.
  std::mt19937_64 random(20240601);
  // Five characters and at most four per name make shared prefixes and repeats likely; the last
  // two bytes are above 127 and so exercise unsigned comparison.
  const std::string alphabet = "ab:\x80\xff";
  auto random_name = [&] {
    std::string name;
    const auto length = random() % 5;
    for (std::uint64_t i = 0; i < length; ++i) name.push_back(alphabet[random() % alphabet.size()]);
    return name;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> names(random() % 30);
    for (auto& n : names) n = random_name();
    // std::string compares its bytes as unsigned values, the order the sorted path needs. Sorting
    // must also come before unique, which only drops adjacent repeats.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<TestDescriptor> list;
    for (const auto& n : names) list.push_back(entry(n, random() % 4 == 0));

    RunOptions options;
    options.exact = true;
    const auto filter_count = random() % 6;
    for (std::uint64_t i = 0; i < filter_count; ++i) {
      // The empty check keeps the modulo from dividing by zero when the round has no names.
      options.filters.push_back(random() % 2 == 0 && !names.empty() ? names[random() % names.size()]
                                                                     : random_name());
    }
    if (random() % 3 == 0) options.skip.push_back(random_name());
    // Draws 0, 1 or 2, one value for each of the three selection modes.
    options.ignored = static_cast<IgnoredSelection>(random() % 3);
    EXPECT_EQ(render(select_tests(options, list, true)), render(select_tests(options, list, false)));
  }
}

// Tags select on top of the name filters: a test is taken when it has one
// of the wanted tags (any test when none is wanted) and none of the refused.
TEST(SelectTests, Tags) {
  const std::vector<TestDescriptor> list = {
      entry("a::db").tagged("db"),
      entry("a::db_slow").tagged("db,slow"),
      entry("a::none"),
      entry("a::slow").tagged("slow"),
      entry("a::slower").tagged("slower"),
      entry("b::gpu_slow", true).tagged("gpu,slow"),
  };
  struct Case {
    const char* what;
    std::vector<std::string> filters;
    TagSelection tags;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one wanted tag, matched whole", {}, {{"slow"}, {}},
       {"a::db_slow", "a::slow", "b::gpu_slow(ignored)"}},
      {"any of two wanted tags", {}, {{"db", "gpu"}, {}},
       {"a::db", "a::db_slow", "b::gpu_slow(ignored)"}},
      {"a refused tag wins over a wanted one", {}, {{"slow"}, {"db"}},
       {"a::slow", "b::gpu_slow(ignored)"}},
      {"only refused: untagged tests stay", {}, {{}, {"slow", "db"}}, {"a::none", "a::slower"}},
      {"with a name filter", {"a::"}, {{"slow"}, {}}, {"a::db_slow", "a::slow"}},
      {"a tag no test has", {}, {{"net"}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options = with(c.filters);
    options.tags = c.tags;
    EXPECT_EQ(render(select_tests(options, list, true)), c.expected);
  }
}

}  // namespace
}  // namespace kalu_test

namespace kalu_test {
namespace {

// Whole-name wildcard patterns: '*' is any text (also none), '?' one
// character; everything else stands for itself, '*' in the name included.
TEST(MatchesWildcard, Table) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Row rows[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "Suite.Name", true},
      {"Suite.Name", "Suite.Name", true},
      {"Suite.Nam", "Suite.Name", false},  // a prefix is not the whole name
      {"uite.Name", "Suite.Name", false},
      {"Suite.*", "Suite.Name", true},
      {"Suite.*", "Suite.", true},
      {"Suite.*", "Suites.Name", false},
      {"*.Name", "Prefix/Suite.Name", true},
      {"S?ite.Name", "Suite.Name", true},
      {"S?ite.Name", "Site.Name", false},
      {"?", "", false},
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"*a*b*c*", "xxaxxcxxbxx", false},
      // The star must give back what it took: "*ab" on "aab".
      {"*ab", "aab", true},
      {"a*b*b", "abxbb", true},
      {"a*b*b", "abxb", true},
      {"a*b*b", "abx", false},
      {"**", "anything", true},
      {"*?", "", false},
      {"Prefix/Suite.Name/*", "Prefix/Suite.Name/0", true},
      {"Suite/?.Name", "Suite/12.Name", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(matches_wildcard(row.pattern, row.name), row.matches)
        << "pattern \"" << row.pattern << "\", name \"" << row.name << "\"";
  }
}

TEST(SelectTests, PatternSelectionWantsAndRefuses) {
  const std::vector<TestDescriptor> list = {entry("A.one"), entry("A.two"), entry("B.one"),
                                            entry("B.two", true)};
  struct Row {
    const char* what;
    PatternSelection patterns;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"no wanted pattern wants every test", {{}, {"*.two"}}, {"A.one", "B.one"}},
      {"any wanted pattern may match", {{"A.one", "B.*"}, {}}, {"A.one", "B.one", "B.two(ignored)"}},
      {"a refused pattern wins", {{"*"}, {"B.*", "A.t?o"}}, {"A.one"}},
      {"nothing matches", {{"C.*"}, {}}, {}},
  };
  for (const Row& row : rows) {
    RunOptions options;
    options.patterns = row.patterns;
    EXPECT_EQ(render(select_tests(options, list, true)), row.expected) << row.what;
  }
  // On top of the runner's own filters, not instead of them.
  RunOptions both;
  both.filters = {"one"};
  both.patterns = PatternSelection{{"A.*"}, {}};
  EXPECT_EQ(render(select_tests(both, list, true)), std::vector<std::string>{"A.one"});
}

}  // namespace
}  // namespace kalu_test
