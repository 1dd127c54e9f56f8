#!/usr/bin/env python3
"""Writes the comparison programs' sources into a directory.

Every program exists once for each framework (kalu_test, GoogleTest,
doctest, Catch2), with the same tests under the same names:

  trivial_N   N empty tests (N = 10000 unless --trivial says otherwise)
  cpu_200     200 tests that each burn about 5 ms of CPU time
  registrations_N  (kalu_test only) N registrations for the filter timings
  gtest_fast_1000  (GoogleTest sources) 1,000 tests of about 0.05 ms, which the
                   comparison builds against GoogleTest and against the
                   runner's GoogleTest front (as does gtest_cpu_200)

The trivial tests also exist written with the self-registering macros
(kalu_macros_trivial_N), and the registrations as N self-registered tests
spread over 10 files whose names interleave
(kalu_macros_registrations_N_K.cpp, K = 0..9).

checks_N (kalu_macros_checks_N and doctest_checks_N only), for the build
comparison: N tests of one non-fatal equality check each, written as users
write them (KALU_TEST with KALU_EXPECT_EQ; TEST_CASE with CHECK_EQ).

--kalu-only N ... adds kalu_trivial_N for those N alone (the memory per
test, from 10,000 and 100,000 tests, without compiling the other
frameworks' 100,000-test files).

plus floor.c, which is copied, not generated.

Usage: generate.py OUT_DIR [--trivial N ...] [--registrations N ...]
Files are rewritten only when their content changes, so a rebuild after a
second run compiles nothing.
"""
import argparse
import os
import sys


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def names(count):
    width = max(5, len(str(count - 1)))
    return [f"t{i:0{width}d}" for i in range(count)]


# About 5 ms of CPU work on a current x86-64 core; `sink` keeps the compiler
# from dropping it. One out-of-line copy, aligned alike in both programs, so
# that both run exactly the same loop.
CPU_WORK = """
volatile unsigned long long sink;
__attribute__((noinline, aligned(64))) void burn() {
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  for (unsigned long i = 0; i < CPU_ITERATIONS; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  sink = x;
}
"""


def kalu_program(test_names, body_of, preamble=""):
    out = ['#include "kalu_test/runner.hpp"', ""]
    out.append("namespace {")
    out.append(preamble)
    for n in test_names:
        out.append(f"void {n}() {{{body_of(n)}}}")
    out.append("")
    out.append("constexpr kalu_test::TestDescriptor tests[] = {")
    for n in test_names:
        out.append(f'    kalu_test::test("many::{n}", {n}),')
    out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("int main() { kalu_test::run_static_tests(tests); }")
    return "\n".join(out) + "\n"


def gtest_program(test_names, body_of, preamble=""):
    out = ["#include <gtest/gtest.h>", ""]
    out.append("namespace {")
    out.append(preamble)
    out.append("}  // namespace")
    for n in test_names:
        out.append(f"TEST(many, {n}) {{{body_of(n)}}}")
    return "\n".join(out) + "\n"


def doctest_program(test_names, body_of, preamble=""):
    out = ["#include <doctest/doctest.h>", ""]
    out.append("namespace {")
    out.append(preamble)
    out.append("}  // namespace")
    for n in test_names:
        out.append(f'TEST_CASE("many::{n}") {{{body_of(n)}}}')
    return "\n".join(out) + "\n"


def catch2_program(test_names, body_of, preamble=""):
    out = ["#include <catch2/catch.hpp>", ""]
    out.append("namespace {")
    out.append(preamble)
    out.append("}  // namespace")
    for n in test_names:
        out.append(f'TEST_CASE("many::{n}") {{{body_of(n)}}}')
    return "\n".join(out) + "\n"


# The main functions of doctest and Catch2 live in files of their own, as
# their documentation recommends, so a change of the tests does not
# recompile them.
def macros_program(test_names, body_of, headers=("registration",)):
    out = [f'#include "kalu_test/{h}.hpp"' for h in headers] + [""]
    out.append("namespace {")
    for n in test_names:
        out.append(f'KALU_TEST("many::{n}") {{{body_of(n)}}}')
    out.append("}  // namespace")
    return "\n".join(out) + "\n"


MAINS = {
    "doctest_main.cpp": "#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN\n#include <doctest/doctest.h>\n",
    "catch2_main.cpp": "#define CATCH_CONFIG_MAIN\n#include <catch2/catch.hpp>\n",
}

FRAMEWORKS = {
    "kalu": lambda names, body, pre="": kalu_program(names, body, pre),
    "gtest": gtest_program,
    "doctest": doctest_program,
    "catch2": catch2_program,
    "kalu_macros": lambda names, body, pre="": macros_program(names, body),
}

# One non-fatal equality check per test, of a local against a constant, so
# that both operands are printed on failure: the same check in both
# frameworks (kalu_test's KALU_EXPECT_EQ and doctest's CHECK_EQ report the
# failure and let the test go on).
def check_body(macro):
    return lambda n: f" const int value = {int(n[1:])}; {macro}(value + 1, {int(n[1:]) + 1}); "


CHECK_PROGRAMS = {
    "kalu_macros": lambda names: macros_program(names, check_body("KALU_EXPECT_EQ"),
                                                ("check", "registration")),
    "doctest": lambda names: doctest_program(names, check_body("CHECK_EQ")),
}

# The self-registered registrations are spread over this many files whose
# names interleave: the worst order for the sort at start-up.
MACRO_FILES = 10


def registrations_program(count):
    # One shared body: what is measured here is the registration list.
    test_names = names(count)
    out = ['#include "kalu_test/runner.hpp"', ""]
    out.append("namespace {")
    out.append("void passes() {}")
    out.append("constexpr kalu_test::TestDescriptor tests[] = {")
    for n in test_names:
        out.append(f'    kalu_test::test("many::{n}", passes),')
    out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("int main() { kalu_test::run_static_tests(tests); }")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--trivial", type=int, nargs="*", default=[10000])
    # A million registrations would take g++ some 14 GB to compile; the
    # in-process benchmark covers that size instead.
    parser.add_argument("--registrations", type=int, nargs="*", default=[1, 10000, 100000])
    parser.add_argument("--kalu-only", type=int, nargs="*", default=[100000])
    parser.add_argument("--cpu-iterations", type=int, default=2_000_000)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)

    for file, text in MAINS.items():
        write_if_changed(os.path.join(args.out_dir, file), text)
    for n in args.trivial:
        test_names = names(n)
        for framework, program in FRAMEWORKS.items():
            write_if_changed(os.path.join(args.out_dir, f"{framework}_trivial_{n}.cpp"),
                             program(test_names, lambda _: ""))
        for framework, program in CHECK_PROGRAMS.items():
            write_if_changed(os.path.join(args.out_dir, f"{framework}_checks_{n}.cpp"),
                             program(test_names))
    for n in args.kalu_only:
        write_if_changed(os.path.join(args.out_dir, f"kalu_trivial_{n}.cpp"),
                         kalu_program(names(n), lambda _: ""))

    cpu = CPU_WORK.replace("CPU_ITERATIONS", f"{args.cpu_iterations}ul")
    cpu_names = names(200)
    for framework, program in FRAMEWORKS.items():
        write_if_changed(os.path.join(args.out_dir, f"{framework}_cpu_200.cpp"),
                         program(cpu_names, lambda _: " burn(); ", cpu))

    # Sub-millisecond tests that check what they computed, as real unit
    # tests do: a hundredth of the 5 ms loop and two checks each.
    fast = CPU_WORK.replace("CPU_ITERATIONS", f"{max(1, args.cpu_iterations // 100)}ul")
    write_if_changed(os.path.join(args.out_dir, "gtest_fast_1000.cpp"),
                     gtest_program(names(1000),
                                   lambda n: f" burn(); EXPECT_NE(sink, 0u); ASSERT_EQ(\"{n}\"[0], 't'); ",
                                   fast))

    for n in args.registrations:
        write_if_changed(os.path.join(args.out_dir, f"kalu_registrations_{n}.cpp"),
                         registrations_program(n))
        test_names = names(n)
        for k in range(MACRO_FILES):
            write_if_changed(os.path.join(args.out_dir, f"kalu_macros_registrations_{n}_{k}.cpp"),
                             macros_program(test_names[k::MACRO_FILES], lambda _: ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
