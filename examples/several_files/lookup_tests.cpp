// Tests of lookup: a table without row names, an ignored test, a fixture,
// rows made at start-up, a test that skips itself, tags.
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalu_test/check.hpp"
#include "kalu_test/fixture.hpp"
#include "kalu_test/matchers.hpp"
#include "kalu_test/registration.hpp"
#include "settings.hpp"

namespace {

using example::lookup;
using example::parse_settings;

KALU_TEST("settings::lookup::last_one_wins") {
  const auto settings = parse_settings("a = 1\na = 2\n");
  kalu_test::check(lookup(settings, "a") == "2", "lookup(settings, \"a\") == \"2\"");
}

KALU_TEST("settings::lookup::missing_key") {
  kalu_test::check(!lookup(parse_settings("a = 1"), "b"), "!lookup(settings, \"b\")");
}

// Non-fatal checks report every missing key, each with its context; the
// matcher check shows the value when it does not match.
KALU_TEST("settings::lookup::every_key_of_a_file") {
  const auto settings = parse_settings("alpha = 1\nbeta = 22\n");
  for (const char* key : {"alpha", "beta"}) {
    const kalu_test::Context context("key ", key);
    KALU_EXPECT(lookup(settings, key).has_value()) << "missing from the file";
  }
  namespace match = kalu_test::match;
  KALU_CHECK_THAT(lookup(settings, "beta").value_or(""),
                  match::all_of(match::size_is(2), match::matches_regex("[0-9]+")));
}

// Rows without a `name` member are numbered: settings::lookup::keys::0 to ::2.
constexpr std::array<const char*, 3> keys{"alpha", "beta", "gamma"};

KALU_TEST_TABLE("settings::lookup::keys", keys, key) {
  const auto settings = parse_settings("alpha = 1\nbeta = 2\ngamma = 3\n");
  kalu_test::check(lookup(settings, key).has_value(), "lookup(settings, key).has_value()");
}

// A fixture: every test gets the same settings, parsed afresh for it.
struct Parsed {
  std::vector<example::Setting> settings = parse_settings("alpha = 1\nbeta = 2\nalpha = 3\n");
};

KALU_TEST_FIXTURE("settings::lookup::fixture::last_alpha", Parsed) {
  kalu_test::check_eq(*lookup(settings, "alpha"), "3");
}

KALU_TEST_FIXTURE("settings::lookup::fixture::beta", Parsed) {
  kalu_test::check_eq(*lookup(settings, "beta"), "2");
}

// Rows made when the program starts: settings::lookup::made::key0 to ::key4.
struct KeyRow {
  std::string name;
  std::string text;
};

std::vector<KeyRow> key_rows() {
  std::vector<KeyRow> rows;
  for (int i = 0; i < 5; ++i) {
    const std::string key = "key" + std::to_string(i);
    rows.push_back({key, key + " = " + std::to_string(i)});
  }
  return rows;
}

KALU_TEST_GENERATED("settings::lookup::made", key_rows, row) {
  kalu_test::check(lookup(parse_settings(row.text), row.name).has_value(),
                   "lookup(parse_settings(row.text), row.name).has_value()");
}

// Reads a file named by a setting of the environment; without it the test
// has nothing to check and skips, with its reason in the report.
KALU_TEST("settings::lookup::from_file", kalu_test::tags("files")) {
  const char* path = std::getenv("SETTINGS_FILE");
  if (path == nullptr) kalu_test::skip("SETTINGS_FILE is not set");
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  kalu_test::check(!parse_settings(text.str()).empty(), "!parse_settings(text.str()).empty()");
}

// Not run unless asked for with --ignored or --include-ignored. Tagged, so
// that `ctest -L slow` selects it too.
KALU_TEST("settings::lookup::ten_thousand_keys", kalu_test::ignored("slow; run with --ignored"),
          kalu_test::kind(kalu_test::TestKind::Integration), kalu_test::tags("slow")) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  kalu_test::check_eq(*lookup(parse_settings(text), "key9999"), "9999");
}

}  // namespace
