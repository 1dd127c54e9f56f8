#include "entry/registered_tests.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include <dlfcn.h>
#include <link.h>

namespace kalu_test {

namespace detail {

// The bounds of this program's section, which every KALU_TEST definition
// puts its entry into (registration.hpp). Weak, so that a program without
// such definitions links and sees none; hidden, so that they name this
// program's own section.
std::span<const RegistryEntry> registrations() noexcept {
  if (object_registry_begin == nullptr || object_registry_end == nullptr) return {};
  return {object_registry_begin, object_registry_end};
}

}  // namespace detail

namespace {

// A loaded object as the dynamic linker lists it.
struct LoadedObject {
  const char* name;  // as long as the object stays loaded
  ElfW(Addr) base;
  const ElfW(Phdr)* headers;
  ElfW(Half) header_count;
};

struct ObjectList {
  std::vector<LoadedObject> objects;
  unsigned long long adds = 0;
};

int list_object(struct dl_phdr_info* info, std::size_t, void* data) {
  auto& list = *static_cast<ObjectList*>(data);
  list.adds = info->dlpi_adds;
  list.objects.push_back({info->dlpi_name != nullptr ? info->dlpi_name : "", info->dlpi_addr,
                          info->dlpi_phdr, info->dlpi_phnum});
  return 0;
}

bool inside(const LoadedObject& object, const void* address) {
  const auto at = reinterpret_cast<ElfW(Addr)>(address);
  for (ElfW(Half) i = 0; i < object.header_count; ++i) {
    const ElfW(Phdr)& header = object.headers[i];
    if (header.p_type != PT_LOAD) continue;
    const ElfW(Addr) start = object.base + header.p_vaddr;
    if (at >= start && at - start < header.p_memsz) return true;
  }
  return false;
}

constexpr char section_symbol[] = "kalu_test_registry_section";

// An address the dynamic section gives: already relocated by the dynamic
// linker for most objects, an offset from the load address for others
// (the vDSO's, which lies in read-only memory).
template <class T>
const T* dynamic_address(const LoadedObject& object, ElfW(Addr) value) {
  return reinterpret_cast<const T*>(value < object.base ? object.base + value : value);
}

std::uint32_t gnu_hash(const char* name) {
  std::uint32_t h = 5381;
  for (; *name != '\0'; ++name) h = h * 33 + static_cast<unsigned char>(*name);
  return h;
}

// The address of the object's own definition of `section_symbol`, looked up
// in its dynamic symbol table through its GNU hash table, as the dynamic
// linker would; no lock and no call into the dynamic linker, so that
// looking at the few libraries of a program costs next to nothing. Null
// when the object has no such definition, or no GNU hash table (then the
// dynamic linker is asked).
const void* find_section_symbol(const LoadedObject& object, bool& no_gnu_hash) {
  no_gnu_hash = false;
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < object.header_count; ++i) {
    if (object.headers[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(object.base + object.headers[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) return nullptr;
  const std::uint32_t* hash_table = nullptr;
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_GNU_HASH: hash_table = dynamic_address<std::uint32_t>(object, entry->d_un.d_ptr); break;
      case DT_SYMTAB: symbols = dynamic_address<ElfW(Sym)>(object, entry->d_un.d_ptr); break;
      case DT_STRTAB: names = dynamic_address<char>(object, entry->d_un.d_ptr); break;
      default: break;
    }
  }
  if (symbols == nullptr || names == nullptr) return nullptr;
  if (hash_table == nullptr) {
    no_gnu_hash = true;
    return nullptr;
  }
  const std::uint32_t bucket_count = hash_table[0];
  const std::uint32_t first_symbol = hash_table[1];
  const std::uint32_t bloom_size = hash_table[2];
  const std::uint32_t bloom_shift = hash_table[3];
  if (bucket_count == 0 || bloom_size == 0) return nullptr;
  const auto* bloom = reinterpret_cast<const ElfW(Addr)*>(hash_table + 4);
  const auto* buckets = reinterpret_cast<const std::uint32_t*>(bloom + bloom_size);
  const std::uint32_t* chain = buckets + bucket_count;
  constexpr unsigned word_bits = sizeof(ElfW(Addr)) * 8;
  const std::uint32_t hash = gnu_hash(section_symbol);
  const ElfW(Addr) word = bloom[(hash / word_bits) % bloom_size];
  const ElfW(Addr) mask = (ElfW(Addr){1} << (hash % word_bits)) |
                          (ElfW(Addr){1} << ((hash >> bloom_shift) % word_bits));
  if ((word & mask) != mask) return nullptr;
  std::uint32_t index = buckets[hash % bucket_count];
  if (index < first_symbol) return nullptr;
  for (;; ++index) {
    const std::uint32_t chained = chain[index - first_symbol];
    const ElfW(Sym)& symbol = symbols[index];
    if ((chained | 1) == (hash | 1) && symbol.st_shndx != SHN_UNDEF &&
        std::string_view(names + symbol.st_name) == section_symbol) {
      return reinterpret_cast<const void*>(object.base + symbol.st_value);
    }
    if (chained & 1) return nullptr;
  }
}

// The section a shared library (or, with `program`, the program) exports
// under the fixed name, if the object itself defines that name.
std::span<const detail::RegistryEntry> section_of(const LoadedObject& object,
                                                  bool program = false) {
  if (!program && *object.name == '\0') return {};
  bool no_gnu_hash = false;
  const void* found = find_section_symbol(object, no_gnu_hash);
  if (no_gnu_hash && !program) {
    // dlsym on the library's handle also searches the libraries it depends
    // on: only a definition inside the library counts.
    if (void* const handle = ::dlopen(object.name, RTLD_LAZY | RTLD_NOLOAD)) {
      found = ::dlsym(handle, section_symbol);
      ::dlclose(handle);
    }
  }
  if (found == nullptr || !inside(object, found)) return {};
  const auto* section = static_cast<const detail::RegistrySection*>(found);
  if (section->begin == nullptr || section->end == nullptr) return {};
  return {section->begin, section->end};
}

// Process-wide by nature, as the loaded objects are: what the last
// collection saw, for finding libraries loaded after it.
std::mutex collected_lock;
unsigned long long collected_adds = 0;
std::vector<const detail::RegistryEntry*> collected_sections;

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

std::string_view name_of(const detail::RegistryEntry* entry) noexcept {
  return {entry->name, entry->name_size};
}

// A function object rather than a function, so that the merges inline it.
struct ByName {
  bool operator()(const detail::RegistryEntry* a, const detail::RegistryEntry* b) const noexcept {
    return name_of(a) < name_of(b);
  }
};

// A merge sort that merges the runs already in order: sorted input costs one
// pass, and a list made of a few sorted translation units a few merges. A
// compiler may emit a file's definitions last to first, so a run in
// strictly falling order is turned around first. Stable, so duplicates stay
// in the order they come. `buffer`, as long as the list, serves every merge.
void sort_by_name(std::span<const detail::RegistryEntry*> tests,
                  const detail::RegistryEntry** buffer) {
  const ByName by_name;
  std::vector<std::size_t> bounds{0};
  for (std::size_t start = 0; start < tests.size();) {
    std::size_t end = start + 1;
    if (end < tests.size() && by_name(tests[end], tests[start])) {
      while (end < tests.size() && by_name(tests[end], tests[end - 1])) ++end;
      std::reverse(tests.begin() + static_cast<std::ptrdiff_t>(start),
                   tests.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      while (end < tests.size() && !by_name(tests[end], tests[end - 1])) ++end;
    }
    bounds.push_back(end);
    start = end;
  }
  if (bounds.size() <= 2) return;
  // Every merge writes its whole range of `to` before it is read.
  const detail::RegistryEntry** from = tests.data();
  const detail::RegistryEntry** to = buffer;
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
      if (i + 2 < bounds.size()) {
        std::merge(from + bounds[i], from + bounds[i + 1], from + bounds[i + 1],
                   from + bounds[i + 2], to + bounds[i], by_name);
        merged.push_back(bounds[i + 2]);
      } else {
        std::copy(from + bounds[i], from + bounds[i + 1], to + bounds[i]);
        merged.push_back(bounds[i + 1]);
      }
    }
    std::swap(from, to);
    bounds = std::move(merged);
  }
  if (from != tests.data()) std::copy(from, from + tests.size(), tests.data());
}

// Reads the registration only to describe a bad name.
std::optional<RegistrationError> check_name(std::string_view name, const TestDescriptor& test) {
  if (name.empty()) {
    return RegistrationError{"the test registered at " + position_text(test) +
                             " has an empty name"};
  }
  if (detail::name_has_line_feed(name)) {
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

std::vector<std::span<const detail::RegistryEntry>> registration_sections() {
  ObjectList list;
  (void)::dl_iterate_phdr(&list_object, &list);
  std::vector<std::span<const detail::RegistryEntry>> sections;
  // One section can be reached twice: with the runner in a shared library
  // (Bazel links a test's libraries so), the runner's bounds symbols and a
  // library's exported bounds may both be bound to the program's section.
  // The same entries are the same tests, not a name used twice.
  const auto add = [&sections](std::span<const detail::RegistryEntry> section) {
    if (section.empty()) return;
    for (const auto known : sections) {
      if (known.data() == section.data()) return;
    }
    sections.push_back(section);
  };
  add(detail::registrations());
  // The first object is the program. Its section is usually known without
  // a lookup (it exports nothing unless linked with -rdynamic or against a
  // runner in a shared library), but a runner in a shared library sees
  // only its own bounds: then the program's export is the way to it.
  for (std::size_t i = 0; i < list.objects.size(); ++i) add(section_of(list.objects[i], i == 0));
  std::lock_guard lock(collected_lock);
  collected_adds = list.adds;
  collected_sections.clear();
  for (const auto section : sections) collected_sections.push_back(section.data());
  return sections;
}

std::optional<LateRegistrations> registrations_loaded_late() {
  ObjectList list;
  (void)::dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* data) {
        // Only the counter: one object is enough to read it.
        static_cast<ObjectList*>(data)->adds = info->dlpi_adds;
        return 1;
      },
      &list);
  std::lock_guard lock(collected_lock);
  if (list.adds == collected_adds) return std::nullopt;
  (void)::dl_iterate_phdr(&list_object, &list);
  for (std::size_t i = 1; i < list.objects.size(); ++i) {
    const auto section = section_of(list.objects[i]);
    if (section.empty()) continue;
    if (std::find(collected_sections.begin(), collected_sections.end(), section.data()) !=
        collected_sections.end()) {
      continue;
    }
    std::size_t tests = 0;
    for (const detail::RegistryEntry& entry : section) {
      if (entry.test == nullptr) continue;
      tests += entry.node != nullptr ? entry.node->rows : 1;
    }
    if (tests != 0) return LateRegistrations{std::string(list.objects[i].name), tests};
  }
  return std::nullopt;
}

std::variant<CollectedRegistrations, RegistrationError> collect_registrations(
    std::span<const detail::RegistryEntry> entries, std::span<const TestDescriptor> constant) {
  const std::span<const detail::RegistryEntry> sections[] = {entries};
  return collect_registrations(sections, constant);
}

std::variant<CollectedRegistrations, RegistrationError> collect_registrations(
    std::span<const std::span<const detail::RegistryEntry>> sections,
    std::span<const TestDescriptor> constant) {
  // The entries are read one after the other and the nodes not at all, but
  // for tables, which are few. Table rows and constant tests get entries of
  // their own, in storage sized first so that it never moves.
  // The list and the sort's scratch share one block, two slots per test.
  CollectedRegistrations list;
  const auto make_room = [&](std::size_t tests) {
    LargeBlock block(2 * tests * sizeof(const detail::RegistryEntry*));
    auto* slots = static_cast<const detail::RegistryEntry**>(block.data());
    std::copy(list.tests.begin(), list.tests.end(), slots);
    list.tests = {slots, list.tests.size()};
    list.storage = std::move(block);
  };
  std::size_t count = 0;
  const auto push = [&](const detail::RegistryEntry* entry) { list.tests.data()[count++] = entry; };

  std::size_t entry_count = 0;
  for (const auto section : sections) entry_count += section.size();
  make_room(entry_count + constant.size());
  std::vector<const detail::Registration*> tables;
  for (const auto section : sections) for (const detail::RegistryEntry& entry : section) {
    if (entry.test == nullptr) continue;
    if (entry.node != nullptr) {
      tables.push_back(entry.node);
      continue;
    }
    push(&entry);
    if (entry.flags & detail::RegistryEntry::Benchmark) {
      list.benchmark_name_width = std::max<std::size_t>(list.benchmark_name_width, entry.name_size);
    }
  }
  list.tests = {list.tests.data(), count};

  // Rows made at start-up are made here, once, before anything is
  // selected or listed.
  std::vector<std::size_t> table_rows;
  table_rows.reserve(tables.size());
  for (const detail::Registration* table : tables) {
    if (!table->generated) {
      table_rows.push_back(table->rows);
      continue;
    }
    std::size_t made = 0;
    try {
      made = table->generated->make();
    } catch (const std::exception& error) {
      return RegistrationError{"making the rows of the test table " +
                               quoted(table->descriptor.name) + " (" +
                               position_text(table->descriptor) + ") failed: " + error.what()};
    } catch (...) {
      return RegistrationError{"making the rows of the test table " +
                               quoted(table->descriptor.name) + " (" +
                               position_text(table->descriptor) + ") failed"};
    }
    if (made == 0) {
      return RegistrationError{"the test table " + quoted(table->descriptor.name) + " (" +
                               position_text(table->descriptor) + ") made no rows"};
    }
    if (made > UINT32_MAX) {
      return RegistrationError{"the test table " + quoted(table->descriptor.name) + " (" +
                               position_text(table->descriptor) + ") made too many rows"};
    }
    table_rows.push_back(made);
  }

  std::size_t row_count = 0;
  std::size_t row_name_bytes = 0;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const detail::Registration* table = tables[t];
    const std::size_t rows = table_rows[t];
    row_count += rows;
    const std::size_t width = decimal_width(rows - 1);
    for (std::size_t row = 0; row < rows; ++row) {
      const std::size_t own = table->row_name ? table->row_name(row).size() : width;
      row_name_bytes += (table->whole_row_names ? 0 : table->descriptor.name.size() + 2) + own;
    }
  }
  list.row_names.reserve(row_name_bytes);
  list.rows.reserve(row_count);
  list.own_entries.reserve(row_count + constant.size());
  if (row_count != 0) make_room(count + row_count + constant.size());
  const auto add = [&](const TestDescriptor& test) {
    list.own_entries.push_back({test.name.data(), static_cast<std::uint32_t>(test.name.size()),
                                test.function.is_benchmark() ? detail::RegistryEntry::Benchmark : 0u,
                                &test, nullptr});
    push(&list.own_entries.back());
    if (test.function.is_benchmark()) {
      list.benchmark_name_width = std::max(list.benchmark_name_width, test.name.size());
    }
  };
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const detail::Registration* table = tables[t];
    const std::size_t rows = table_rows[t];
    const std::size_t width = decimal_width(rows - 1);
    for (std::size_t row = 0; row < rows; ++row) {
      std::string name;
      if (!table->whole_row_names) {
        name = table->descriptor.name;
        name += "::";
      }
      if (table->row_name) {
        const std::string_view own = table->row_name(row);
        if (auto error = check_row_name(*table, row, own)) return *std::move(error);
        name += own;
      } else {
        append_index(name, row, width);
      }
      const std::size_t start = list.row_names.size();
      list.row_names.insert(list.row_names.end(), name.begin(), name.end());
      TestDescriptor test = table->descriptor;
      test.name = std::string_view(list.row_names.data() + start, name.size());
      if (table->generated) {
        test.function = TestFunction(table->generated->body, static_cast<std::uint32_t>(row));
      } else {
        test.function = table->row_bodies[row];
      }
      if (table->adjust_row) table->adjust_row(row, test);
      list.rows.push_back(test);
      add(list.rows.back());
    }
  }
  for (const TestDescriptor& test : constant) add(test);
  list.tests = {list.tests.data(), count};
  std::span<const detail::RegistryEntry*>& order = list.tests;

  // The macros refuse a bad literal name when the program is compiled; what
  // is composed or listed at run time is checked here.
  for (const detail::RegistryEntry& entry : list.own_entries) {
    if (auto error = check_name(name_of(&entry), *entry.test)) return *std::move(error);
  }

  sort_by_name(order, order.data() + order.size());

  const auto same_name = [](const detail::RegistryEntry* a, const detail::RegistryEntry* b) {
    return name_of(a) == name_of(b);
  };
  const auto end_of_name = [&](auto from) {
    const std::string_view name = name_of(*from);
    return std::find_if(from, order.end(),
                        [&](const detail::RegistryEntry* e) { return name_of(e) != name; });
  };
  if (auto repeat = std::adjacent_find(order.begin(), order.end(), same_name);
      repeat != order.end()) {
    const auto end_of_repeat = end_of_name(repeat);
    std::size_t other_names = 0;
    for (auto it = std::adjacent_find(end_of_repeat, order.end(), same_name); it != order.end();
         it = std::adjacent_find(end_of_name(it), order.end(), same_name)) {
      ++other_names;
    }
    std::vector<const TestDescriptor*> same;
    for (auto it = repeat; it != end_of_repeat; ++it) same.push_back((*it)->test);
    return duplicate_error(same, other_names);
  }
  return list;
}

}  // namespace kalu_test
