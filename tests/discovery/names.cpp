// Tests whose names CMake and CTest would mangle if they were not quoted
// with care: semicolons, brackets, dollars, quotes, backslashes, spaces; and
// names that the runner would read as options if they came before "--".
//
// Discovery registers each with CTest as `--exact -- <name>`. A mangled name
// selects nothing, and that fails the CTest test, so every entry here
// passing means its name made the whole way intact. A name read as options
// fails too: "-leading dash" is an unknown option, and "--ignored" would run
// the ignored test, which fails.
#include <algorithm>

#include "kalu_test/check.hpp"
#include "kalu_test/runner.hpp"

namespace {

void passes() {}
void must_not_run() { kalu_test::fail("an ignored test ran"); }

constexpr kalu_test::TestDescriptor tests[] = {
    kalu_test::test("--", passes),
    kalu_test::test("--ignored", passes),
    kalu_test::test("-leading dash", passes),
    kalu_test::test("discovery::at@a@s@c", passes),
    kalu_test::test("discovery::café", passes),
    kalu_test::test("discovery::close]]=] bracket", passes),
    kalu_test::test("discovery::colon: test", passes),
    kalu_test::test("discovery::dollar${x}$y", passes),
    kalu_test::test("discovery::hash # sign", passes),
    kalu_test::test("discovery::ignored [x]", must_not_run).ignored("reported as skipped"),
    kalu_test::test("discovery::open[[=[ bracket", passes),
    kalu_test::test("discovery::quote\"back\\slash", passes),
    kalu_test::test("discovery::semi;colon", passes),
    kalu_test::test("discovery::trailing space ", passes),
    kalu_test::test("discovery::with space", passes),
};
static_assert(std::ranges::is_sorted(tests, {}, &kalu_test::TestDescriptor::name));

}  // namespace

int main() { kalu_test::run_static_tests(tests); }
