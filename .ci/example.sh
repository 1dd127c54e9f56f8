#!/usr/bin/env bash
# Builds examples/several_files (self-registered tests in three files)
# against the installed runner, and examples/basic (a constant list of
# tests) as an outside project would, twice: against the
# runner installed from a build of this project, and with the runner built
# from this source tree by add_subdirectory (which must bring the runner
# only: no tests, benchmarks or kalu-target). Runs its tests directly and
# through ctest each time.
#
#   .ci/example.sh BUILD_DIR
#
# BUILD_DIR  a configured build directory of this project (for example
#            build/dev). Its kalu_test library is built if it is out of date,
#            then installed into a temporary prefix. The example is configured
#            with that build's generator, compiler, build type and flags (so a
#            sanitizer build gives a sanitized example), plus -Werror; so is
#            the add_subdirectory variant.
#
# Exits with a non-zero status when a step or a check fails. Everything it
# creates lives in one temporary directory, removed on exit.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
if [[ ! -f $build/CMakeCache.txt ]]; then
  echo "$0: $build is not a configured build directory" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
  echo "example: $*" >&2
  exit 1
}

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}

# The README's commands, as written, from a clean build directory and into
# a fresh prefix; then the README's CMake snippet and first test, built
# against that prefix. Only the paths are replaced.
echo "== the README's install commands and CMake snippet"
readme_commands=$(sed -n '/build and install the runner alone:/,/^```$/p' "$root/README.md" |
  sed -n '/^cmake /p' | sed "s|build/runner|$tmp/readme-build|g; s|/opt/kalu-test|$tmp/readme-prefix|g")
[[ $(grep -c '^cmake ' <<<"$readme_commands") == 3 ]] || fail "the README's install commands moved"
(cd "$root" && eval "$readme_commands") >"$tmp/readme.log" 2>&1 ||
  { cat "$tmp/readme.log" >&2; fail "the README's install commands fail"; }
mkdir -p "$tmp/readme-project"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(readme_snippet LANGUAGES CXX)'
  echo 'enable_testing()'
  echo 'add_executable(my_tests my_tests.cpp)'
  sed -n '/^```cmake$/,/^```$/p' "$root/README.md" | sed '1d;$d'
} >"$tmp/readme-project/CMakeLists.txt"
sed -n '/^```cpp$/,/^```$/p' "$root/README.md" | sed '1d;$d' >"$tmp/readme-project/my_tests.cpp"
cmake -S "$tmp/readme-project" -B "$tmp/readme-project/build" "-DCMAKE_PREFIX_PATH=$tmp/readme-prefix" \
  >"$tmp/readme.log" 2>&1 && cmake --build "$tmp/readme-project/build" >>"$tmp/readme.log" 2>&1 &&
  "$tmp/readme-project/build/my_tests" >>"$tmp/readme.log" 2>&1 ||
  { cat "$tmp/readme.log" >&2; fail "the README's CMake snippet does not build and run"; }

echo "== install the runner from $build"
cmake --build "$build" --target kalu_test kalu_test_main kalu_test_gtest kalu_test_gtest_main
cmake --install "$build" --prefix "$prefix" >/dev/null

# The package holds the public headers and nothing else: the runner's under
# include/kalu_test, the GoogleTest front's under include/kalu_test_gtest
# (its own directory, so an installed front never shadows a real GoogleTest).
installed_headers=$(cd "$prefix/include" && find . -type f | sort)
public_headers=$({
  (cd "$root/crates/kalu-test/include" && find . -type f -name '*.hpp')
  (cd "$root/crates/kalu-test/gtest/include" && find . -type f -name '*.h' | sed 's|^\./|./kalu_test_gtest/|')
} | sort)
[[ $installed_headers == "$public_headers" ]] ||
  fail "installed headers differ from the public ones:"$'\n'"$(diff <(echo "$public_headers") <(echo "$installed_headers"))"

# A GoogleTest suite built against the installed front, with the one line
# the README asks it to change.
echo "== a GoogleTest-style suite against the installed front (kalu_test::gtest_main)"
mkdir -p "$tmp/gtest-project"
cat >"$tmp/gtest-project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(gtest_suite LANGUAGES CXX)
enable_testing()
find_package(KaluTest 0.1 REQUIRED)
add_executable(suite suite.cpp)
target_link_libraries(suite PRIVATE kalu_test::gtest_main)
kalu_test_discover_tests(suite)
CMAKE
cat >"$tmp/gtest-project/suite.cpp" <<'CPP'
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class Numbers : public testing::Test {
 protected:
  std::vector<int> values_{1, 2, 3};
};

TEST(Arithmetic, Adds) { EXPECT_EQ(2 + 2, 4); }
TEST_F(Numbers, HoldsThree) { ASSERT_THAT(values_, testing::ElementsAre(1, 2, 3)); }
TEST(Arithmetic, DISABLED_NotYet) { FAIL() << "disabled tests do not run"; }
CPP
cmake -S "$tmp/gtest-project" -B "$tmp/gtest-project/build" "-DCMAKE_PREFIX_PATH=$prefix" \
  "-DCMAKE_CXX_COMPILER=$(cache_value CMAKE_CXX_COMPILER)" \
  "-DCMAKE_CXX_FLAGS=$(cache_value CMAKE_CXX_FLAGS) -Werror" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(cache_value CMAKE_EXE_LINKER_FLAGS)" >"$tmp/gtest.log" 2>&1 &&
  cmake --build "$tmp/gtest-project/build" >>"$tmp/gtest.log" 2>&1 ||
  { cat "$tmp/gtest.log" >&2; fail "a GoogleTest-style suite does not build against the installed front"; }
gtest_status=0
"$tmp/gtest-project/build/suite" >"$tmp/gtest-run.log" 2>&1 || gtest_status=$?
grep -q '^test result: ok\. 2 passed; 0 failed; 1 ignored;' "$tmp/gtest-run.log" && ((gtest_status == 0)) ||
  { cat "$tmp/gtest-run.log" >&2; fail "the GoogleTest-style suite did not pass on the installed front (status $gtest_status)"; }
ctest --test-dir "$tmp/gtest-project/build" >"$tmp/gtest-ctest.log" 2>&1 ||
  { cat "$tmp/gtest-ctest.log" >&2; fail "ctest failed on the GoogleTest-style suite"; }
grep -q 'Numbers.HoldsThree .*Passed' "$tmp/gtest-ctest.log" ||
  { cat "$tmp/gtest-ctest.log" >&2; fail "ctest did not run Numbers.HoldsThree"; }

# The example configured into $1 with the settings of $build, plus the
# arguments after $1.
configure_example() {
  local into=$1 example=${EXAMPLE:-basic}
  shift
  local configure=(cmake -S "$root/examples/$example" -B "$into"
    "-DCMAKE_CXX_COMPILER=$(cache_value CMAKE_CXX_COMPILER)"
    "-DCMAKE_BUILD_TYPE=$(cache_value CMAKE_BUILD_TYPE)"
    "-DCMAKE_CXX_FLAGS=$(cache_value CMAKE_CXX_FLAGS) -Werror"
    "-DCMAKE_EXE_LINKER_FLAGS=$(cache_value CMAKE_EXE_LINKER_FLAGS)" "$@")
  local generator
  generator=$(cache_value CMAKE_GENERATOR)
  [[ -z $generator ]] || configure+=(-G "$generator")
  "${configure[@]}" >/dev/null
}

# Runs the example built in $1 directly and through ctest.
check_example() {
  local example_build=$1
  local program=$example_build/${PROGRAM:-port_tests}

  echo "== run the example program"
  local status=0
  "$program" >"$tmp/run.log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$tmp/run.log"
    fail "port_tests exited with status $status"
  fi
  grep -q '^test result: ok\.' "$tmp/run.log" || {
    cat "$tmp/run.log"
    fail "port_tests did not report success"
  }

  # The port example has the tests that start threads of their own.
  if [[ ${PROGRAM:-port_tests} == port_tests ]]; then
    echo "== threads started by a test belong to it (the runner's pthread_create)"
    # Captured: absent from the plain run, shown with --show-output.
    ! grep -q 'parsing on another thread' "$tmp/run.log" ||
      fail "a started thread's output reached the terminal"
    "$program" --show-output --exact port::parses_on_other_threads >"$tmp/threads.log" 2>&1 || {
      cat "$tmp/threads.log"
      fail "port::parses_on_other_threads failed"
    }
    grep -qx 'parsing on another thread' "$tmp/threads.log" || {
      cat "$tmp/threads.log"
      fail "a started thread's output is missing from its test's output"
    }
    # A check that fails on a std::thread is the must-fail test's failure.
    grep -q '^test port::fails_on_another_thread - should panic \.\.\. ok$' "$tmp/run.log" || {
      cat "$tmp/run.log"
      fail "a failure on a started thread did not fail its test"
    }
  fi

  # Source files are recorded relative to the example's directory, with no
  # trace of where it was built.
  KALU_TEST_EXPERIMENTAL=1 "$program" -Z unstable-options --list --format json >"$tmp/listing.json"
  if grep -F -e "$tmp" -e "$root" "$tmp/listing.json" ||
    grep -E '"source_path": "/' "$tmp/listing.json"; then
    fail "$program records absolute source paths"
  fi

  echo "== run the example's tests through ctest"
  "$program" --list --format terse | sed -n 's/: test$//p' | sort >"$tmp/listed"
  "$program" --list --format terse --ignored | sed -n 's/: test$//p' >"$tmp/ignored"
  ctest --test-dir "$example_build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$tmp/registered"
  [[ -s $tmp/listed ]] || fail "port_tests lists no tests"
  [[ -s $tmp/ignored ]] || fail "port_tests lists no ignored test"
  diff -u "$tmp/listed" "$tmp/registered" ||
    fail "ctest's tests differ from the program's listing (benchmarks excluded)"

  ctest --test-dir "$example_build" --output-on-failure >"$tmp/ctest.log" 2>&1 || {
    cat "$tmp/ctest.log"
    fail "ctest failed"
  }
  # Every test ran and passed; an ignored one is reported as skipped.
  local name verdict
  while IFS= read -r name; do
    if grep -qxF -- "$name" "$tmp/ignored"; then
      verdict='***Skipped'
    else
      verdict=' Passed'
    fi
    grep -F -- ": $name " "$tmp/ctest.log" | grep -qF -- "$verdict" || {
      cat "$tmp/ctest.log"
      fail "ctest did not report '$name' as ${verdict# }"
    }
  done <"$tmp/listed"
}

echo "== configure and build examples/several_files against the installed runner"
several_build=$tmp/several_files
EXAMPLE=several_files configure_example "$several_build" "-DCMAKE_PREFIX_PATH=$prefix"
cmake --build "$several_build"
PROGRAM=settings_tests check_example "$several_build"
echo "example several_files: ok ($(wc -l <"$tmp/listed") tests, $(wc -l <"$tmp/ignored") ignored)"

echo "== configure and build examples/basic against the installed runner"
installed_build=$tmp/installed
configure_example "$installed_build" "-DCMAKE_PREFIX_PATH=$prefix"
found_at=$(sed -n 's/^KaluTest_DIR:[A-Z]*=//p' "$installed_build/CMakeCache.txt")
[[ $found_at == "$prefix/lib/cmake/KaluTest" ]] ||
  fail "find_package(KaluTest) found $found_at instead of the temporary install"
cmake --build "$installed_build"
check_example "$installed_build"

echo "== configure and build examples/basic with the runner added by add_subdirectory"
subdirectory_build=$tmp/subdirectory
configure_example "$subdirectory_build" "-DKALU_TEST_SOURCE_DIR=$root"
# The runner needs neither GoogleTest nor Google Benchmark.
if grep -qE '^(GTest|benchmark)_DIR:' "$subdirectory_build/CMakeCache.txt"; then
  fail "adding the runner looked for GoogleTest or Google Benchmark"
fi
cmake --build "$subdirectory_build"
# The user's `all` holds the runner and nothing else of ours.
built_extras=$(cd "$subdirectory_build" && find . -type f \
  \( -name kalu-target -o -name 'libkalu_target*' -o -name 'unit_*' -o -name '*_bench' \) | sort)
[[ -z $built_extras ]] || fail "add_subdirectory built more than the runner:"$'\n'"$built_extras"
[[ -n $(find "$subdirectory_build" -name libkalu_test.a) ]] || fail "add_subdirectory built no runner"
check_example "$subdirectory_build"

echo "example: ok ($(wc -l <"$tmp/listed") tests, $(wc -l <"$tmp/ignored") ignored; installed and added)"
