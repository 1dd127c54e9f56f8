// Helpers of the terminfo tests: temporary database directories, the host's
// tic, infocmp and tput run as independent judges, and infocmp's source text
// read back into capability maps. A tool that is not installed makes the
// calling test skip, never pass.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace kalu_test::terminfo_testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kalu-terminfo-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

struct ToolRun {
  int exit_status = -1;  // -1 when the tool could not be started or was killed
  std::string out;       // standard output only
};

// Runs `argv` (found on PATH) with the process environment, minus the
// terminfo variables, plus `settings` ("NAME=value"). Standard error is
// discarded.
inline ToolRun run_tool(const std::vector<std::string>& argv,
                        const std::vector<std::string>& settings = {}) {
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    if (item.starts_with("TERM=") || item.starts_with("TERMINFO=") ||
        item.starts_with("TERMINFO_DIRS=")) {
      continue;
    }
    env_strings.emplace_back(item);
  }
  env_strings.insert(env_strings.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (std::string& item : env_strings) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  ToolRun run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    while (true) {
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipe_fds[0]);
  return run;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Compiles terminfo source into the database `dir` with tic (`-x` keeps
// user-defined capabilities). True when tic succeeded.
inline bool compile_entries(const fs::path& dir, std::string_view source, bool extended) {
  const fs::path source_path = dir / "entries.src";
  write_file(source_path, source);
  std::vector<std::string> argv = {"tic"};
  if (extended) argv.emplace_back("-x");
  argv.insert(argv.end(), {"-o", dir.string(), source_path.string()});
  const bool ok = run_tool(argv).exit_status == 0;
  fs::remove(source_path);
  return ok;
}

// The compiled file of `name` in `dir` (first-letter layout).
inline fs::path entry_path(const fs::path& dir, std::string_view name) {
  return dir / std::string(1, name.front()) / std::string(name);
}

// A description as infocmp shows it, cancelled capabilities left out.
struct Listing {
  std::vector<std::string> names;
  std::set<std::string> booleans;
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::string, std::string> strings;
};

// Undoes the escapes of terminfo source text (terminfo(5), "Terminfo
// Capabilities Syntax").
inline std::string unescape_source(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '^' && i + 1 < text.size()) {
      const char next = text[++i];
      out.push_back(next == '?' ? '\x7f' : static_cast<char>(next & 0x1f));
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      switch (next) {
        case 'E': case 'e': out.push_back('\x1b'); break;
        case 'n': case 'l': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 's': out.push_back(' '); break;
        case '0':
          if (i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 8 + (text[i + 2] - '0')));
            i += 2;
          } else {
            out.push_back('\x80');  // a NUL cannot be stored; "\0" means 0200
          }
          break;
        case '1': case '2': case '3':
          out.push_back(static_cast<char>((next - '0') * 64 + (text[i + 1] - '0') * 8 +
                                          (text[i + 2] - '0')));
          i += 2;
          break;
        default: out.push_back(next); break;  // \\ \^ \, \:
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// infocmp -1 -x -a of the entry `name` in `dir` (all capabilities, the
// obsolete ones included), read back; nothing when infocmp fails.
inline std::optional<Listing> infocmp_listing(const fs::path& dir, const std::string& name) {
  const ToolRun run = run_tool({"infocmp", "-1", "-x", "-a", "-A", dir.string(), name});
  if (run.exit_status != 0) return std::nullopt;
  Listing listing;
  std::size_t at = 0;
  bool header_seen = false;
  while (at < run.out.size()) {
    std::size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    std::string_view line(run.out.data() + at, end - at);
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.back() == ',') line.remove_suffix(1);
    if (!header_seen) {
      header_seen = true;
      std::string_view rest = line;
      while (true) {
        const std::size_t bar = rest.find('|');
        listing.names.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
      continue;
    }
    if (line.front() == '\t') line.remove_prefix(1);
    const std::size_t equals = line.find('=');
    const std::size_t hash = line.find('#');
    if (equals != std::string_view::npos && (hash == std::string_view::npos || equals < hash)) {
      listing.strings[std::string(line.substr(0, equals))] =
          unescape_source(line.substr(equals + 1));
    } else if (hash != std::string_view::npos) {
      const std::string value(line.substr(hash + 1));
      listing.numbers[std::string(line.substr(0, hash))] =
          static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
    } else if (!line.ends_with("@")) {
      listing.booleans.emplace(line);
    }
  }
  return listing;
}

}  // namespace kalu_test::terminfo_testing
