#include "entry/registered_tests.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace kalu_test {

namespace detail {
namespace {

// The list of self-registered tests. It has to be global: definitions in
// any translation unit link themselves in before main, and the entry finds
// them here. Both pointers are constant-initialised, so a node linked by
// the first dynamic initialiser of the program finds the list ready.
constinit Registration* registry_head = nullptr;
constinit Registration** registry_tail = &registry_head;

}  // namespace

// Appended at the tail, so a translation unit's definitions stay in the
// order they are written, and a file written in name order needs no sort.
Linker::Linker(Registration& node) noexcept {
  node.next = nullptr;
  *registry_tail = &node;
  registry_tail = &node.next;
}

const Registration* first_registration() noexcept { return registry_head; }

}  // namespace detail

namespace {

std::string position_text(const TestDescriptor& test) {
  if (test.source_path.empty()) return "an unknown position";
  std::string text(test.source_path);
  for (std::size_t number : {test.start_line, test.start_col}) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;
    text += ':';
    text.append(digits, end);
  }
  return text;
}

// A name in double quotes, control characters escaped so that the error
// stays one line.
std::string quoted(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 0xf];
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

std::size_t decimal_width(std::size_t value) {
  std::size_t width = 1;
  for (; value >= 10; value /= 10) ++width;
  return width;
}

// Row i of a table without names: its index, zero-padded to the width of
// the last index so that the rows sort in table order.
void append_index(std::string& out, std::size_t index, std::size_t width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  (void)ec;
  const auto length = static_cast<std::size_t>(end - digits);
  out.append(width - std::min(width, length), '0');
  out.append(digits, end);
}

bool by_name(const TestDescriptor* a, const TestDescriptor* b) { return a->name < b->name; }

// A merge sort that merges the runs already in order: sorted input costs one
// pass, and a list made of a few sorted translation units a few merges.
// Stable, so duplicates stay in registration order.
void sort_by_name(std::vector<const TestDescriptor*>& tests) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < tests.size(); ++i) {
    if (by_name(tests[i], tests[i - 1])) bounds.push_back(i);
  }
  bounds.push_back(tests.size());
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t i = 0; i + 2 < bounds.size(); i += 2) {
      std::inplace_merge(tests.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                         tests.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]),
                         tests.begin() + static_cast<std::ptrdiff_t>(bounds[i + 2]), by_name);
      merged.push_back(bounds[i + 2]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(bounds.back());
    bounds = std::move(merged);
  }
}

std::optional<RegistrationError> check_name(const TestDescriptor& test) {
  if (test.name.empty()) {
    return RegistrationError{"the test registered at " + position_text(test) +
                             " has an empty name"};
  }
  if (detail::name_has_line_feed(test.name)) {
    return RegistrationError{"the test name " + quoted(test.name) + " (" + position_text(test) +
                             ") contains a line feed"};
  }
  return std::nullopt;
}

std::optional<RegistrationError> check_row_name(const detail::Registration& table,
                                                std::size_t row, std::string_view name) {
  std::string what;
  if (name.empty()) {
    what = "has an empty name";
  } else if (detail::name_has_line_feed(name)) {
    what = "has a name with a line feed: " + quoted(name);
  } else {
    return std::nullopt;
  }
  std::string message = "row ";
  append_index(message, row, 1);
  return RegistrationError{message + " of the test table " + quoted(table.descriptor.name) + " (" +
                           position_text(table.descriptor) + ") " + what};
}

// One line for the first name used more than once, with every position
// that uses it, in file order so that link order does not show.
RegistrationError duplicate_error(std::span<const TestDescriptor* const> same,
                                  std::size_t other_names) {
  std::vector<const TestDescriptor*> uses(same.begin(), same.end());
  std::stable_sort(uses.begin(), uses.end(), [](const TestDescriptor* a, const TestDescriptor* b) {
    return std::tie(a->source_path, a->start_line, a->start_col) <
           std::tie(b->source_path, b->start_line, b->start_col);
  });
  std::string message = "the test name " + quoted(uses.front()->name) + " is used ";
  if (uses.size() == 2) {
    message += "twice";
  } else {
    append_index(message, uses.size(), 1);
    message += " times";
  }
  message += ": ";
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (i != 0) message += i + 1 == uses.size() ? " and " : ", ";
    message += position_text(*uses[i]);
  }
  if (other_names != 0) {
    message += " (and ";
    append_index(message, other_names, 1);
    message += other_names == 1 ? " more name used more than once)"
                                : " more names used more than once)";
  }
  return RegistrationError{std::move(message)};
}

}  // namespace

std::variant<CollectedRegistrations, RegistrationError> collect_registrations(
    const detail::Registration* first, std::span<const TestDescriptor> constant) {
  // First the sizes, so that the row names are written into storage that
  // never moves.
  std::size_t count = constant.size();
  std::size_t row_count = 0;
  std::size_t row_name_bytes = 0;
  for (const detail::Registration* node = first; node != nullptr; node = node->next) {
    if (node->rows == 0) {
      ++count;
      continue;
    }
    count += node->rows;
    row_count += node->rows;
    const std::size_t width = decimal_width(node->rows - 1);
    for (std::size_t row = 0; row < node->rows; ++row) {
      const std::size_t own = node->row_name ? node->row_name(row).size() : width;
      row_name_bytes += node->descriptor.name.size() + 2 + own;
    }
  }

  CollectedRegistrations list;
  list.row_names.reserve(row_name_bytes);
  std::vector<TestDescriptor> rows;
  rows.reserve(row_count);
  std::vector<const TestDescriptor*> order;
  order.reserve(count);
  for (const detail::Registration* node = first; node != nullptr; node = node->next) {
    if (node->rows == 0) {
      order.push_back(&node->descriptor);
      continue;
    }
    const std::size_t width = decimal_width(node->rows - 1);
    for (std::size_t row = 0; row < node->rows; ++row) {
      const std::size_t start = list.row_names.size();
      list.row_names += node->descriptor.name;
      list.row_names += "::";
      if (node->row_name) {
        const std::string_view own = node->row_name(row);
        if (auto error = check_row_name(*node, row, own)) return *std::move(error);
        list.row_names += own;
      } else {
        append_index(list.row_names, row, width);
      }
      TestDescriptor test = node->descriptor;
      test.name = std::string_view(list.row_names).substr(start);
      test.function = node->row_bodies[row];
      rows.push_back(test);
      order.push_back(&rows.back());
    }
  }
  for (const TestDescriptor& test : constant) order.push_back(&test);

  for (const TestDescriptor* test : order) {
    if (auto error = check_name(*test)) return *std::move(error);
  }

  sort_by_name(order);

  const auto same_name = [](const TestDescriptor* a, const TestDescriptor* b) {
    return a->name == b->name;
  };
  const auto end_of_name = [&](auto from) {
    const std::string_view name = (*from)->name;
    return std::find_if(from, order.end(), [&](const TestDescriptor* t) { return t->name != name; });
  };
  if (auto repeat = std::adjacent_find(order.begin(), order.end(), same_name);
      repeat != order.end()) {
    const auto end_of_repeat = end_of_name(repeat);
    std::size_t other_names = 0;
    for (auto it = std::adjacent_find(end_of_repeat, order.end(), same_name); it != order.end();
         it = std::adjacent_find(end_of_name(it), order.end(), same_name)) {
      ++other_names;
    }
    return duplicate_error({repeat, end_of_repeat}, other_names);
  }

  list.tests.reserve(order.size());
  for (const TestDescriptor* test : order) list.tests.push_back(*test);
  return list;
}

}  // namespace kalu_test
