/*
 * Works out how many tests run at once. A thread count set in the environment wins; otherwise
 * worker_count takes the smaller of the affinity mask's processor count and the control group CPU
 * quota. For the quota, cgroup_cpu_limit reads the process's group and mount tables,
 * hierarchy_limit joins them into a directory and walks up from it, and group_limit reads the
 * quota at each level. While probing, anything unreadable or malformed becomes nullopt, meaning
 * that no limit is known, and the other sources decide.
 */
#include "scheduling/worker_count.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/environment.hpp"
#include "execution/failure_report.hpp"

namespace kalu_test {
namespace {

// The whole text must be digits: an empty text, a sign, "12x" or a value too large for Number all
// give nullopt.
template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
  Number value{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first == last || *first < '0' || *first > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

// Kernel files end in a newline, which parse_decimal would reject. The result is a view into the
// argument, empty when there is nothing but space.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Small kernel files only; a file that cannot be read counts as absent.
std::optional<std::string> read_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    // One read may return only part of the file, so the loop goes on until read reports 0. An
    // error discards what was gathered, so a truncated number is never parsed.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Empty parts are kept: "a,,b" gives three parts, and text ending in the separator gives an empty
// last one. The parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Compares whole words, so "cpuset" or "cpuacct" does not pass for "cpu".
bool contains_word(std::string_view list, std::string_view word) {
  const auto words = split(list, ',');
  return std::find(words.begin(), words.end(), word) != words.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The sequence \040 becomes 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal
    // digits after it is copied as it is.
    if (text[i] == '\\' && i + 3 < text.size() &&
        text.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

enum class CgroupVersion { V1, V2 };

struct Hierarchy {
  std::string mount_point;  // without the fs_root prefix
  std::string mount_root;   // the part of the hierarchy mounted there
};

std::optional<Hierarchy> find_mount(std::string_view mountinfo, CgroupVersion version) {
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto fields = split(line, ' ');
    // A varying number of optional fields precedes the lone dash, so the file system type and
    // super options are counted from the dash, while mount root and mount point have fixed places
    // at the front. The first matching line wins.
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view fs_type = dash[1];
    const std::string_view super_options = dash[3];
    const bool wanted = version == CgroupVersion::V2
                            ? fs_type == "cgroup2"
                            : fs_type == "cgroup" && contains_word(super_options, "cpu");
    if (wanted) return Hierarchy{unescape_mount_path(fields[4]), unescape_mount_path(fields[3])};
  }
  return std::nullopt;
}

// The path of the process's group in the hierarchy: the "0::" line for v2,
// the line whose controllers include cpu for v1.
std::optional<std::string> find_group(std::string_view cgroup_file, CgroupVersion version) {
  for (std::string_view line : split(cgroup_file, '\n')) {
    const auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    // Only the first two colons separate fields; any later one belongs to the path.
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    const bool wanted = version == CgroupVersion::V2
                            ? id == "0" && controllers.empty()
                            : contains_word(controllers, "cpu");
    if (wanted) return std::string(path);
  }
  return std::nullopt;
}

// A missing file, an unexpected layout and an unlimited quota all give nullopt. V2 keeps quota and
// period in one file, V1 in two.
std::optional<std::size_t> group_limit(const std::string& directory, CgroupVersion version) {
  if (version == CgroupVersion::V2) {
    const auto cpu_max = read_file(directory + "/cpu.max");
    if (!cpu_max) return std::nullopt;
    const auto parts = split(trim(*cpu_max), ' ');
    if (parts.size() != 2) return std::nullopt;
    return quota_processors(parts[0], parts[1]);
  }
  const auto quota = read_file(directory + "/cpu.cfs_quota_us");
  const auto period = read_file(directory + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return quota_processors(trim(*quota), trim(*period));
}

std::optional<std::size_t> hierarchy_limit(std::string_view fs_root, std::string_view mountinfo,
                                           std::string_view cgroup_file, CgroupVersion version) {
  const auto mount = find_mount(mountinfo, version);
  const auto group = find_group(cgroup_file, version);
  if (!mount || !group) return std::nullopt;

  // The group must lie inside the mounted part of the hierarchy.
  std::string_view relative = *group;
  // The group path counts from the root of the hierarchy, but the mount may show only a part of
  // it. With mount root "/a", the group "/a/b" is found at "/b" below the mount point.
  if (mount->mount_root != "/") {
    if (!relative.starts_with(mount->mount_root)) return std::nullopt;
    relative.remove_prefix(mount->mount_root.size());
    // The prefix must end at a path boundary, or mount root "/a" would also accept the group
    // "/ab".
    if (!relative.empty() && relative.front() != '/') return std::nullopt;
  }
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);

  // A quota on any enclosing group limits this one too.
  const std::string base = std::string(fs_root) + mount->mount_point;
  std::optional<std::size_t> limit;
  // For "/b/c" this reads the quota of "/b/c", then "/b", then the mount point itself, where
  // relative is empty. The smallest quota wins, and a level without one leaves limit as it was.
  for (;;) {
    const auto here = group_limit(base + std::string(relative), version);
    if (here && (!limit || *here < *limit)) limit = here;
    if (relative.empty()) break;
    relative = relative.substr(0, relative.rfind('/'));
  }
  return limit;
}

}  // namespace

// One leading plus is allowed, so "+4" gives 4, while "0", "-1" and "++4" give the message, which
// quotes the value as it was passed in.
std::variant<std::size_t, std::string> parse_thread_count(std::string_view value) {
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto count = parse_decimal<std::size_t>(digits);
  if (count && *count > 0) return *count;
  std::string message(settings::threads);
  message += " is `";
  message += value;
  message += "`, should be a positive integer.";
  return message;
}

std::size_t worker_count(const Environment& env) {
  if (const auto value = env.text(settings::threads)) {
    auto parsed = parse_thread_count(*value);
    // This call must not return: on a bad value parsed holds the message, and the std::get below
    // would throw.
    if (auto* message = std::get_if<std::string>(&parsed)) runner_failure(*message);
    return std::get<std::size_t>(parsed);
  }
  const auto processors = affinity_processor_count();
  const auto limit = cgroup_cpu_limit("");
  // With 8 processors in the mask and a quota worth 2, two workers run.
  if (processors && limit) return std::min(*processors, *limit);
  if (processors) return *processors;
  if (limit) return *limit;
  return 1;
}

std::optional<std::size_t> affinity_processor_count() {
  // The mask may be larger than cpu_set_t on machines with many processors.
  for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(size));
    if (set == nullptr) return std::nullopt;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(size));
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      if (count <= 0) return std::nullopt;
      return static_cast<std::size_t>(count);
    }
    // Saved before CPU_FREE, which may change errno. EINVAL means the mask was too small, so the
    // loop tries twice the size; any other error ends the attempt.
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::size_t> cgroup_cpu_limit(std::string_view fs_root) {
  const std::string root(fs_root);
  const auto cgroup_file = read_file(root + "/proc/self/cgroup");
  const auto mountinfo = read_file(root + "/proc/self/mountinfo");
  if (!cgroup_file || !mountinfo) return std::nullopt;
  // Both versions are tried because a system can mount them side by side, with the cpu controller
  // in either one.
  const auto v2 = hierarchy_limit(fs_root, *mountinfo, *cgroup_file, CgroupVersion::V2);
  const auto v1 = hierarchy_limit(fs_root, *mountinfo, *cgroup_file, CgroupVersion::V1);
  if (v2 && v1) return std::min(*v2, *v1);
  return v2 ? v2 : v1;
}

// Whole processors, rounded down but at least 1: 250000 / 100000 gives 2, and 50000 / 100000 gives
// 0, raised to 1.
std::optional<std::size_t> quota_processors(std::string_view quota, std::string_view period) {
  // "max" (v2) and -1 (v1) mean no quota; they fail to parse here.
  const auto quota_us = parse_decimal<std::uint64_t>(quota);
  const auto period_us = parse_decimal<std::uint64_t>(period);
  // A zero period must be turned away before the division below.
  if (!quota_us || !period_us || *quota_us == 0 || *period_us == 0) return std::nullopt;
  // A fraction of a processor still runs one test; more threads than whole
  // processors would only be throttled.
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, *quota_us / *period_us));
}

}  // namespace kalu_test
