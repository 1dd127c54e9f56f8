#include "reports/terminfo.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/environment.hpp"
#include "reports/terminfo_names.hpp"

namespace kalu_test {
namespace {

constexpr std::uint16_t legacy_magic = 0432;  // 16-bit numbers
constexpr std::uint16_t wide_magic = 01036;   // 32-bit numbers

// Reads little-endian integers and byte runs from an entry; every read checks
// the remaining length first, so a short file fails a read instead of
// reaching past its end.
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }

  std::optional<std::string_view> take(std::size_t count) {
    if (count > remaining()) return std::nullopt;
    const std::string_view run = bytes_.substr(offset_, count);
    offset_ += count;
    return run;
  }

  std::optional<std::int32_t> read_i16() {
    const auto run = take(2);
    if (!run) return std::nullopt;
    return decode_i16(*run);
  }

  // Sections of 16-bit values start on an even offset; the writer puts one
  // filler byte before them when needed.
  bool align_even() { return offset_ % 2 == 0 || take(1).has_value(); }

  static std::int32_t decode_i16(std::string_view two) {
    const auto value = static_cast<std::uint16_t>(byte(two, 0) | byte(two, 1) << 8);
    return static_cast<std::int16_t>(value);
  }

  static std::int32_t decode_i32(std::string_view four) {
    const std::uint32_t value =
        byte(four, 0) | byte(four, 1) << 8 | byte(four, 2) << 16 | byte(four, 3) << 24;
    return static_cast<std::int32_t>(value);
  }

 private:
  static std::uint32_t byte(std::string_view run, std::size_t at) {
    return static_cast<unsigned char>(run[at]);
  }

  std::string_view bytes_;
  std::size_t offset_ = 0;
};

// A count or size from a header: negative values make the entry unusable.
std::optional<std::size_t> read_count(ByteCursor& cursor) {
  const auto value = cursor.read_i16();
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

struct Sections {
  std::string_view booleans;
  std::string_view numbers;
  std::string_view offsets;
  std::string_view table;
};

// The value of one number slot, or nothing when the slot is absent (-1),
// cancelled (-2) or holds any other negative value, which no writer may use.
std::optional<std::uint32_t> number_at(std::string_view numbers, std::size_t index,
                                       std::size_t width) {
  const std::string_view raw = numbers.substr(index * width, width);
  const std::int32_t value =
      width == 2 ? ByteCursor::decode_i16(raw) : ByteCursor::decode_i32(raw);
  if (value < 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::int32_t offset_at(std::string_view offsets, std::size_t index) {
  return ByteCursor::decode_i16(offsets.substr(index * 2, 2));
}

// The NUL-terminated string at `offset` in `table`. A string exists only if
// its terminating NUL lies inside the table; negative offsets mean absent (-1)
// or cancelled (-2).
std::optional<std::string_view> string_at(std::string_view table, std::int32_t offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) return std::nullopt;
  const std::string_view rest = table.substr(static_cast<std::size_t>(offset));
  const std::size_t end = rest.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

// Reads booleans, numbers, string offsets and the string table in that order.
std::optional<Sections> read_sections(ByteCursor& cursor, std::size_t boolean_count,
                                      std::size_t number_count, std::size_t string_count,
                                      std::size_t table_size, std::size_t number_width) {
  const auto booleans = cursor.take(boolean_count);
  if (!booleans || !cursor.align_even()) return std::nullopt;
  const auto numbers = cursor.take(number_count * number_width);
  const auto offsets = numbers ? cursor.take(string_count * 2) : std::nullopt;
  const auto table = offsets ? cursor.take(table_size) : std::nullopt;
  if (!table) return std::nullopt;
  return Sections{*booleans, *numbers, *offsets, *table};
}

void read_standard_capabilities(const Sections& sections, std::size_t number_width,
                                TerminalDescription& description) {
  const auto boolean_names = terminfo::boolean_names();
  const std::size_t booleans = std::min(sections.booleans.size(), boolean_names.size());
  for (std::size_t i = 0; i < booleans; ++i) {
    // 0 is false and 0376 (-2) cancelled; only 1 sets the flag.
    if (sections.booleans[i] == 1) description.booleans.emplace(boolean_names[i]);
  }

  const auto number_names = terminfo::number_names();
  const std::size_t numbers =
      std::min(sections.numbers.size() / number_width, number_names.size());
  for (std::size_t i = 0; i < numbers; ++i) {
    if (const auto value = number_at(sections.numbers, i, number_width)) {
      description.numbers.emplace(number_names[i], *value);
    }
  }

  const auto string_names = terminfo::string_names();
  const std::size_t strings = std::min(sections.offsets.size() / 2, string_names.size());
  for (std::size_t i = 0; i < strings; ++i) {
    if (const auto value = string_at(sections.table, offset_at(sections.offsets, i))) {
      description.strings.emplace(string_names[i], std::string(*value));
    }
  }
}

// The extended section holds user-defined capabilities: after the booleans,
// numbers and value offsets come one name offset per capability (booleans,
// then numbers, then strings). Values are addressed from the start of the
// extended table, names from the end of the last value.
bool read_extended_capabilities(ByteCursor& cursor, std::size_t number_width,
                                TerminalDescription& description) {
  const auto boolean_count = read_count(cursor);
  const auto number_count = boolean_count ? read_count(cursor) : std::nullopt;
  const auto string_count = number_count ? read_count(cursor) : std::nullopt;
  const auto item_count = string_count ? read_count(cursor) : std::nullopt;
  const auto table_size = item_count ? read_count(cursor) : std::nullopt;
  if (!table_size) return false;

  const std::size_t name_count = *boolean_count + *number_count + *string_count;
  const std::size_t offset_count = *string_count + name_count;
  // The table holds at most one string per offset (absent values have none).
  if (*item_count > offset_count) return false;

  const auto sections = read_sections(cursor, *boolean_count, *number_count, offset_count,
                                      *table_size, number_width);
  if (!sections) return false;

  std::size_t names_start = 0;
  for (std::size_t i = 0; i < *string_count; ++i) {
    const std::int32_t offset = offset_at(sections->offsets, i);
    if (const auto value = string_at(sections->table, offset)) {
      names_start = std::max(names_start, static_cast<std::size_t>(offset) + value->size() + 1);
    }
  }
  const std::string_view names = sections->table.substr(names_start);
  // A capability whose name cannot be read is skipped: without a name its
  // value cannot be looked up anyway.
  const auto name_of = [&](std::size_t index) -> std::optional<std::string_view> {
    const auto name = string_at(names, offset_at(sections->offsets, *string_count + index));
    if (!name || name->empty()) return std::nullopt;
    return name;
  };

  for (std::size_t i = 0; i < *boolean_count; ++i) {
    const auto name = name_of(i);
    if (name && sections->booleans[i] == 1) description.booleans.emplace(*name);
  }
  for (std::size_t i = 0; i < *number_count; ++i) {
    const auto name = name_of(*boolean_count + i);
    const auto value = number_at(sections->numbers, i, number_width);
    if (name && value) description.numbers.emplace(*name, *value);
  }
  for (std::size_t i = 0; i < *string_count; ++i) {
    const auto name = name_of(*boolean_count + *number_count + i);
    const auto value = string_at(sections->table, offset_at(sections->offsets, i));
    if (name && value) description.strings.emplace(*name, std::string(*value));
  }
  return true;
}

std::vector<std::string> split_names(std::string_view names) {
  std::vector<std::string> result;
  while (true) {
    const std::size_t bar = names.find('|');
    result.emplace_back(names.substr(0, bar));
    if (bar == std::string_view::npos) return result;
    names.remove_prefix(bar + 1);
  }
}

void settle_color_count(TerminalDescription& description) {
  description.color_count = 0;
  if (description.strings.contains("setaf") && description.strings.contains("setab")) {
    if (const auto colors = description.numbers.find("colors");
        colors != description.numbers.end()) {
      description.color_count = colors->second;
    }
  }
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The whole file, or nothing when it cannot be read, is not a regular file or
// is larger than any entry may be. O_NONBLOCK keeps a FIFO planted in the
// database from blocking the open; it does not affect regular files.
std::optional<std::string> read_entry_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;

  std::optional<std::string> contents;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One byte more than the limit tells an oversized file from one that
    // fits exactly.
    std::string buffer(max_wide_entry_size + 1, '\0');
    std::size_t filled = 0;
    bool failed = false;
    while (filled < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (!failed && filled <= max_wide_entry_size) {
      buffer.resize(filled);
      contents = std::move(buffer);
    }
  }
  ::close(fd);
  return contents;
}

// A terminal name becomes a path below each database directory, so it must
// not be able to name anything outside it.
bool is_safe_terminal_name(std::string_view term) {
  return !term.empty() && term != "." && term != ".." && term.find('/') == std::string_view::npos;
}

std::vector<std::string> candidate_directories(const Environment& env) {
  std::vector<std::string> directories;
  if (auto terminfo = env.raw("TERMINFO")) directories.push_back(std::move(*terminfo));
  if (const auto dirs = env.raw("TERMINFO_DIRS")) {
    std::string_view rest = *dirs;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      directories.emplace_back(entry.empty() ? std::string_view("/usr/share/terminfo") : entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  } else {
    if (const auto home = env.raw("HOME"); home && !home->empty()) {
      directories.push_back(*home + "/.terminfo");
    }
    for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                               "/boot/system/data/terminfo"}) {
      directories.emplace_back(system);
    }
  }
  return directories;
}

std::optional<std::string> find_entry_file(const Environment& env, const std::string& term) {
  if (!is_safe_terminal_name(term)) return std::nullopt;
  constexpr char hex_digits[] = "0123456789abcdef";
  const auto first = static_cast<unsigned char>(term.front());
  const std::string letter_dir(1, term.front());
  const std::string hex_dir{hex_digits[first >> 4], hex_digits[first & 0xf]};
  for (const std::string& directory : candidate_directories(env)) {
    if (!path_exists(directory)) continue;
    for (const std::string* sub : {&letter_dir, &hex_dir}) {
      std::string path = directory + "/" + *sub + "/" + term;
      if (path_exists(path)) return path;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TerminalDescription> parse_terminfo(std::string_view bytes) {
  ByteCursor cursor(bytes);
  const auto magic = cursor.read_i16();
  if (!magic) return std::nullopt;
  std::size_t number_width;
  std::size_t size_limit;
  if (static_cast<std::uint16_t>(*magic) == legacy_magic) {
    number_width = 2;
    size_limit = max_legacy_entry_size;
  } else if (static_cast<std::uint16_t>(*magic) == wide_magic) {
    number_width = 4;
    size_limit = max_wide_entry_size;
  } else {
    return std::nullopt;
  }
  if (bytes.size() > size_limit) return std::nullopt;

  const auto names_size = read_count(cursor);
  const auto boolean_count = names_size ? read_count(cursor) : std::nullopt;
  const auto number_count = boolean_count ? read_count(cursor) : std::nullopt;
  const auto string_count = number_count ? read_count(cursor) : std::nullopt;
  const auto table_size = string_count ? read_count(cursor) : std::nullopt;
  if (!table_size) return std::nullopt;

  const auto names = cursor.take(*names_size);
  if (!names) return std::nullopt;
  const std::size_t names_end = names->find('\0');
  if (names_end == std::string_view::npos) return std::nullopt;

  const auto sections = read_sections(cursor, *boolean_count, *number_count, *string_count,
                                      *table_size, number_width);
  if (!sections) return std::nullopt;

  TerminalDescription description;
  description.terminal_names = split_names(names->substr(0, names_end));
  read_standard_capabilities(*sections, number_width, description);

  // Anything after the string table (past the filler byte that realigns it)
  // must be a complete extended section.
  if (cursor.remaining() > 0 && cursor.align_even() && cursor.remaining() > 0) {
    if (!read_extended_capabilities(cursor, number_width, description)) return std::nullopt;
  }
  settle_color_count(description);
  return description;
}

std::optional<TerminalDescription> load_terminal_description(const Environment& env,
                                                             DescriptionCheck usable) {
  const std::optional<std::string> term = env.text("TERM");
  if (!term) return std::nullopt;
  const auto accepted = [usable](const TerminalDescription& description) {
    return usable == nullptr || usable(description);
  };
  if (const auto path = find_entry_file(env, *term)) {
    if (const auto bytes = read_entry_file(*path)) {
      auto description = parse_terminfo(*bytes);
      if (description && accepted(*description)) return description;
    }
  }
  if (env.raw("MSYSCON") == "mintty.exe") {
    TerminalDescription builtin = builtin_mintty_description();
    if (accepted(builtin)) return builtin;
  }
  return std::nullopt;
}

TerminalDescription builtin_mintty_description() {
  TerminalDescription description;
  description.terminal_names = {"cygwin"};
  description.strings = {
      {"sgr0", "\x1b[0m"},
      {"bold", "\x1b[1m"},
      {"setaf", "\x1b[3%p1%dm"},
      {"setab", "\x1b[4%p1%dm"},
  };
  description.numbers = {{"colors", 8}};
  settle_color_count(description);
  return description;
}

}  // namespace kalu_test
