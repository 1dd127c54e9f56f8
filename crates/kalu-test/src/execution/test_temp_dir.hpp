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

// A path for `test_name`'s directory under `root`, as make_test_temp_dir
// would name it, that nothing has made yet as far as this process knows:
// its last six characters are random. Nothing is made.
std::string name_test_temp_dir(const std::string& root, std::string_view test_name);

// For a child process that runs one test (a process per test). The parent
// names the test's directory with name_test_temp_dir before it forks, so
// that it knows the path when the child dies, and the child makes it: the
// parent, which starts every child, does no file-system work per test. The
// child calls this before the test starts: TEST_TMPDIR then names the
// directory (code that reads the variable gets it too), temp_dir() returns
// it, and the test's end removes or keeps it whether or not the test asked
// for it. 0, or the errno of a failed mkdir (the path is taken: the test
// then goes without, and temp_dir() makes one of its own) or setenv.
int adopt_test_temp_dir_in_child(const std::string& path);

// In that child, after its test ended and the parent was told: removes the
// adopted directory if the test passed (its settling only marked it).
void remove_passed_test_temp_dir();

// The directory the end of the calling thread's test must settle: the one
// the test made, else the adopted one; nothing when there is neither.
std::optional<std::string> test_temp_dir_to_settle(const TestScope& scope);

// The end of a test that asked for a directory: removed when it passed;
// otherwise kept, and the line naming it is returned, to be shown with the
// failure ("note: the test's temporary directory is kept: PATH\n").
std::optional<std::string> settle_test_temp_dir(const std::string& path, bool passed);

}  // namespace kalu_test
