// A clean directory for every test, so that tests writing files under the
// same names can run at once.
#pragma once

#include <filesystem>

namespace kalu_test {

// The calling test's own directory, made the first time the test asks for
// it: under TEST_TMPDIR when that is set (the Bazel convention), else under
// the system's temporary directory. Every thread of the test gets the same
// directory. It is removed with its contents after the test passes, and
// kept after a failure, its path printed with the failure. Called outside a
// test, or when the directory cannot be made, it fails the caller.
std::filesystem::path temp_dir();

}  // namespace kalu_test
