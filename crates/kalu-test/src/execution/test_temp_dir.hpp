// The directories of kalu_test::temp_dir(): where they are made, and what
// happens to one when its test ends.
//
// A test's directory is kept in its TestScope, so that threads the test
// started find the same one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kalu_test {

class Environment;
class TestScope;

// The root of the tests' directories: TEST_TMPDIR when set and not empty,
// else TMPDIR, else /tmp. Read from `env` once per process; later calls
// return the first answer.
const std::string& temp_dir_root(const Environment& env);

// `test_name` as the first part of a directory name: letters, digits, "."
// "_" and "-" kept, "::" written as ".", anything else as "_", at most 100
// bytes.
std::string temp_dir_stem(std::string_view test_name);

// Makes a new directory for `test_name` under `root` (mkdtemp: its own
// even when several processes run the same test at once). Its path, or the
// errno of the failure.
std::variant<std::string, int> make_test_temp_dir(const std::string& root,
                                                  std::string_view test_name);

// For a child process that runs one test (a process per test): makes the
// test's directory before the test runs, points TEST_TMPDIR at it (so code
// that reads the variable gets it too), and makes it the directory
// temp_dir() returns to the tests this process runs from now on. Call it
// in the child, before the test starts; the test's end removes or keeps it
// as in one process. The path, or the errno when it cannot be made.
std::variant<std::string, int> adopt_test_temp_dir_in_child(const Environment& env,
                                                            std::string_view test_name);

// The end of a test that asked for a directory: removed when it passed;
// otherwise kept, and the line naming it is returned, to be shown with the
// failure ("note: the test's temporary directory is kept: PATH\n").
std::optional<std::string> settle_test_temp_dir(const std::string& path, bool passed);

}  // namespace kalu_test
