// Tests that need something from outside the project: a program (xmllint,
// python3, tput, ...) or installed data (the terminfo database). Without it
// such a test cannot judge anything, so it must never pass. Locally it is
// skipped with a reason naming what is missing and the Debian package that
// brings it; where KALU_REQUIRE_TOOLS=1 is set (CI sets it) it fails
// instead, so a missing package can never hide a test there.
//
//   KALU_REQUIRE_TOOL("xmllint", "libxml2-utils");
//   KALU_REQUIRE_INSTALLED(has_xterm_entry, "an xterm entry in the terminfo database",
//                          "ncurses-base");
//
// Both work in a test body and in a fixture's SetUp (a failure or skip there
// keeps the test body from running).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalu_test_support {

// Whether `tool` is an executable file in one of PATH's directories.
inline bool tool_on_path(std::string_view tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string_view directory = rest.substr(0, colon);
    // An empty entry is the current directory.
    if (directory.empty()) directory = ".";
    const std::filesystem::path candidate = std::filesystem::path(directory) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Whether a missing requirement fails the test instead of skipping it.
inline bool tools_required() {
  const char* value = std::getenv("KALU_REQUIRE_TOOLS");
  return value != nullptr && std::string_view(value) == "1";
}

// The message for a requirement that is not met, or nothing when it is.
inline std::optional<std::string> missing_requirement(bool available, std::string_view what,
                                                      std::string_view package) {
  if (available) return std::nullopt;
  std::string message = "MISSING ";
  message.append(what);
  message.append(": this test cannot run without it. Install it with `apt-get install ");
  message.append(package);
  message.append("`.");
  if (tools_required()) message.append(" KALU_REQUIRE_TOOLS=1 makes this a failure.");
  return message;
}

}  // namespace kalu_test_support

// Macros, because skipping or failing must return from the calling test.
#define KALU_REQUIRE_INSTALLED(available, what, package)                                   \
  do {                                                                                     \
    if (const std::optional<std::string> kalu_missing_ =                                   \
            ::kalu_test_support::missing_requirement((available), (what), (package))) {    \
      if (::kalu_test_support::tools_required()) GTEST_FAIL() << *kalu_missing_;           \
      GTEST_SKIP() << *kalu_missing_;                                                      \
    }                                                                                      \
  } while (false)

#define KALU_REQUIRE_TOOL(tool, package)                                                   \
  KALU_REQUIRE_INSTALLED(::kalu_test_support::tool_on_path(tool),                          \
                         std::string("the program `") + (tool) + "`", (package))
