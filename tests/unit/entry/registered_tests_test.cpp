// collect_registrations: self-registered nodes (tests and tables) and a
// constant list become one sorted list; bad names and names used twice are
// refused with one message naming the test and its positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "entry/registered_tests.hpp"

namespace kalu_test {
namespace {

void body() {}

TestDescriptor at(std::string_view name, std::string_view file, std::size_t line) {
  return test(name, body).at(file, line, 1, line, 1);
}

// Nodes chained by hand, in the given order; the process-wide list is not
// touched.
std::vector<detail::Registration> chain(std::vector<detail::Registration> nodes) {
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  return nodes;
}

detail::Registration single(std::string_view name, std::string_view file = "t.cpp",
                            std::size_t line = 1) {
  return detail::Registration{at(name, file, line)};
}

std::vector<std::string> names_of(const CollectedRegistrations& list) {
  std::vector<std::string> names;
  for (const TestDescriptor& test : list.tests) names.emplace_back(test.name);
  return names;
}

CollectedRegistrations collected(const std::vector<detail::Registration>& nodes,
                           std::span<const TestDescriptor> constant = {}) {
  auto result = collect_registrations(nodes.empty() ? nullptr : &nodes.front(), constant);
  if (const auto* error = std::get_if<RegistrationError>(&result)) {
    ADD_FAILURE() << "unexpected error: " << error->message;
    return {};
  }
  return std::get<CollectedRegistrations>(std::move(result));
}

std::string error_of(const std::vector<detail::Registration>& nodes,
                     std::span<const TestDescriptor> constant = {}) {
  auto result = collect_registrations(nodes.empty() ? nullptr : &nodes.front(), constant);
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
  const auto nodes = chain({single("m::b"), single("z::last"), single("a::first")});
  const TestDescriptor constant[] = {at("m::a", "c.cpp", 1), at("m::c", "c.cpp", 2)};
  EXPECT_EQ(names_of(collected(nodes, constant)),
            (std::vector<std::string>{"a::first", "m::a", "m::b", "m::c", "z::last"}));
}

TEST(CollectRegistrations, NothingRegisteredGivesTheConstantListSorted) {
  const TestDescriptor constant[] = {at("b", "c.cpp", 1), at("a", "c.cpp", 2)};
  EXPECT_EQ(names_of(collected({}, constant)), (std::vector<std::string>{"a", "b"}));
}

TEST(CollectRegistrations, KeepsModifiersAndPositions) {
  auto nodes = chain({detail::Registration{detail::with(
      at("x::t", "x.cpp", 7), {should_fail("boom"), ignored("slow"), kind(TestKind::Integration)})}});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(list.tests.size(), 1u);
  const TestDescriptor& test = list.tests[0];
  EXPECT_EQ(test.expectation, (Expectation{ExpectationKind::MustFailWith, "boom"}));
  EXPECT_TRUE(test.ignore);
  EXPECT_EQ(test.ignore_message, std::optional<std::string_view>("slow"));
  EXPECT_EQ(test.test_kind, TestKind::Integration);
  EXPECT_EQ(test.source_path, "x.cpp");
  EXPECT_EQ(test.start_line, 7u);
}

TEST(CollectRegistrations, NamedRowsBecomeTestsThatRunTheirOwnRow) {
  auto nodes = chain({detail::table_registration<named_rows, &record>(
      at("parse::numbers", "p.cpp", 3).should_fail())});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"parse::numbers::one", "parse::numbers::two",
                                                      "parse::numbers::zero"}));
  const int expected_rows[] = {1, 2, 0};
  for (std::size_t i = 0; i < list.tests.size(); ++i) {
    SCOPED_TRACE(list.tests[i].name);
    EXPECT_EQ(list.tests[i].expectation.kind, ExpectationKind::MustFail);
    EXPECT_EQ(list.tests[i].source_path, "p.cpp");
    last_row = -1;
    list.tests[i].function.test_body()();
    EXPECT_EQ(last_row, expected_rows[i]);
  }
}

TEST(CollectRegistrations, UnnamedRowsAreNumberedToTheWidthOfTheLastIndex) {
  auto nodes = chain({detail::table_registration<numbered_rows, &record_number>(
      at("t::rows", "t.cpp", 1))});
  const CollectedRegistrations list = collected(nodes);
  ASSERT_EQ(list.tests.size(), 11u);
  EXPECT_EQ(list.tests.front().name, "t::rows::00");
  EXPECT_EQ(list.tests[9].name, "t::rows::09");
  EXPECT_EQ(list.tests.back().name, "t::rows::10");
  list.tests[9].function.test_body()();
  EXPECT_EQ(last_row, 9);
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

TEST(CollectRegistrations, RefusesBadNames) {
  bad_rows[1].name = "";
  std::vector<ErrorCase> cases;
  cases.push_back({"empty row name",
                   chain({detail::table_registration<bad_rows, &ignore_row>(at("t::rows", "t.cpp", 4))}),
                   {},
                   "row 1 of the test table \"t::rows\" (t.cpp:4:1) has an empty name"});
  cases.push_back({"empty name in the constant list", chain({single("a")}), {at("", "c.cpp", 9)},
                   "the test registered at c.cpp:9:1 has an empty name"});
  cases.push_back({"line feed in a name", chain({single("a\nb\x01\"", "n.cpp", 2)}), {},
                   "the test name \"a\\nb\\x01\\\"\" (n.cpp:2:1) contains a line feed"});
  cases.push_back({"empty name without a position", chain({detail::Registration{test("", body)}}),
                   {}, ""});
  cases.back().nodes[0].descriptor.source_path = {};
  cases.back().message = "the test registered at an unknown position has an empty name";
  expect_errors(cases);

  bad_rows[1].name = "two\nlines";
  auto line_feed = chain({detail::table_registration<bad_rows, &ignore_row>(at("t::rows", "t.cpp", 4))});
  EXPECT_EQ(error_of(line_feed),
            "row 1 of the test table \"t::rows\" (t.cpp:4:1) has a name with a line feed: "
            "\"two\\nlines\"");
}

TEST(CollectRegistrations, RefusesANameUsedTwiceNamingBothPositionsInFileOrder) {
  std::vector<ErrorCase> cases;
  cases.push_back({"two nodes, later file first",
                   chain({single("x::a", "b.cpp", 5), single("x::b"), single("x::a", "a.cpp", 9)}),
                   {},
                   "the test name \"x::a\" is used twice: a.cpp:9:1 and b.cpp:5:1"});
  cases.push_back({"same file, later line first",
                   chain({single("x::a", "a.cpp", 20), single("x::a", "a.cpp", 3)}), {},
                   "the test name \"x::a\" is used twice: a.cpp:3:1 and a.cpp:20:1"});
  cases.push_back({"three uses and more names",
                   chain({single("x::b", "b.cpp", 1), single("x::a", "a.cpp", 1),
                          single("x::a", "a.cpp", 2), single("x::b", "b.cpp", 2),
                          single("x::c", "c.cpp", 1), single("x::c", "c.cpp", 2)}),
                   {at("x::a", "k.cpp", 1)},
                   "the test name \"x::a\" is used 3 times: a.cpp:1:1, a.cpp:2:1 and k.cpp:1:1 "
                   "(and 2 more names used more than once)"});
  cases.push_back({"a table row and a test",
                   chain({single("parse::numbers::one", "z.cpp", 8),
                          detail::table_registration<named_rows, &record>(at("parse::numbers", "p.cpp", 3))}),
                   {},
                   "the test name \"parse::numbers::one\" is used twice: p.cpp:3:1 and z.cpp:8:1"});
  expect_errors(cases);
}

// The sort merges runs that are already in order (one per translation unit
// written in name order); whatever the runs, the result is sorted.
TEST(CollectRegistrations, SortsAnyInterleavingOfSortedRuns) {
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("n::" + std::to_string(i * 7919 % 1000));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::mt19937 random(42);
  for (std::size_t runs : {1u, 2u, 3u, 7u, 64u, 500u}) {
    SCOPED_TRACE(runs);
    // Deal the sorted names round-robin into `runs` files, each in order,
    // then shuffle the order of the files.
    std::vector<std::vector<std::string>> files(runs);
    for (std::size_t i = 0; i < sorted.size(); ++i) files[i % runs].push_back(sorted[i]);
    std::shuffle(files.begin(), files.end(), random);
    std::vector<detail::Registration> nodes;
    for (const auto& file : files) {
      for (const std::string& name : file) nodes.push_back(single(name));
    }
    nodes = chain(std::move(nodes));
    EXPECT_EQ(names_of(collected(nodes)), sorted);
  }
  std::shuffle(names.begin(), names.end(), random);
  std::vector<detail::Registration> shuffled;
  for (const std::string& name : names) shuffled.push_back(single(name));
  shuffled = chain(std::move(shuffled));
  EXPECT_EQ(names_of(collected(shuffled)), sorted);
}

}  // namespace
}  // namespace kalu_test
