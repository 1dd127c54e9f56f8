#include "cli/tag_settings.hpp"

#include "kalu_test/descriptor.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace kalu_test {

std::variant<std::optional<TagSelection>, std::string> parse_tag_selection(std::string_view value) {
  if (value.empty()) return std::optional<TagSelection>{};
  TagSelection selection;
  std::string_view rest = value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    const bool refused = item.starts_with('!');
    if (refused) item.remove_prefix(1);
    if (item.empty() || item.find(',') != std::string_view::npos ||
        !detail::valid_tag_list(item)) {
      return std::string(settings::tags) +
             " must be tags separated by commas, a tag made of letters, digits, '_', '-' and "
             "'.', with '!' before a tag to leave its tests out (was `" +
             utf8_lossy(value) + "`)";
    }
    (refused ? selection.refused : selection.wanted).emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::optional<TagSelection>(std::move(selection));
}

}  // namespace kalu_test
