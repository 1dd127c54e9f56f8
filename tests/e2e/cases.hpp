// End-to-end cases as data: a program, its arguments and environment, and
// what it must write and how it must end.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process.hpp"

namespace kalu_e2e {

struct Expected {
  // Inline text, or the name of a golden file under tests/e2e/golden.
  std::optional<std::string> text;
  std::optional<std::string> golden;
};

inline Expected text(std::string t) { return {std::move(t), std::nullopt}; }
inline Expected golden(std::string name) { return {std::nullopt, std::move(name)}; }

struct Case {
  std::string name;  // letters, digits and underscores: it names the test
  std::string program;  // file name in the executables' directory
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  Expected out;
  Expected err;
  int exit_code = 0;
  int signal = 0;
  // Parallel runs finish in any order: compare standard output as a sorted
  // list of lines.
  bool unordered = false;
  // Tests that crash: under a sanitizer its own report of the crash comes
  // on standard error too, so there the expected lines need only all be
  // found in it, in order.
  bool crash_reports_on_stderr = false;
};

// Whether this program was built with AddressSanitizer or ThreadSanitizer.
bool built_with_sanitizer();

// Names the case in test failure messages instead of dumping its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs the case and compares (after normalise()); regenerates golden files
// when KALU_REGENERATE_GOLDEN=1 is set.
void run_case(const Case& c);

// The environment every case starts from: no TERM (so no colour), one
// worker unless the case says otherwise, and a PATH.
std::map<std::string, std::string> base_env();

// base_env() with `extra` added or replacing its entries.
inline std::map<std::string, std::string> env_with(std::map<std::string, std::string> extra) {
  auto env = base_env();
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

}  // namespace kalu_e2e
