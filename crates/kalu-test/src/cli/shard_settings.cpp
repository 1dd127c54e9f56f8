#include "cli/shard_settings.hpp"

#include <cstdint>

#include "cli/number.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace kalu_test {
namespace {

// "NAME is `VALUE`" as the other setting errors begin; a value that is not
// text is shown with replacement characters rather than as raw bytes.
std::string setting_is(std::string_view name, std::string_view value) {
  return std::string(name) + " is `" + utf8_lossy(value) + "`";
}

}  // namespace

std::variant<std::optional<Shard>, std::string> parse_shard(std::optional<std::string_view> total,
                                                            std::optional<std::string_view> index) {
  if (!total && !index) return std::optional<Shard>();
  // Running everything on every machine would hide the mistake behind
  // duplicated work, so half a setting is refused.
  if (!index) {
    return setting_is(settings::total_shards, *total) + " but " +
           std::string(settings::shard_index) + " is not set; set both to run one shard, or neither.";
  }
  if (!total) {
    return setting_is(settings::shard_index, *index) + " but " +
           std::string(settings::total_shards) + " is not set; set both to run one shard, or neither.";
  }

  const auto total_number = parse_unsigned(*total);
  if (std::holds_alternative<NumberError>(total_number) ||
      std::get<std::uint64_t>(total_number) == 0) {
    return setting_is(settings::total_shards, *total) + ", should be a positive integer.";
  }
  const std::uint64_t shards = std::get<std::uint64_t>(total_number);

  const auto index_number = parse_unsigned(*index);
  if (std::holds_alternative<NumberError>(index_number) ||
      std::get<std::uint64_t>(index_number) >= shards) {
    return setting_is(settings::shard_index, *index) + ", should be a number below " +
           std::string(settings::total_shards) + " (" + std::to_string(shards) + ").";
  }
  return std::optional<Shard>(Shard{std::get<std::uint64_t>(index_number), shards});
}

}  // namespace kalu_test
