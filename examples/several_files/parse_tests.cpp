// Tests of parse_settings: plain tests, must-fail tests and a table.
#include <string_view>

#include "kalu_test/check.hpp"
#include "kalu_test/registration.hpp"
#include "settings.hpp"

namespace {

using example::parse_settings;

KALU_TEST("settings::parse::reads_pairs") {
  const auto settings = parse_settings("name = kalu\n# a comment\n\nthreads=4\n");
  kalu_test::check_eq(settings.size(), 2u);
  kalu_test::check_eq(settings[0].key, "name");
  kalu_test::check_eq(settings[1].value, "4");
}

// The exception escapes the test, which passes because it must fail with
// this text.
KALU_TEST("settings::parse::names_the_bad_line", kalu_test::should_fail("line 2: expected")) {
  (void)parse_settings("good = 1\n= no key\n");
}

// One test per row: settings::parse::spaces::<row name>.
struct SpacesCase {
  std::string_view name;
  std::string_view text;
  std::string_view key;
  std::string_view value;
};
constexpr SpacesCase spaces_cases[] = {
    {"none", "a=b", "a", "b"},
    {"around_equals", "a = b", "a", "b"},
    {"leading_and_trailing", "  a=b  ", "a", "b"},
    {"tabs", "\ta\t=\tb\t", "a", "b"},
    {"inside_value", "a = b c", "a", "b c"},
};

KALU_TEST_TABLE("settings::parse::spaces", spaces_cases, row) {
  const auto settings = parse_settings(row.text);
  kalu_test::check_eq(settings.size(), 1u);
  kalu_test::check_eq(settings[0].key, row.key);
  kalu_test::check_eq(settings[0].value, row.value);
}

}  // namespace
