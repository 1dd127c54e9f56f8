// collect_registrations: self-registered nodes (tests and tables) and a
// constant list become one sorted list; bad names and names used twice are
// refused with one message naming the test and its positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "entry/registered_tests.hpp"
#include "platform/backtrace.hpp"

namespace kalu_test {
namespace {

void body() {}

TestDescriptor at(std::string_view name, std::string_view file, std::size_t line) {
  return test(name, body).at(file, line, 1, line, 1);
}

using Nodes = std::vector<detail::Registration>;

// The nodes' entries in the given order, as the program's registry would
// hold them; the program's own registry is not touched.
std::vector<detail::RegistryEntry> entries(const std::vector<detail::Registration>& nodes) {
  std::vector<detail::RegistryEntry> list;
  for (const detail::Registration& node : nodes) list.push_back(detail::registry_entry(node));
  return list;
}

// A collected list points into the entries it was given, as it points into
// the program's registry, so the entries live as long as the test program.
const std::vector<detail::RegistryEntry>& kept_entries(const std::vector<detail::Registration>& nodes) {
  static std::deque<std::vector<detail::RegistryEntry>> kept;
  return kept.emplace_back(entries(nodes));
}

detail::Registration single(std::string_view name, std::string_view file = "t.cpp",
                            std::size_t line = 1) {
  return detail::Registration{at(name, file, line)};
}

std::vector<std::string> names_of(const CollectedRegistrations& list) {
  std::vector<std::string> names;
  for (const detail::RegistryEntry* entry : list.tests) names.emplace_back(entry->test->name);
  return names;
}

CollectedRegistrations collected(const std::vector<detail::Registration>& nodes,
                           std::span<const TestDescriptor> constant = {}) {
  auto result = collect_registrations(kept_entries(nodes), constant);
  if (const auto* error = std::get_if<RegistrationError>(&result)) {
    ADD_FAILURE() << "unexpected error: " << error->message;
    return {};
  }
  return std::get<CollectedRegistrations>(std::move(result));
}

std::string error_of(const std::vector<detail::Registration>& nodes,
                     std::span<const TestDescriptor> constant = {}) {
  auto result = collect_registrations(kept_entries(nodes), constant);
  if (const auto* error = std::get_if<RegistrationError>(&result)) return error->message;
  ADD_FAILURE() << "no error";
  return {};
}

// Row tables: each row's body records which row ran.
int last_row = -1;
struct NamedRow {
  std::string_view name;
  int value;
};
constexpr NamedRow named_rows[] = {{"zero", 0}, {"one", 1}, {"two", 2}};
void record(const NamedRow& row) { last_row = row.value; }

constexpr int numbered_rows[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
void record_number(const int& row) { last_row = row; }

NamedRow bad_rows[] = {{"fine", 0}, {"", 1}};
void ignore_row(const NamedRow&) {}

TEST(CollectRegistrations, SortsNodesFromAnyOrderTogetherWithTheConstantList) {
  const auto nodes = Nodes({single("m::b"), single("z::last"), single("a::first")});
  const TestDescriptor constant[] = {at("m::a", "c.cpp", 1), at("m::c", "c.cpp", 2)};
  EXPECT_EQ(names_of(collected(nodes, constant)),
            (std::vector<std::string>{"a::first", "m::a", "m::b", "m::c", "z::last"}));
}

TEST(CollectRegistrations, NothingRegisteredGivesTheConstantListSorted) {
  const TestDescriptor constant[] = {at("b", "c.cpp", 1), at("a", "c.cpp", 2)};
  EXPECT_EQ(names_of(collected({}, constant)), (std::vector<std::string>{"a", "b"}));
}

TEST(CollectRegistrations, KeepsModifiersAndPositions) {
  auto nodes = Nodes({detail::Registration{detail::with(
      at("x::t", "x.cpp", 7), {should_fail("boom"), ignored("slow"), kind(TestKind::Integration)})}});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(list.tests.size(), 1u);
  const TestDescriptor& test = *list.tests[0]->test;
  EXPECT_EQ(test.expectation, (Expectation{ExpectationKind::MustFailWith, "boom"}));
  EXPECT_TRUE(test.ignore);
  EXPECT_EQ(test.ignore_message, std::optional<std::string_view>("slow"));
  EXPECT_EQ(test.test_kind, TestKind::Integration);
  EXPECT_EQ(test.source_path, "x.cpp");
  EXPECT_EQ(test.start_line, 7u);
}

TEST(CollectRegistrations, NamedRowsBecomeTestsThatRunTheirOwnRow) {
  auto nodes = Nodes({detail::table_registration<named_rows, &record>(
      at("parse::numbers", "p.cpp", 3).should_fail())});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"parse::numbers::one", "parse::numbers::two",
                                                      "parse::numbers::zero"}));
  const int expected_rows[] = {1, 2, 0};
  for (std::size_t i = 0; i < list.tests.size(); ++i) {
    SCOPED_TRACE(list.tests[i]->test->name);
    EXPECT_EQ(list.tests[i]->test->expectation.kind, ExpectationKind::MustFail);
    EXPECT_EQ(list.tests[i]->test->source_path, "p.cpp");
    last_row = -1;
    list.tests[i]->test->function.test_body()();
    EXPECT_EQ(last_row, expected_rows[i]);
  }
}

// Row names are composed at start-up and the list is handed back by value:
// names short enough for a string's inline buffer must survive the move.
constexpr int two_rows[2] = {0, 1};
TEST(CollectRegistrations, ShortRowNamesSurviveTheListBeingMoved) {
  auto nodes = Nodes({detail::table_registration<two_rows, &record_number>(at("t", "t.cpp", 1))});
  std::vector<CollectedRegistrations> moved;
  moved.push_back(collected(nodes));
  moved.push_back(collected(nodes));  // reallocates, moving the first list again
  for (const CollectedRegistrations& list : moved) {
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"t::0", "t::1"}));
  }
}

TEST(CollectRegistrations, UnnamedRowsAreNumberedToTheWidthOfTheLastIndex) {
  auto nodes = Nodes({detail::table_registration<numbered_rows, &record_number>(
      at("t::rows", "t.cpp", 1))});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(list.tests.size(), 11u);
  EXPECT_EQ(list.tests.front()->test->name, "t::rows::00");
  EXPECT_EQ(list.tests[9]->test->name, "t::rows::09");
  EXPECT_EQ(list.tests.back()->test->name, "t::rows::10");
  list.tests[9]->test->function.test_body()();
  EXPECT_EQ(last_row, 9);
}

// Rows made at start-up: made once however often the list is collected,
// named or numbered like a table's, each test running its own row.
int made_calls = 0;
std::vector<NamedRow> make_named() {
  ++made_calls;
  return {{"b", 1}, {"a", 0}};
}
std::vector<int> make_numbers() { return std::vector<int>(12, 7); }
std::vector<int> make_nothing() { return {}; }
std::vector<int> make_throwing() { throw std::runtime_error("rows.txt is missing"); }

TEST(CollectRegistrations, GeneratedRowsAreMadeOnceAndRunTheirOwnRow) {
  made_calls = 0;
  auto nodes = Nodes({detail::generated_registration<&make_named, &record>(at("g", "g.cpp", 4))});
  const CollectedRegistrations list = collected(nodes);
  (void)collected(nodes);
  EXPECT_EQ(made_calls, 1);
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"g::a", "g::b"}));
  last_row = -1;
  run_test_code(list.tests[1]->test->function.row_body(), list.tests[1]->test->function.row_index());
  EXPECT_EQ(last_row, 1);
  EXPECT_EQ(list.tests[0]->test->function.test_body(), nullptr);

  auto numbered =
      Nodes({detail::generated_registration<&make_numbers, &record_number>(at("n", "n.cpp", 1))});
  const CollectedRegistrations rows = collected(numbered);
  ASSERT_EQ(rows.tests.size(), 12u);
  EXPECT_EQ(rows.tests.front()->test->name, "n::00");
  EXPECT_EQ(rows.tests.back()->test->name, "n::11");
}

// Typed tests are tables whose rows are named by the types as written.
struct Typed {
  static constexpr std::string_view type_names = "int, std::pair<int, char> ,long double";
  template <class T>
  static void run() {
    last_row = static_cast<int>(sizeof(T));
  }
};

TEST(CollectRegistrations, TypedTestsAreNamedByTheirTypesAsWritten) {
  auto nodes = Nodes({detail::typed_registration<Typed>(
      at("typed", "y.cpp", 1), detail::TypeList<int, std::pair<int, char>, long double>{})});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"typed::int", "typed::long double",
                                                      "typed::std::pair<int, char>"}));
  list.tests[2]->test->function.test_body()();
  EXPECT_EQ(last_row, static_cast<int>(sizeof(std::pair<int, char>)));
}

// Registrations that collect_registrations refuses, and the message.
struct ErrorCase {
  const char* what;
  std::vector<detail::Registration> nodes;
  std::vector<TestDescriptor> constant;
  std::string message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.nodes, c.constant), c.message);
  }
}

TEST(CollectRegistrations, RefusesGeneratedTablesThatMakeNoRowsOrFail) {
  expect_errors({
      {"no rows",
       Nodes({detail::generated_registration<&make_nothing, &record_number>(at("e", "e.cpp", 2))}),
       {},
       "the test table \"e\" (e.cpp:2:1) made no rows"},
      {"making them throws",
       Nodes({detail::generated_registration<&make_throwing, &record_number>(at("t", "t.cpp", 5))}),
       {},
       "making the rows of the test table \"t\" (t.cpp:5:1) failed: rows.txt is missing"},
      {"two rows of one name",
       Nodes({detail::generated_registration<&make_named, &record>(at("g", "g.cpp", 4)),
              single("g::a", "h.cpp", 9)}),
       {},
       "the test name \"g::a\" is used twice: g.cpp:4:1 and h.cpp:9:1"},
  });
}

TEST(CollectRegistrations, RefusesBadNames) {
  bad_rows[1].name = "";
  std::vector<ErrorCase> cases;
  cases.push_back({"empty row name",
                   Nodes({detail::table_registration<bad_rows, &ignore_row>(at("t::rows", "t.cpp", 4))}),
                   {},
                   "row 1 of the test table \"t::rows\" (t.cpp:4:1) has an empty name"});
  cases.push_back({"empty name in the constant list", Nodes({single("a")}), {at("", "c.cpp", 9)},
                   "the test registered at c.cpp:9:1 has an empty name"});
  // A definition's name is checked when it is compiled (see the
  // compile_error tests); a constant list's names when the program starts.
  cases.push_back({"line feed in a name", Nodes({single("a")}), {at("a\nb\x01\"", "n.cpp", 2)},
                   "the test name \"a\\nb\\x01\\\"\" (n.cpp:2:1) contains a line feed"});
  cases.push_back({"empty name without a position", {}, {test("", body)},
                   "the test registered at an unknown position has an empty name"});
  cases.back().constant[0].source_path = {};
  expect_errors(cases);

  bad_rows[1].name = "two\nlines";
  auto line_feed = Nodes({detail::table_registration<bad_rows, &ignore_row>(at("t::rows", "t.cpp", 4))});
  EXPECT_EQ(error_of(line_feed),
            "row 1 of the test table \"t::rows\" (t.cpp:4:1) has a name with a line feed: "
            "\"two\\nlines\"");
}

TEST(CollectRegistrations, RefusesANameUsedTwiceNamingBothPositionsInFileOrder) {
  std::vector<ErrorCase> cases;
  cases.push_back({"two nodes, later file first",
                   Nodes({single("x::a", "b.cpp", 5), single("x::b"), single("x::a", "a.cpp", 9)}),
                   {},
                   "the test name \"x::a\" is used twice: a.cpp:9:1 and b.cpp:5:1"});
  cases.push_back({"same file, later line first",
                   Nodes({single("x::a", "a.cpp", 20), single("x::a", "a.cpp", 3)}), {},
                   "the test name \"x::a\" is used twice: a.cpp:3:1 and a.cpp:20:1"});
  cases.push_back({"three uses and more names",
                   Nodes({single("x::b", "b.cpp", 1), single("x::a", "a.cpp", 1),
                          single("x::a", "a.cpp", 2), single("x::b", "b.cpp", 2),
                          single("x::c", "c.cpp", 1), single("x::c", "c.cpp", 2)}),
                   {at("x::a", "k.cpp", 1)},
                   "the test name \"x::a\" is used 3 times: a.cpp:1:1, a.cpp:2:1 and k.cpp:1:1 "
                   "(and 2 more names used more than once)"});
  cases.push_back({"a table row and a test",
                   Nodes({single("parse::numbers::one", "z.cpp", 8),
                          detail::table_registration<named_rows, &record>(at("parse::numbers", "p.cpp", 3))}),
                   {},
                   "the test name \"parse::numbers::one\" is used twice: p.cpp:3:1 and z.cpp:8:1"});
  expect_errors(cases);
}

// The sort merges runs that are already in order (one per translation unit
// written in name order, laid out first to last or last to first by the
// compiler); whatever the runs, the result is sorted.
TEST(CollectRegistrations, SortsAnyInterleavingOfSortedRuns) {
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("n::" + std::to_string(i * 7919 % 1000));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::mt19937 random(42);
  for (std::size_t runs : {1u, 2u, 3u, 7u, 64u, 500u})
  for (bool falling : {false, true}) {
    SCOPED_TRACE(testing::Message() << runs << (falling ? " falling" : " rising"));
    // Deal the sorted names round-robin into `runs` files, each in order
    // (or each reversed), then shuffle the order of the files.
    std::vector<std::vector<std::string>> files(runs);
    for (std::size_t i = 0; i < sorted.size(); ++i) files[i % runs].push_back(sorted[i]);
    if (falling) {
      for (auto& file : files) std::reverse(file.begin(), file.end());
    }
    std::shuffle(files.begin(), files.end(), random);
    std::vector<detail::Registration> nodes;
    for (const auto& file : files) {
      for (const std::string& name : file) nodes.push_back(single(name));
    }
    EXPECT_EQ(names_of(collected(nodes)), sorted);
  }
  std::shuffle(names.begin(), names.end(), random);
  std::vector<detail::Registration> shuffled;
  for (const std::string& name : names) shuffled.push_back(single(name));
  EXPECT_EQ(names_of(collected(shuffled)), sorted);
}

// The program's section and those of its shared libraries: one list,
// sorted across them, and a name used in two of them refused as within one.
TEST(CollectRegistrations, SectionsOfSeveralObjectsMakeOneList) {
  const Nodes program = {single("b::program"), single("d::program")};
  const Nodes library = {single("a::library", "lib.cpp"), single("c::library", "lib.cpp")};
  const std::span<const detail::RegistryEntry> sections[] = {kept_entries(program),
                                                             kept_entries(library)};
  auto result = collect_registrations(sections, {});
  ASSERT_TRUE(std::holds_alternative<CollectedRegistrations>(result));
  EXPECT_EQ(names_of(std::get<CollectedRegistrations>(result)),
            (std::vector<std::string>{"a::library", "b::program", "c::library", "d::program"}));
}

TEST(CollectRegistrations, NameInTwoObjectsIsRefused) {
  const Nodes program = {single("x::same", "program.cpp", 3)};
  const Nodes library = {single("x::same", "lib.cpp", 9), single("y::other", "lib.cpp", 10)};
  const std::span<const detail::RegistryEntry> sections[] = {kept_entries(program),
                                                             kept_entries(library)};
  auto result = collect_registrations(sections, {});
  ASSERT_TRUE(std::holds_alternative<RegistrationError>(result));
  EXPECT_EQ(std::get<RegistrationError>(result).message,
            "the test name \"x::same\" is used twice: lib.cpp:9:1 and program.cpp:3:1");
}

}  // namespace
}  // namespace kalu_test
