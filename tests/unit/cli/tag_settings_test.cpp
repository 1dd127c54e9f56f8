#include "cli/tag_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kalu_test {
namespace {

using Expected = std::variant<std::optional<TagSelection>, std::string>;

std::string malformed(const std::string& value) {
  return "KALU_TEST_TAGS must be tags separated by commas, a tag made of letters, digits, '_', "
         "'-' and '.', with '!' before a tag to leave its tests out (was `" +
         value + "`)";
}

TEST(ParseTagSelection, ValuesAndErrors) {
  struct Case {
    const char* what;
    std::string value;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"empty: no selection by tag", "", std::optional<TagSelection>()},
      {"one wanted tag", "slow", std::optional<TagSelection>(TagSelection{{"slow"}, {}})},
      {"wanted and refused, in order", "slow,!db,gpu,!net.v2",
       std::optional<TagSelection>(TagSelection{{"slow", "gpu"}, {"db", "net.v2"}})},
      {"only refused", "!db", std::optional<TagSelection>(TagSelection{{}, {"db"}})},
      {"every tag character", "a-Z_0.9", std::optional<TagSelection>(TagSelection{{"a-Z_0.9"}, {}})},
      {"an empty item", "slow,,db", malformed("slow,,db")},
      {"a trailing comma", "slow,", malformed("slow,")},
      {"a lone '!'", "!", malformed("!")},
      {"'!' twice", "!!db", malformed("!!db")},
      {"a space", "slow, db", malformed("slow, db")},
      {"a semicolon, CTest's list separator", "a;b", malformed("a;b")},
      // The message is UTF-8 whatever the environment held.
      {"bytes that are not UTF-8, shown replaced", "slow,\xf8\xff", malformed("slow,\uFFFD\uFFFD")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_tag_selection(c.value), c.expected);
  }
}

}  // namespace
}  // namespace kalu_test
