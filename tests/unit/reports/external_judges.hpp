// Independent tools that judge report output in tests: python3's json
// module for event lines, xmllint for XML documents. Callers check first that
// the tool is installed (KALU_REQUIRE_TOOL in required_tool.hpp).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kalu_test::judges {

struct ToolResult {
  int exit_status = -1;
  std::string output;  // standard output and standard error together
};

// A new file in the temporary directory holding `content`.
inline std::filesystem::path temp_file(std::string_view content) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kalu-judge-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  close(fd);
  std::ofstream file(pattern, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  return pattern;
}

// Runs `command` through the shell with `input` on its standard input.
inline ToolResult run_tool(const std::string& command, std::string_view input) {
  const std::filesystem::path input_path = temp_file(input);
  ToolResult result;
  if (input_path.empty()) return result;
  const std::string full = command + " < '" + input_path.string() + "' 2>&1";
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove(input_path);
  return result;
}

// The members of one JSON line as python3 decodes them: text values as
// their decoded UTF-8, other values in python's own JSON rendering.
using JsonMembers = std::map<std::string, std::string>;

// Parses every line of `lines` (each ending in a line feed) with python3's
// json module, strictly: the bytes must be UTF-8, no NaN or Infinity, no raw
// control characters in strings, one object per line, no repeated key.
// Returns the decoded members per line, or the tool's complaint.
struct JsonVerdict {
  bool parsed = false;
  std::string complaint;
  std::vector<JsonMembers> objects;
};

inline JsonVerdict python_json(std::string_view lines) {
  // Writes one output line per input line: key=hex(utf8) for text values,
  // key:json for the rest, separated by tabs.
  static const std::string script =
      "import json, sys\n"
      "def reject(name): raise ValueError('constant ' + name)\n"
      "class Members(list): pass\n"
      "def pairs(items):\n"
      "    keys = [k for k, _ in items]\n"
      "    if len(keys) != len(set(keys)): raise ValueError('repeated key')\n"
      "    return Members(items)\n"
      "data = sys.stdin.buffer.read().decode('utf-8')\n"
      "if not data.endswith('\\n'): raise ValueError('no final line feed')\n"
      "for line in data[:-1].split('\\n'):\n"
      "    members = json.loads(line, parse_constant=reject, object_pairs_hook=pairs)\n"
      "    if not isinstance(members, Members): raise ValueError('not an object')\n"
      "    out = []\n"
      "    for k, v in members:\n"
      "        if isinstance(v, str): out.append(k + '=' + v.encode('utf-8').hex())\n"
      "        else: out.append(k + ':' + json.dumps(v))\n"
      "    print('\\t'.join(out))\n";
  JsonVerdict verdict;
  // The script goes in a file of its own so no shell quoting can bend it.
  const std::filesystem::path script_path = temp_file(script);
  if (script_path.empty()) {
    verdict.complaint = "cannot write the judge script";
    return verdict;
  }
  const ToolResult run = run_tool("python3 '" + script_path.string() + "'", lines);
  std::filesystem::remove(script_path);
  if (run.exit_status != 0) {
    verdict.complaint = run.output;
    return verdict;
  }
  std::istringstream in(run.output);
  std::string line;
  while (std::getline(in, line)) {
    JsonMembers members;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      const std::size_t text_at = field.find('=');
      const std::size_t other_at = field.find(':');
      if (text_at != std::string::npos && (other_at == std::string::npos || text_at < other_at)) {
        std::string decoded;
        const std::string hex = field.substr(text_at + 1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
          decoded += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        members[field.substr(0, text_at)] = decoded;
      } else if (other_at != std::string::npos) {
        members[field.substr(0, other_at)] = field.substr(other_at + 1);
      }
    }
    verdict.objects.push_back(std::move(members));
  }
  verdict.parsed = true;
  return verdict;
}

// xmllint's judgement of a whole document: exit status 0 when well-formed.
inline ToolResult xmllint(std::string_view document) {
  return run_tool("xmllint --noout -", document);
}

// The string value of `xpath` in `document` as xmllint computes it, or
// nothing when xmllint rejects the document.
inline std::optional<std::string> xmllint_string(std::string_view document,
                                                 const std::string& xpath) {
  ToolResult result = run_tool("xmllint --xpath 'string(" + xpath + ")' -", document);
  if (result.exit_status != 0 || !result.output.ends_with('\n')) return std::nullopt;
  result.output.pop_back();  // xmllint ends its answer with a line feed
  return result.output;
}

}  // namespace kalu_test::judges
