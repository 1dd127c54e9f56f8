// Tests of lookup: a table without row names, an ignored test.
#include <array>
#include <string>

#include "kalu_test/check.hpp"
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

// Not run unless asked for with --ignored or --include-ignored.
KALU_TEST("settings::lookup::ten_thousand_keys", kalu_test::ignored("slow; run with --ignored"),
          kalu_test::kind(kalu_test::TestKind::Integration)) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  kalu_test::check_eq(*lookup(parse_settings(text), "key9999"), "9999");
}

}  // namespace
