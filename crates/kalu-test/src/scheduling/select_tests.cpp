#include "scheduling/select_tests.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "scheduling/shard.hpp"

namespace kalu_test {
namespace {

// std::equal_range compares element with value and value with element, hence both argument orders.
struct ByName {
  bool operator()(const TestDescriptor& entry, std::string_view name) const {
    return entry.name < name;
  }
  bool operator()(std::string_view name, const TestDescriptor& entry) const {
    return name < entry.name;
  }
};

std::vector<SelectedEntry> select_exact_sorted(const std::vector<std::string>& filters,
                                               TestList list) {
  std::vector<std::size_t> positions;
  for (const std::string& filter : filters) {
    // string_view orders through char_traits<char>: bytes as unsigned values,
    // a proper prefix first, which is the order the list is built in. A
    // repeated name yields every copy, as the linear path does.
    auto [first, last] =
        std::equal_range(list.begin(), list.end(), std::string_view(filter), ByName{});
    for (auto it = first; it != last; ++it) {
      positions.push_back(static_cast<std::size_t>(it - list.begin()));
    }
  }
  // Filters arrive in the caller's order and may repeat. Sorting restores list order, and dropping
  // duplicates keeps one entry per registration: filters b, a, b on the list a, b collect 1, 0, 1
  // and end as 0, 1.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<SelectedEntry> selected;
  selected.reserve(positions.size());
  for (std::size_t position : positions) selected.push_back(SelectedEntry(list[position]));
  return selected;
}

// Matches `name` against any of `patterns`: equality when `exact`, else
// containment. Exact patterns go through a hash set so that many of them
// stay cheap.
class NameMatcher {
 public:
  NameMatcher(const std::vector<std::string>& patterns, bool exact)
      : patterns_(patterns), exact_(exact) {
    if (exact_) exact_set_.insert(patterns.begin(), patterns.end());
  }

  bool matches(std::string_view name) const {
    if (exact_) return exact_set_.contains(name);
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const std::string& pattern) {
      // An empty pattern is found in every name, so as a substring filter it matches everything.
      return name.find(pattern) != std::string_view::npos;
    });
  }

 private:
  // Held by reference, and exact_set_ holds views into the same strings, so the vector must
  // outlive the matcher and stay unchanged.
  const std::vector<std::string>& patterns_;
  bool exact_;
  std::unordered_set<std::string_view> exact_set_;
};

// Whether a test with the comma-separated `tags` is taken.
bool admitted(const TagSelection& selection, std::string_view tags) {
  bool wanted = selection.wanted.empty();
  for (std::string_view rest = tags; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view tag = rest.substr(0, comma);
    for (const std::string& refused : selection.refused) {
      if (tag == refused) return false;
    }
    for (const std::string& name : selection.wanted) {
      if (tag == name) wanted = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return wanted;
}

bool admitted(const PatternSelection& selection, std::string_view name) {
  const auto matches = [&](const std::string& pattern) { return matches_wildcard(pattern, name); };
  if (!selection.wanted.empty() &&
      std::none_of(selection.wanted.begin(), selection.wanted.end(), matches)) {
    return false;
  }
  return std::none_of(selection.refused.begin(), selection.refused.end(), matches);
}

}  // namespace

bool matches_wildcard(std::string_view pattern, std::string_view name) noexcept {
  // Greedy with one step back: on a mismatch after a '*', let that star
  // swallow one more character and try again. Linear in practice, and no
  // recursion however many stars a pattern holds.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<SelectedEntry> select_entries(const RunOptions& options,
                                          TestList list, bool sorted) {
  std::vector<SelectedEntry> selected;
  if (options.filters.empty()) {
    selected.reserve(list.size());
    for (const TestDescriptor& entry : list) selected.emplace_back(entry);
  } else if (options.exact && sorted) {
    selected = select_exact_sorted(options.filters, list);
  } else {
    const NameMatcher filter(options.filters, options.exact);
    for (const TestDescriptor& entry : list) {
      if (filter.matches(entry.name)) selected.emplace_back(entry);
    }
  }

  if (!options.skip.empty()) {
    const NameMatcher skip(options.skip, options.exact);
    std::erase_if(selected,
                  [&](const SelectedEntry& entry) { return skip.matches(entry.registration->name); });
  }

  if (options.tags) {
    std::erase_if(selected, [&](const SelectedEntry& entry) {
      return !admitted(*options.tags, entry.registration->tags);
    });
  }

  if (options.patterns) {
    std::erase_if(selected, [&](const SelectedEntry& entry) {
      return !admitted(*options.patterns, entry.registration->name);
    });
  }

  if (options.exclude_should_panic) {
    std::erase_if(selected, [](const SelectedEntry& entry) {
      return entry.registration->expectation.kind != ExpectationKind::MustPass;
    });
  }

  switch (options.ignored) {
    case IgnoredSelection::Exclude:
      break;
    case IgnoredSelection::Include:
      for (SelectedEntry& entry : selected) entry.ignore = false;
      break;
    case IgnoredSelection::Only:
      std::erase_if(selected, [](const SelectedEntry& entry) { return !entry.ignore; });
      for (SelectedEntry& entry : selected) entry.ignore = false;
      break;
  }

  // Last, so that the shards of one run split exactly what the unsharded
  // run would select.
  if (options.shard) keep_shard(selected, *options.shard);
  return selected;
}

std::vector<TestDescriptor> select_tests(const RunOptions& options,
                                         TestList list, bool sorted) {
  const std::vector<SelectedEntry> entries = select_entries(options, list, sorted);
  std::vector<TestDescriptor> selected;
  selected.reserve(entries.size());
  for (const SelectedEntry& entry : entries) {
    selected.push_back(*entry.registration);
    selected.back().ignore = entry.ignore;
  }
  return selected;
}

}  // namespace kalu_test
