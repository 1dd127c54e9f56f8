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
// names the directories before it forks, so that it knows them when the
// child dies; the child makes them. `path` is the directory of the
// worker's place the child takes: the children that take that place one
// after another use it in turn as long as their tests pass, and each
// leaves it empty, so a passing test costs no directory made or removed.
// `kept` is the test's own name for it: a failed test's directory is
// renamed to it, kept and named. The child calls this before the test
// starts: TEST_TMPDIR then names the directory (code that reads the
// variable gets it too), and temp_dir() returns it. 0, or the errno of
// the failure (a path that exists and is not an empty directory of this
// user's: the test then goes without, and temp_dir() makes one of its
// own).
int adopt_test_temp_dir_in_child(const std::string& path, const std::string& kept);

// In that child, after its test ended and the parent was told: empties the
// adopted directory if the test passed (its settling only marked it). What
// cannot be removed stays, renamed after the test.
void empty_passed_test_temp_dir();

// The directory the end of the calling thread's test must settle: the one
// the test made, else the adopted one; nothing when there is neither.
std::optional<std::string> test_temp_dir_to_settle(const TestScope& scope);

// The end of a test that asked for a directory: removed when it passed;
// otherwise kept, and the line naming it is returned, to be shown with the
// failure ("note: the test's temporary directory is kept: PATH\n").
std::optional<std::string> settle_test_temp_dir(const std::string& path, bool passed);

}  // namespace kalu_test
