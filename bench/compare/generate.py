#!/usr/bin/env python3
"""Writes the comparison programs' sources into a directory.

Every program exists twice, once for kalu_test and once for GoogleTest, with
the same tests under the same names:

  trivial_N   N empty tests (N = 10000 unless --trivial says otherwise)
  cpu_200     200 tests that each burn about 5 ms of CPU time
  registrations_N  (kalu_test only) N registrations for the filter timings

The trivial tests also exist written with the self-registering macros
(kalu_macros_trivial_N) and for doctest (doctest_trivial_N), and the
registrations as N self-registered tests spread over 10 files whose names
interleave (kalu_macros_registrations_N_K.cpp, K = 0..9), the worst order
for the sort at start-up.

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


def macros_program(test_names, body_of):
    out = ['#include "kalu_test/registration.hpp"', ""]
    out.append("namespace {")
    for n in test_names:
        out.append(f'KALU_TEST("many::{n}") {{{body_of(n)}}}')
    out.append("}  // namespace")
    return "\n".join(out) + "\n"


def doctest_program(test_names, body_of):
    out = ["#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN", "#include <doctest/doctest.h>", ""]
    for n in test_names:
        out.append(f'TEST_CASE("many::{n}") {{{body_of(n)}}}')
    return "\n".join(out) + "\n"


MACRO_FILES = 10


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--trivial", type=int, nargs="*", default=[10000])
    # A million registrations would take g++ some 14 GB to compile; the
    # in-process benchmark covers that size instead.
    parser.add_argument("--registrations", type=int, nargs="*", default=[10000, 100000])
    parser.add_argument("--cpu-iterations", type=int, default=2_000_000)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)

    for n in args.trivial:
        test_names = names(n)
        write_if_changed(os.path.join(args.out_dir, f"kalu_trivial_{n}.cpp"),
                         kalu_program(test_names, lambda _: ""))
        write_if_changed(os.path.join(args.out_dir, f"gtest_trivial_{n}.cpp"),
                         gtest_program(test_names, lambda _: ""))
        write_if_changed(os.path.join(args.out_dir, f"kalu_macros_trivial_{n}.cpp"),
                         macros_program(test_names, lambda _: ""))
        write_if_changed(os.path.join(args.out_dir, f"doctest_trivial_{n}.cpp"),
                         doctest_program(test_names, lambda _: ""))

    cpu = CPU_WORK.replace("CPU_ITERATIONS", f"{args.cpu_iterations}ul")
    cpu_names = names(200)
    write_if_changed(os.path.join(args.out_dir, "kalu_cpu_200.cpp"),
                     kalu_program(cpu_names, lambda _: " burn(); ", cpu))
    write_if_changed(os.path.join(args.out_dir, "gtest_cpu_200.cpp"),
                     gtest_program(cpu_names, lambda _: " burn(); ", cpu))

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
