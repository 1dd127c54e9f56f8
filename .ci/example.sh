#!/usr/bin/env bash
# Builds the example projects (examples/basic: a constant list of tests;
# examples/several_files: self-registered tests in three files) as an
# outside project would, against the runner installed from a build of this
# project, and runs their tests directly and through ctest.
#
#   .ci/example.sh BUILD_DIR
#
# BUILD_DIR  a configured build directory of this project (for example
#            build/dev). Its kalu_test library is built if it is out of date,
#            then installed into a temporary prefix. The example is configured
#            with that build's generator, compiler, build type and flags (so a
#            sanitizer build gives a sanitized example), plus -Werror.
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

echo "== install the runner from $build"
cmake --build "$build" --target kalu_test
cmake --install "$build" --prefix "$prefix" >/dev/null

# The package holds the public headers and nothing else.
installed_headers=$(cd "$prefix/include" && find . -type f | sort)
public_headers=$(cd "$root/crates/kalu-test/include" && find . -type f -name '*.hpp' | sort)
[[ $installed_headers == "$public_headers" ]] ||
  fail "installed headers differ from the public ones:"$'\n'"$installed_headers"

# check_example NAME PROGRAM: configure, build and run examples/NAME, whose
# test program is PROGRAM, directly and through ctest.
check_example() {
  local name=$1 program_name=$2
  local example_build=$tmp/build-$name
  local out=$tmp/$name
  mkdir -p "$out"

  echo "== configure and build examples/$name against it"
  local configure=(cmake -S "$root/examples/$name" -B "$example_build"
    "-DCMAKE_PREFIX_PATH=$prefix"
    "-DCMAKE_CXX_COMPILER=$(cache_value CMAKE_CXX_COMPILER)"
    "-DCMAKE_BUILD_TYPE=$(cache_value CMAKE_BUILD_TYPE)"
    "-DCMAKE_CXX_FLAGS=$(cache_value CMAKE_CXX_FLAGS) -Werror"
    "-DCMAKE_EXE_LINKER_FLAGS=$(cache_value CMAKE_EXE_LINKER_FLAGS)")
  local generator
  generator=$(cache_value CMAKE_GENERATOR)
  [[ -z $generator ]] || configure+=(-G "$generator")
  "${configure[@]}" >/dev/null
  local found_at
  found_at=$(sed -n 's/^KaluTest_DIR:[A-Z]*=//p' "$example_build/CMakeCache.txt")
  [[ $found_at == "$prefix/lib/cmake/KaluTest" ]] ||
    fail "find_package(KaluTest) found $found_at instead of the temporary install"
  cmake --build "$example_build"

  local program=$example_build/$program_name

  echo "== run the $name program"
  local status=0
  "$program" >"$out/run.log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$out/run.log"
    fail "$program_name exited with status $status"
  fi
  grep -q '^test result: ok\.' "$out/run.log" || {
    cat "$out/run.log"
    fail "$program_name did not report success"
  }

  # Source files are recorded relative to the example's directory, with no
  # trace of where it was built.
  KALU_TEST_EXPERIMENTAL=1 "$program" -Z unstable-options --list --format json >"$out/listing.json"
  if grep -F -e "$tmp" -e "$root" "$out/listing.json" ||
    grep -E '"source_path": "/' "$out/listing.json"; then
    fail "$program_name records absolute source paths"
  fi

  echo "== run the $name tests through ctest"
  "$program" --list --format terse | sed -n 's/: test$//p' | sort >"$out/listed"
  "$program" --list --format terse --ignored | sed -n 's/: test$//p' >"$out/ignored"
  ctest --test-dir "$example_build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort >"$out/registered"
  [[ -s $out/listed ]] || fail "$program_name lists no tests"
  [[ -s $out/ignored ]] || fail "$program_name lists no ignored test"
  diff -u "$out/listed" "$out/registered" ||
    fail "ctest's tests differ from the program's listing (benchmarks excluded)"

  ctest --test-dir "$example_build" --output-on-failure >"$out/ctest.log" 2>&1 || {
    cat "$out/ctest.log"
    fail "ctest failed"
  }
  # Every test ran and passed; an ignored one is reported as skipped.
  local test verdict
  while IFS= read -r test; do
    if grep -qxF -- "$test" "$out/ignored"; then
      verdict='***Skipped'
    else
      verdict=' Passed'
    fi
    grep -F -- ": $test " "$out/ctest.log" | grep -qF -- "$verdict" || {
      cat "$out/ctest.log"
      fail "ctest did not report '$test' as ${verdict# }"
    }
  done <"$out/listed"

  echo "example $name: ok ($(wc -l <"$out/listed") tests, $(wc -l <"$out/ignored") ignored)"
}

check_example basic port_tests
check_example several_files settings_tests
