// Self-registered tests under CTest discovery: every table row becomes a
// CTest test of its own, run with --exact; the ignored one is skipped.
#include <array>
#include <string_view>

#include "kalu_test/check.hpp"
#include "kalu_test/registration.hpp"

namespace {

struct Row {
  std::string_view name;
  int value;
};
constexpr Row named[] = {{"one", 1}, {"two with spaces", 2}, {"[brackets];semicolon", 3}};
KALU_TEST_TABLE("registered::named", named, row) { kalu_test::check(row.value > 0, "row.value > 0"); }

constexpr std::array<int, 3> numbered{10, 20, 30};
KALU_TEST_TABLE("registered::numbered", numbered, n) { kalu_test::check(n % 10 == 0, "n % 10 == 0"); }

KALU_TEST("registered::plain") {}
// Tags become CTest labels (see labels_test.cmake).
KALU_TEST("registered::tagged_db_slow", kalu_test::tags("db,slow")) {}
KALU_TEST("registered::tagged_slow", kalu_test::tags("slow")) {}
KALU_TEST("registered::ignored", kalu_test::ignored("skipped by ctest")) { kalu_test::fail("ran"); }

}  // namespace
