#include "execution/test_temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "execution/test_scope.hpp"
#include "kalu_test/check.hpp"
#include "kalu_test/temp_dir.hpp"
#include "platform/environment.hpp"

namespace kalu_test {
namespace {

// Process-wide: in a child that runs one test, the directory made for that
// test before it started; temp_dir() hands it out instead of a new one.
std::mutex adopted_mutex;
std::string adopted_dir;
std::string adopted_kept;  // its name once kept
// Its test passed, or left it empty: it stays for the next test there,
// emptied after this one.
bool adopted_stays = false;

// Whether `path` is a directory with nothing in it. The C library's
// functions, called from here, were bound when the program started; the
// standard library's directory functions would bind theirs again in every
// child that runs one test.
bool empty_directory(const std::string& path) {
  DIR* const dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// Most tests leave their directory empty, and then one rmdir is all.
void remove_test_temp_dir(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::variant<std::string, int> make_for_test(std::string_view test_name) {
  {
    std::lock_guard lock(adopted_mutex);
    if (!adopted_dir.empty()) return adopted_dir;
  }
  return make_test_temp_dir(temp_dir_root(ProcessEnvironment{}), test_name);
}

}  // namespace

const std::string& temp_dir_root(const Environment& env) {
  // Read once: a child that points TEST_TMPDIR at its test's directory must
  // not make the next directory inside it.
  static const std::string root = [&] {
    for (const std::string_view name : {settings::test_tmpdir, std::string_view("TMPDIR")}) {
      if (std::optional<std::string> value = env.raw(name); value && !value->empty()) {
        return *value;
      }
    }
    return std::string("/tmp");
  }();
  return root;
}

std::string temp_dir_stem(std::string_view test_name) {
  std::string stem;
  for (std::size_t i = 0; i < test_name.size() && stem.size() < 100; ++i) {
    const char c = test_name[i];
    if (test_name.substr(i).starts_with("::")) {
      stem += '.';
      ++i;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-') {
      stem += c;
    } else {
      stem += '_';
    }
  }
  return stem;
}

namespace {

// `root`/kalu_test-<stem>-: what a test's directory is named before its six
// random characters.
std::string temp_dir_prefix(const std::string& root, std::string_view test_name) {
  std::string prefix = root;
  if (!prefix.ends_with('/')) prefix += '/';
  prefix += "kalu_test-";
  prefix += temp_dir_stem(test_name);
  prefix += '-';
  return prefix;
}

}  // namespace

std::variant<std::string, int> make_test_temp_dir(const std::string& root,
                                                  std::string_view test_name) {
  std::string pattern = temp_dir_prefix(root, test_name) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errno;
  return pattern;
}

std::string name_test_temp_dir(const std::string& root, std::string_view test_name) {
  // mkdtemp's alphabet. The parent names one directory per test it starts,
  // so the randomness is read once and stirred per name.
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      seed = static_cast<std::uint64_t>(
                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    return seed;
  }();
  std::string path = temp_dir_prefix(root, test_name);
  // splitmix64: consecutive names share no visible pattern.
  state += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  for (int i = 0; i < 6; ++i) {
    path += alphabet[z % alphabet.size()];
    z /= alphabet.size();
  }
  return path;
}

int adopt_test_temp_dir_in_child(const std::string& path, const std::string& kept) {
  // An earlier child of the same place left it, empty. mkdir never follows
  // a link someone put in the way, and lstat does not either: a path that
  // is anything but this user's own directory is not adopted.
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int error = errno;
    struct stat status {};
    if (error != EEXIST || ::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      return error;
    }
    // A test starts with an empty directory, whatever the one before it
    // left.
    if (!empty_directory(path)) return ENOTEMPTY;
  }
  if (::setenv(std::string(settings::test_tmpdir).c_str(), path.c_str(), 1) != 0) return errno;
  std::lock_guard lock(adopted_mutex);
  adopted_dir = path;
  adopted_kept = kept;
  return 0;
}

void empty_passed_test_temp_dir() {
  std::string path;
  std::string kept;
  {
    std::lock_guard lock(adopted_mutex);
    if (!adopted_stays) return;
    path = adopted_dir;
    kept = adopted_kept;
  }
  // Most tests leave it empty: one look, and nothing to write.
  if (empty_directory(path)) return;
  std::error_code error;
  bool emptied = true;
  for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code removal;
    std::filesystem::remove_all(entry->path(), removal);
    if (removal) emptied = false;
  }
  // What could not be removed is not the next test's: it stays under this
  // test's name, and the next child makes the place's directory anew.
  if ((error || !emptied) && !kept.empty()) (void)::rename(path.c_str(), kept.c_str());
}

std::optional<std::string> test_temp_dir_to_settle(const TestScope& scope) {
  if (std::optional<std::string> made = scope.made_temp_dir()) return made;
  std::lock_guard lock(adopted_mutex);
  if (adopted_dir.empty()) return std::nullopt;
  return adopted_dir;
}

std::optional<std::string> settle_test_temp_dir(const std::string& path, bool passed) {
  std::string kept = path;
  {
    // A child's one test: emptied after the parent has its result, or kept
    // under the test's own name.
    std::lock_guard lock(adopted_mutex);
    if (path == adopted_dir) {
      // One the test never wrote into stays for the next test there.
      if (passed || empty_directory(path)) {
        adopted_stays = true;
        return std::nullopt;
      }
      if (!adopted_kept.empty() && ::rename(path.c_str(), adopted_kept.c_str()) == 0) {
        kept = adopted_kept;
      }
    }
  }
  if (passed) {
    remove_test_temp_dir(path);
    return std::nullopt;
  }
  return "note: the test's temporary directory is kept: " + kept + "\n";
}

std::filesystem::path temp_dir() {
  const std::shared_ptr<TestScope> scope = current_test_scope();
  if (!scope) fail("kalu_test::temp_dir() was called outside a test");
  std::variant<std::string, int> dir = scope->temp_dir(&make_for_test);
  if (const int* error = std::get_if<int>(&dir)) {
    fail("kalu_test::temp_dir() could not make a directory under " +
         temp_dir_root(ProcessEnvironment{}) + ": " +
         std::error_code(*error, std::generic_category()).message());
  }
  return std::get<std::string>(dir);
}

}  // namespace kalu_test
